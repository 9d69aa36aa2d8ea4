// The full graph's canvas on the page: asks a layout worker to fetch and prepare the graph,
// hands the canvas to a drawing worker (or draws here where a canvas cannot be handed over), and
// turns pointer input into camera moves, hover and clicks.
import type { GraphNode } from '../../core/api';
import { GraphScene, KIND_DANGLING, KIND_TAG, type FromScene, type Palette, type ToScene } from './graph_scene';
import { fetch_vault_graph, prepare_graph, GraphLoadError, type GraphInfo, type GraphRequest } from './graph_source';
import { h } from '../../ui/dom';

// Without workers, layout steps share the page's thread with everything else: short slices.
const PAGE_SLICE_MS = 8;
const DRAG_PX = 4;
export const VAULT_GRAPH_URL = '/api/graph/vault';

export interface GraphCanvasEvents {
  // The graph is prepared: what its nodes are, and the filters' choices over the vault.
  loaded(info: GraphInfo): void;
  failed(e: GraphLoadError): void;
  click(node: GraphNode): void;
  first_frame(at: number): void; // a performance.now() time of this page
  settled(): void;
}

export interface GraphCanvas {
  readonly in_worker: boolean; // drawn in a worker
  set_palette(p: Palette): void;
  set_matches(mask: Uint8Array | null): void; // 1 for each node to keep lit; null lights all
  focus(index: number): void; // marks the node and moves the camera to it
  fit(): void;
  destroy(): void;
}

// The node a click names, from the prepared graph's arrays.
export function node_of(info: GraphInfo, i: number): GraphNode {
  const kind = info.kinds[i];
  return {
    id: info.ids[i],
    name: info.names[i],
    path: info.paths[i],
    type: '',
    file_type: '',
    val: 0,
    group: 0,
    is_file: kind !== KIND_TAG && kind !== KIND_DANGLING,
    is_tag: kind === KIND_TAG,
    is_dangling: kind === KIND_DANGLING,
  };
}

// Draws the vault's graph, as `request` filters it, in `host`.
export function open_graph_canvas(
  host: HTMLElement,
  request: GraphRequest,
  palette: Palette,
  events: GraphCanvasEvents,
): GraphCanvas {
  const canvas = h('canvas.graph-surface') as HTMLCanvasElement;
  host.append(canvas);
  let hover_busy = false;
  let hover_next: { x: number; y: number } | null = null;
  let info: GraphInfo | null = null;
  let stopped = false;

  const on_message = (m: FromScene) => {
    switch (m.type) {
      case 'frame':
        events.first_frame(m.at - performance.timeOrigin);
        break;
      case 'settled':
        events.settled();
        break;
      case 'click':
        if (m.node >= 0 && info) events.click(node_of(info, m.node));
        break;
      case 'hover':
        hover_busy = false;
        canvas.style.cursor = m.node >= 0 ? 'pointer' : '';
        if (hover_next) {
          const at = hover_next;
          hover_next = null;
          ask_hover(at.x, at.y);
        }
        break;
    }
  };
  const take_info = (next: GraphInfo) => {
    if (stopped) return;
    info = next;
    events.loaded(next);
  };

  const scene_worker = () => new Worker(new URL('./graph_scene_worker.ts', import.meta.url), { type: 'module' });
  let send: (m: ToScene, transfer?: Transferable[]) => void;
  // The layout runs in a worker of its own wherever there are workers, and fetches the data.
  const layout = typeof Worker === 'function' ? scene_worker() : null;
  const drawer = layout && typeof canvas.transferControlToOffscreen === 'function' ? scene_worker() : null;
  if (drawer) {
    drawer.onmessage = (e: MessageEvent<FromScene>) => on_message(e.data);
    send = (m, transfer = []) => drawer.postMessage(m, transfer);
    const off = canvas.transferControlToOffscreen();
    send({ type: 'canvas', canvas: off }, [off]);
    const channel = new MessageChannel();
    drawer.postMessage({ type: 'port', port: channel.port1 }, [channel.port1]);
    layout!.postMessage({ type: 'port', port: channel.port2 }, [channel.port2]);
  } else {
    const scene = new GraphScene(on_message, PAGE_SLICE_MS);
    scene.attach(canvas);
    send = (m) => scene.handle(m);
  }
  type FromLayout =
    | FromScene
    | { type: 'graph'; info: GraphInfo; data?: ToScene }
    | { type: 'failed'; message: string; status: number; code: string | null };
  if (layout) {
    layout.onmessage = (e: MessageEvent<FromLayout>) => {
      const m = e.data;
      if (m.type === 'graph') {
        take_info(m.info);
        if (m.data) send(m.data);
      } else if (m.type === 'failed') {
        if (!stopped) events.failed(new GraphLoadError(m.message, m.status, m.code));
      } else if (!drawer) send(m as ToScene);
    };
    layout.postMessage({ type: 'load', url: new URL(VAULT_GRAPH_URL, location.href).href, request });
  } else {
    // No workers: the page fetches and prepares the graph itself.
    fetch_vault_graph(VAULT_GRAPH_URL).then(
      (v) => {
        if (stopped) return;
        const { packed, info: prepared } = prepare_graph(v, request);
        take_info(prepared);
        send({ type: 'data', data: packed, selected: prepared.selected, layout_elsewhere: false });
      },
      (e) => {
        if (!stopped)
          events.failed(e instanceof GraphLoadError ? e : new GraphLoadError(String(e?.message ?? e), 0, null));
      },
    );
  }

  // One hover question at a time; a newer pointer position waits for the answer.
  function ask_hover(x: number, y: number) {
    if (hover_busy) {
      hover_next = { x, y };
      return;
    }
    hover_busy = true;
    send({ type: 'hover', x, y });
  }

  const size = () =>
    send({ type: 'size', width: host.clientWidth, height: host.clientHeight, dpr: window.devicePixelRatio || 1 });
  size();
  send({ type: 'palette', palette });
  const ro = new ResizeObserver(size);
  ro.observe(host);

  let drag: { id: number; x: number; y: number; moved: boolean } | null = null;
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    drag = { id: e.pointerId, x: e.offsetX, y: e.offsetY, moved: false };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) {
      ask_hover(e.offsetX, e.offsetY);
      return;
    }
    const dx = e.offsetX - drag.x;
    const dy = e.offsetY - drag.y;
    if (!drag.moved && Math.hypot(dx, dy) < DRAG_PX) return;
    drag.moved = true;
    drag.x = e.offsetX;
    drag.y = e.offsetY;
    send({ type: 'pan', dx, dy });
  });
  const end = (e: PointerEvent, click: boolean) => {
    if (!drag || drag.id !== e.pointerId) return;
    if (click && !drag.moved) send({ type: 'click', x: e.offsetX, y: e.offsetY });
    drag = null;
  };
  canvas.addEventListener('pointerup', (e) => end(e, true));
  canvas.addEventListener('pointercancel', (e) => end(e, false));
  canvas.addEventListener('pointerleave', () => {
    if (!drag) ask_hover(-1e6, -1e6);
  });
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      const px = e.deltaMode === 1 ? e.deltaY * 40 : e.deltaMode === 2 ? e.deltaY * 800 : e.deltaY;
      send({ type: 'zoom', x: e.offsetX, y: e.offsetY, factor: Math.exp(-px * 0.0015) });
    },
    { passive: false },
  );
  canvas.addEventListener('dblclick', (e) => send({ type: 'zoom', x: e.offsetX, y: e.offsetY, factor: 2 }));

  return {
    in_worker: drawer !== null,
    set_palette: (p) => send({ type: 'palette', palette: p }),
    set_matches: (mask) => send({ type: 'matches', mask }),
    focus: (index) => send({ type: 'focus', node: index }),
    fit: () => send({ type: 'fit' }),
    destroy() {
      stopped = true;
      send({ type: 'stop' });
      drawer?.terminate();
      layout?.terminate();
      ro.disconnect();
      canvas.remove();
    },
  };
}

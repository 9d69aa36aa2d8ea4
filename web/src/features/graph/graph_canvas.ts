// The full graph's canvas on the page: packs the data, hands the canvas to a drawing worker
// and the layout to another (or draws here where a canvas cannot be handed over), and turns
// pointer input into camera moves, hover and clicks.
import type { GraphData, GraphNode } from '../../core/api';
import {
  GraphScene,
  KIND_DANGLING,
  KIND_DOC,
  KIND_NOTE,
  KIND_TAG,
  type FromScene,
  type Packed,
  type Palette,
  type ToScene,
} from './graph_scene';
import { h } from '../../ui/dom';

// Above this many nodes the drawing keeps to small dots; up to the other, nodes are larger.
const BIG_GRAPH = 1500;
const SMALL_GRAPH = 150;
// Without workers, layout steps share the page's thread with everything else: short slices.
const PAGE_SLICE_MS = 8;
const DRAG_PX = 4;

export interface GraphCanvasEvents {
  click(node: GraphNode): void;
  first_frame(at: number): void; // a performance.now() time of this page
  settled(): void;
}

export interface GraphCanvas {
  readonly nodes: GraphNode[]; // in the order the drawing numbers them
  readonly in_worker: boolean; // drawn in a worker
  set_palette(p: Palette): void;
  set_matches(mask: Uint8Array | null): void; // 1 for each node to keep lit; null lights all
  focus(index: number): void; // marks the node and moves the camera to it
  fit(): void;
  destroy(): void;
}

const EDGE_KIND: Record<string, number> = { wikilink: 0, tag: 1, dangling: 2 };

// Numbers the nodes (first of each id), drops links to unknown nodes, loops and repeats.
export function pack_graph(data: GraphData): { nodes: GraphNode[]; packed: Packed } {
  const index = new Map<string, number>();
  const nodes: GraphNode[] = [];
  for (const n of data.nodes) {
    if (index.has(n.id)) continue;
    index.set(n.id, nodes.length);
    nodes.push(n);
  }
  const big = nodes.length > BIG_GRAPH;
  const small = nodes.length <= SMALL_GRAPH;
  const folders = new Map<string, number>();
  const kinds = new Uint8Array(nodes.length);
  const sizes = new Float32Array(nodes.length);
  const groups = new Int32Array(nodes.length);
  const labels = nodes.map((n, i) => {
    kinds[i] = n.is_tag ? KIND_TAG : n.is_dangling ? KIND_DANGLING : n.group === 2 ? KIND_DOC : KIND_NOTE;
    const root = Math.sqrt(Math.max(1, n.val ?? 5));
    sizes[i] = big ? 1.2 + root * 0.35 : small ? 3.5 + root * 0.9 : 2.2 + root * 0.6;
    if (n.is_file) {
      const slash = n.path.indexOf('/');
      const top = slash < 0 ? '' : n.path.slice(0, slash);
      if (!folders.has(top)) folders.set(top, folders.size);
      groups[i] = folders.get(top)!;
    } else groups[i] = -1;
    return n.is_tag ? `#${n.name}` : n.name.length > 40 ? `${n.name.slice(0, 39)}…` : n.name;
  });
  const pairs = new Set<number>();
  const edges: number[] = [];
  const edge_kinds: number[] = [];
  for (const l of data.links) {
    const a = index.get(l.source);
    const b = index.get(l.target);
    if (a === undefined || b === undefined || a === b) continue;
    const key = Math.min(a, b) * nodes.length + Math.max(a, b);
    if (pairs.has(key)) continue;
    pairs.add(key);
    edges.push(a, b);
    edge_kinds.push(EDGE_KIND[l.type] ?? 0);
  }
  return {
    nodes,
    packed: {
      labels,
      kinds,
      sizes,
      groups,
      edges: Uint32Array.from(edges),
      edge_kinds: Uint8Array.from(edge_kinds),
    },
  };
}

// Draws `data` in `host`; `selected` is the id of the node to mark (the open note) or null.
export function open_graph_canvas(
  host: HTMLElement,
  data: GraphData,
  selected: string | null,
  palette: Palette,
  events: GraphCanvasEvents,
): GraphCanvas {
  const { nodes, packed } = pack_graph(data);
  const canvas = h('canvas.graph-surface') as HTMLCanvasElement;
  host.append(canvas);
  let hover_busy = false;
  let hover_next: { x: number; y: number } | null = null;

  const on_message = (m: FromScene) => {
    switch (m.type) {
      case 'frame':
        events.first_frame(m.at - performance.timeOrigin);
        break;
      case 'settled':
        events.settled();
        break;
      case 'click':
        if (m.node >= 0) events.click(nodes[m.node]);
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

  const selected_index = selected === null ? -1 : nodes.findIndex((n) => n.id === selected);
  const scene_worker = () => new Worker(new URL('./graph_scene_worker.ts', import.meta.url), { type: 'module' });
  let send: (m: ToScene, transfer?: Transferable[]) => void;
  // The layout runs in a worker of its own wherever there are workers.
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
    if (layout) layout.onmessage = (e: MessageEvent<FromScene>) => scene.handle(e.data as ToScene);
  }
  // The layout gets a copy; the drawing takes the arrays themselves.
  layout?.postMessage({ type: 'data', data: packed, selected: selected_index, layout_elsewhere: false });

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
  send({ type: 'data', data: packed, selected: selected_index, layout_elsewhere: layout !== null }, [
    packed.kinds.buffer,
    packed.sizes.buffer,
    packed.groups.buffer,
    packed.edges.buffer,
    packed.edge_kinds.buffer,
  ]);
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
    nodes,
    in_worker: drawer !== null,
    set_palette: (p) => send({ type: 'palette', palette: p }),
    set_matches: (mask) => send({ type: 'matches', mask }),
    focus: (index) => send({ type: 'focus', node: index }),
    fit: () => send({ type: 'fit' }),
    destroy() {
      send({ type: 'stop' });
      drawer?.terminate();
      layout?.terminate();
      ro.disconnect();
      canvas.remove();
    },
  };
}

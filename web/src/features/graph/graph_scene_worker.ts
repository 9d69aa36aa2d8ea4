// A scene off the page's thread. The drawing one gets the page's canvas, then data, sizes and
// pointer events, and answers with messages. The layout one fetches and prepares the graph
// itself (so the page's thread never parses it), hands the drawing one its data on the port
// they share (or the page, where the page draws), tells the page what the nodes are, and sends
// the positions the same way.
import { GraphScene, type FromScene, type ToScene } from './graph_scene';
import { fetch_vault_graph, prepare_graph, GraphLoadError, type GraphRequest } from './graph_source';

// A worker may hold the thread longer than the page: nothing else waits on it.
const LAYOUT_SLICE_MS = 30;

export type ToWorker =
  ToScene | { type: 'port'; port: MessagePort } | { type: 'load'; url: string; request: GraphRequest };

let port: MessagePort | null = null;
const post = (m: unknown, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);
const scene = new GraphScene((m: FromScene, transfer: Transferable[] = []) => {
  if (m.type === 'positions' && port) port.postMessage(m, transfer);
  else post(m, transfer);
}, LAYOUT_SLICE_MS);

async function load(url: string, request: GraphRequest): Promise<void> {
  let prepared;
  try {
    const start = performance.now();
    const vault = await fetch_vault_graph(url);
    prepared = prepare_graph(vault, request, performance.now() - start);
  } catch (e) {
    const err = e instanceof GraphLoadError ? e : null;
    post({
      type: 'failed',
      message: String((e as Error)?.message ?? e),
      status: err?.status ?? 0,
      code: err?.code ?? null,
    });
    return;
  }
  const { packed, info } = prepared;
  const transfer = [
    packed.kinds.buffer,
    packed.sizes.buffer,
    packed.groups.buffer,
    packed.edges.buffer,
    packed.edge_kinds.buffer,
  ];
  // The layout keeps a copy; whoever draws takes the arrays themselves.
  scene.handle({ type: 'data', data: structuredClone(packed), selected: info.selected, layout_elsewhere: false });
  const data: ToScene = { type: 'data', data: packed, selected: info.selected, layout_elsewhere: true };
  if (port) {
    port.postMessage(data, transfer);
    post({ type: 'graph', info }, [info.kinds.buffer]);
  } else post({ type: 'graph', info, data }, [info.kinds.buffer, ...transfer]);
}

self.onmessage = (e: MessageEvent<ToWorker>) => {
  const m = e.data;
  if (m.type === 'load') void load(m.url, m.request);
  else if (m.type === 'port') {
    port = m.port;
    port.onmessage = (p: MessageEvent<ToScene>) => scene.handle(p.data);
  } else scene.handle(m);
};

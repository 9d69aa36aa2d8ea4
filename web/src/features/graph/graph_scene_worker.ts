// A scene off the page's thread. The drawing one gets the page's canvas, then data, sizes and
// pointer events, and answers with messages; the layout one gets only the data and sends the
// positions on the port it shares with the drawing one, or else to the page.
import { GraphScene, type FromScene, type ToScene } from './graph_scene';

// A worker may hold the thread longer than the page: nothing else waits on it.
const LAYOUT_SLICE_MS = 30;

type ToWorker = ToScene | { type: 'port'; port: MessagePort };

let port: MessagePort | null = null;
const scene = new GraphScene((m: FromScene, transfer: Transferable[] = []) => {
  if (m.type === 'positions' && port) port.postMessage(m, transfer);
  else (self as unknown as Worker).postMessage(m, transfer);
}, LAYOUT_SLICE_MS);

self.onmessage = (e: MessageEvent<ToWorker>) => {
  if (e.data.type !== 'port') {
    scene.handle(e.data);
    return;
  }
  port = e.data.port;
  port.onmessage = (p: MessageEvent<ToScene>) => scene.handle(p.data);
};

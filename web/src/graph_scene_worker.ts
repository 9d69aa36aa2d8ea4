// The full graph's drawing off the page's thread: the page hands over its canvas, then sends
// data, sizes and pointer events; answers go back as messages. Given data but no canvas, it
// only runs the layout and sends the positions.
import { GraphScene, type FromScene, type ToScene } from './graph_scene';

// A worker may hold the thread longer than the page: nothing else waits on it but the drawing.
const LAYOUT_SLICE_MS = 30;

const scene = new GraphScene(
  (m: FromScene, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer),
  LAYOUT_SLICE_MS,
);
self.onmessage = (e: MessageEvent<ToScene>) => scene.handle(e.data);

// Runs the force layout off the main thread. It receives the packed node and edge arrays and
// iterates in short batches; between batches it posts the positions, but only once the page has
// taken the previous ones ("next"), and at most every POST_MS, so a slow page never gets a queue
// of stale steps and the layout never waits for drawing.
import iterate from 'graphology-layout-forceatlas2/iterate';

type Start = { nodes: ArrayBuffer; edges: ArrayBuffer; settings: object; iterations: number };

const BATCH_MS = 25;
const POST_MS = 250;
let job: { nodes: Float32Array; edges: Float32Array; settings: object; left: number } | null = null;
let waiting = false; // the page has not taken the last post yet
let posted_at = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

function post(finished: boolean): void {
  const copy = job!.nodes.slice();
  (self as unknown as Worker).postMessage({ nodes: copy.buffer, finished }, [copy.buffer]);
  waiting = true;
  posted_at = performance.now();
}

function step(): void {
  timer = undefined;
  if (!job) return;
  if (job.left > 0) {
    const start = performance.now();
    do {
      iterate(job.settings, job.nodes, job.edges);
      job.left--;
    } while (job.left > 0 && performance.now() - start < BATCH_MS);
  }
  const finished = job.left <= 0;
  if (!waiting && (finished || performance.now() - posted_at >= POST_MS)) {
    post(finished);
    if (finished) job = null;
  }
  // Done and waiting for the page: the "next" message resumes.
  if (job && !(finished && waiting)) timer = setTimeout(step, 0);
}

self.onmessage = (e: MessageEvent<Start | 'next' | 'stop'>) => {
  if (e.data === 'stop') {
    job = null;
    return;
  }
  if (e.data === 'next') waiting = false;
  else {
    const { settings, iterations } = e.data;
    job = { nodes: new Float32Array(e.data.nodes), edges: new Float32Array(e.data.edges), settings, left: iterations };
    waiting = false;
    posted_at = performance.now();
  }
  if (timer === undefined) step();
};

// Positions for the full graph: a cheap seed layout for the first frame, then a force layout
// that runs in a worker and streams its steps back.
import type Graph from 'graphology';
import forceAtlas2 from 'graphology-layout-forceatlas2';
import { graphToByteArrays } from 'graphology-layout-forceatlas2/helpers';

const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));
const NODE_STRIDE = 10;

// Gives every node x/y: files grouped by their top folder, each group a sunflower disc on a
// ring, so the first frame already shows the vault's shape; tag and unresolved nodes sit at
// the centre of the notes they join.
export function seed_positions(graph: Graph): void {
  const groups = new Map<string, string[]>();
  const loose: string[] = [];
  graph.forEachNode((id, a) => {
    if (!a.path) {
      loose.push(id);
      return;
    }
    const slash = (a.path as string).indexOf('/');
    const key = slash < 0 ? '' : (a.path as string).slice(0, slash);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key)!.push(id);
  });
  const spacing = 10;
  const ring = groups.size > 1 ? Math.sqrt(graph.order) * spacing * 0.9 : 0;
  let g = 0;
  for (const ids of groups.values()) {
    const angle = (2 * Math.PI * g++) / groups.size;
    const cx = ring * Math.cos(angle);
    const cy = ring * Math.sin(angle);
    ids.forEach((id, i) => {
      const r = spacing * Math.sqrt(i + 0.5);
      graph.mergeNodeAttributes(id, { x: cx + r * Math.cos(i * GOLDEN_ANGLE), y: cy + r * Math.sin(i * GOLDEN_ANGLE) });
    });
  }
  loose.forEach((id, i) => {
    let x = 0;
    let y = 0;
    let n = 0;
    graph.forEachNeighbor(id, (_, a) => {
      if (a.x === undefined) return;
      x += a.x as number;
      y += a.y as number;
      n++;
    });
    // A small offset keeps nodes with the same neighbours apart.
    const jitter = spacing * Math.sqrt(i + 1);
    graph.mergeNodeAttributes(id, {
      x: (n ? x / n : 0) + jitter * Math.cos(i * GOLDEN_ANGLE) * 0.2,
      y: (n ? y / n : 0) + jitter * Math.sin(i * GOLDEN_ANGLE) * 0.2,
    });
  });
}

export interface LayoutRun {
  stop(): void;
}

// Starts the force layout on `graph` in a worker. After each step the positions are written
// into the graph (one batch update) and `on_step` runs; `finished` is true for the last step.
export function run_layout(graph: Graph, on_step: (finished: boolean) => void): LayoutRun {
  const { nodes, edges } = graphToByteArrays(graph, () => 1);
  // The iteration reads every setting, so the defaults are spelled out in full.
  const settings = {
    linLogMode: false,
    outboundAttractionDistribution: false,
    adjustSizes: false,
    edgeWeightInfluence: 1,
    barnesHutTheta: 0.5,
    ...forceAtlas2.inferSettings(graph),
    barnesHutOptimize: graph.order > 1500,
  };
  // Fewer steps for big graphs: each costs more, and the seed layout already groups them.
  const iterations = graph.order > 5000 ? 220 : graph.order > 1500 ? 300 : 500;
  const worker = new Worker(new URL('./graph_layout_worker.ts', import.meta.url), { type: 'module' });
  let stopped = false;
  let frame = 0;
  worker.onmessage = (e: MessageEvent<{ nodes: ArrayBuffer; finished: boolean }>) => {
    if (stopped) return;
    const m = new Float32Array(e.data.nodes);
    let i = 0;
    graph.updateEachNodeAttributes(
      (_, a) => {
        a.x = m[i];
        a.y = m[i + 1];
        i += NODE_STRIDE;
        return a;
      },
      { attributes: ['x', 'y'] },
    );
    on_step(e.data.finished);
    if (e.data.finished) {
      stopped = true;
      worker.terminate();
    } else {
      frame = requestAnimationFrame(() => worker.postMessage('next'));
    }
  };
  worker.postMessage({ nodes: nodes.buffer, edges: edges.buffer, settings, iterations }, [nodes.buffer, edges.buffer]);
  return {
    stop() {
      if (stopped) return;
      stopped = true;
      cancelAnimationFrame(frame);
      worker.terminate();
    },
  };
}

// Positions for the full graph: a cheap seed layout for the first frame, then the force layout,
// which works in place on packed arrays (one row of NODE_STRIDE numbers per node).
import iterate from 'graphology-layout-forceatlas2/iterate';

const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));
export const NODE_STRIDE = 10;
const EDGE_STRIDE = 3;
const SPACING = 10;

export interface Layout {
  nodes: Float32Array; // x, y, dx, dy, old dx, old dy, mass, convergence, size, fixed
  edges: Float32Array; // source row, target row, weight
  settings: object;
  left: number; // iterations still to run
}

// Seeds every node: files grouped by their top folder (`groups`, -1 for nodes that are no
// file), each group a sunflower disc on a ring, so the first frame already shows the vault's
// shape; the other nodes sit at the centre of the files they join. `edges` holds index pairs.
export function make_layout(groups: Int32Array, sizes: Float32Array, edges: Uint32Array): Layout {
  const order = groups.length;
  const m = new Float32Array(order * NODE_STRIDE);
  const members = new Map<number, number[]>();
  const loose: number[] = [];
  for (let i = 0; i < order; i++) {
    if (groups[i] < 0) loose.push(i);
    else {
      if (!members.has(groups[i])) members.set(groups[i], []);
      members.get(groups[i])!.push(i);
    }
  }
  const ring = members.size > 1 ? Math.sqrt(order) * SPACING * 0.9 : 0;
  let g = 0;
  for (const ids of members.values()) {
    const angle = (2 * Math.PI * g++) / members.size;
    const cx = ring * Math.cos(angle);
    const cy = ring * Math.sin(angle);
    ids.forEach((id, k) => {
      const r = SPACING * Math.sqrt(k + 0.5);
      m[id * NODE_STRIDE] = cx + r * Math.cos(k * GOLDEN_ANGLE);
      m[id * NODE_STRIDE + 1] = cy + r * Math.sin(k * GOLDEN_ANGLE);
    });
  }
  // Loose nodes: the mean of their seeded neighbours.
  const sx = new Float64Array(order);
  const sy = new Float64Array(order);
  const count = new Uint32Array(order);
  for (let e = 0; e < edges.length; e += 2) {
    const a = edges[e];
    const b = edges[e + 1];
    if (groups[a] >= 0 && groups[b] < 0) {
      sx[b] += m[a * NODE_STRIDE];
      sy[b] += m[a * NODE_STRIDE + 1];
      count[b]++;
    } else if (groups[b] >= 0 && groups[a] < 0) {
      sx[a] += m[b * NODE_STRIDE];
      sy[a] += m[b * NODE_STRIDE + 1];
      count[a]++;
    }
  }
  loose.forEach((id, k) => {
    // A small offset keeps nodes with the same neighbours apart.
    const jitter = SPACING * Math.sqrt(k + 1) * 0.2;
    const n = count[id];
    m[id * NODE_STRIDE] = (n ? sx[id] / n : 0) + jitter * Math.cos(k * GOLDEN_ANGLE);
    m[id * NODE_STRIDE + 1] = (n ? sy[id] / n : 0) + jitter * Math.sin(k * GOLDEN_ANGLE);
  });
  const ed = new Float32Array((edges.length / 2) * EDGE_STRIDE);
  for (let i = 0; i < order; i++) {
    m[i * NODE_STRIDE + 6] = 1; // mass: 1 + degree, added below
    m[i * NODE_STRIDE + 7] = 1;
    m[i * NODE_STRIDE + 8] = sizes[i] || 1;
  }
  for (let e = 0, j = 0; e < edges.length; e += 2, j += EDGE_STRIDE) {
    ed[j] = edges[e] * NODE_STRIDE;
    ed[j + 1] = edges[e + 1] * NODE_STRIDE;
    ed[j + 2] = 1;
    m[edges[e] * NODE_STRIDE + 6] += 1;
    m[edges[e + 1] * NODE_STRIDE + 6] += 1;
  }
  // The iteration reads every setting, so all are spelled out.
  const settings = {
    linLogMode: false,
    outboundAttractionDistribution: false,
    adjustSizes: false,
    edgeWeightInfluence: 1,
    barnesHutTheta: 0.5,
    barnesHutOptimize: order > 1500,
    strongGravityMode: true,
    gravity: 0.05,
    scalingRatio: 10,
    slowDown: 1 + Math.log(Math.max(1, order)),
  };
  // Fewer steps for big graphs: each costs more, and the seed layout already groups them.
  const left = order > 5000 ? 220 : order > 1500 ? 300 : 500;
  return { nodes: m, edges: ed, settings, left };
}

// Runs layout steps until `budget_ms` has passed or none are left; true when none are left.
export function step_layout(l: Layout, budget_ms: number): boolean {
  const start = performance.now();
  while (l.left > 0) {
    iterate(l.settings, l.nodes, l.edges);
    l.left--;
    if (performance.now() - start >= budget_ms) break;
  }
  return l.left <= 0;
}

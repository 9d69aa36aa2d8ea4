// The small local graph of the open note, and what the full view shares with it: the palette
// and what a click on a node does.
import ForceGraph from 'force-graph';
import type { Palette } from './graph_scene';
import { h, clear } from '../../ui/dom';
import { t } from '../../core/i18n';
import type { GraphData, GraphNode } from '../../core/api';
import { bus, state } from '../../core/store';
import { hooks } from '../../core/hooks';

type GNode = GraphNode & { x?: number; y?: number; fx?: number; fy?: number; neighbors?: Set<string> };
type Link = { source: string | GNode; target: string | GNode; type: string };

const id_of = (v: string | GNode) => (typeof v === 'string' ? v : v.id);

// The graph's colours, read from the page's theme.
export function palette(): Palette {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string) => css.getPropertyValue(name).trim();
  return {
    note: v('--graph-note'),
    doc: v('--graph-doc'),
    tag: v('--graph-tag'),
    dangling: v('--graph-dangling'),
    link: v('--graph-link'),
    link_hi: v('--accent'),
    label: v('--fg-muted'),
    label_hi: v('--fg'),
    bg: v('--bg'),
    dim: v('--graph-dim'),
    font: 'system-ui, "Noto Sans CJK SC", sans-serif',
  };
}

function node_color(n: GNode, p: ReturnType<typeof palette>): string {
  if (n.is_tag) return p.tag;
  if (n.is_dangling) return p.dangling;
  return n.group === 2 ? p.doc : p.note;
}

function tooltip(n: GNode): HTMLElement {
  const kind = n.is_tag ? t('legend_tag') : n.is_dangling ? t('legend_dangling') : n.path;
  return h('div.graph-tip', h('strong', n.is_tag ? `#${n.name}` : n.name), h('span', kind));
}

// A click on a node: a note opens, a tag filters the tree, a missing note is offered.
export function activate(n: GraphNode): void {
  if (n.is_file) hooks.open_file(n.path);
  else if (n.is_tag) hooks.show_tag(n.name);
  else if (n.is_dangling) hooks.open_link(n.name);
}

// Builds a force graph in `host` with hover highlighting and labels.
function make_graph(host: HTMLElement, data: GraphData, opts: { small?: boolean; focus_id?: string }) {
  const p = palette();
  const nodes: GNode[] = data.nodes.map((n) => ({ ...n, neighbors: new Set<string>() }));
  const by_id = new Map(nodes.map((n) => [n.id, n]));
  const links: Link[] = data.links.filter((l) => by_id.has(l.source) && by_id.has(l.target)).map((l) => ({ ...l }));
  for (const l of links) {
    by_id.get(l.source as string)!.neighbors!.add(l.target as string);
    by_id.get(l.target as string)!.neighbors!.add(l.source as string);
  }
  const big = nodes.length > 1500;
  let hover: GNode | null = null;
  let selected: GNode | null = opts.focus_id ? (by_id.get(opts.focus_id) ?? null) : null;
  const lit = (n: GNode) => !hover || n === hover || hover.neighbors!.has(n.id);
  const graph = new ForceGraph<GNode, Link>(host)
    .width(host.clientWidth || 600)
    .height(host.clientHeight || 400)
    .backgroundColor(p.bg)
    .nodeId('id')
    .nodeRelSize(opts.small ? 3 : 2.6)
    .nodeVal((n) => Math.max(1, n.val ?? 5))
    .nodeLabel((n) => tooltip(n) as unknown as string)
    .linkColor((l) =>
      hover && (id_of(l.source) === hover.id || id_of(l.target) === hover.id) ? p.link_hi : hover ? p.dim : p.link,
    )
    .linkWidth((l) => (hover && (id_of(l.source) === hover.id || id_of(l.target) === hover.id) ? 1.6 : 0.6))
    .linkLineDash((l) => (big ? null : l.type === 'dangling' ? [2, 2] : l.type === 'tag' ? [1, 2] : null))
    .linkDirectionalArrowLength(big || opts.small ? 0 : 2.5)
    .linkDirectionalArrowRelPos(1)
    // Large vaults settle mostly before the first frame, then animate briefly.
    .cooldownTicks(big ? 40 : 300)
    .d3AlphaDecay(big ? 0.045 : 0.028)
    .warmupTicks(big ? Math.min(90, Math.round(200000 / nodes.length)) : 0)
    .onNodeHover((n) => {
      hover = n ?? null;
      host.style.cursor = n ? 'pointer' : '';
    })
    .onNodeClick((n) => activate(n))
    // The hidden picking canvas needs nodes only, as cheap squares.
    .linkPointerAreaPaint(() => {})
    .nodePointerAreaPaint((n, color, ctx) => {
      const r = Math.sqrt(Math.max(1, n.val ?? 5)) * (opts.small ? 3 : 2.6) + 1;
      ctx.fillStyle = color;
      ctx.fillRect((n.x ?? 0) - r, (n.y ?? 0) - r, 2 * r, 2 * r);
    })
    .nodeCanvasObjectMode(() => 'replace')
    .nodeCanvasObject((n, ctx, scale) => {
      if (n.x === undefined || n.y === undefined) return;
      const r = Math.sqrt(Math.max(1, n.val ?? 5)) * (opts.small ? 3 : 2.6) * (n.id === opts.focus_id ? 1.25 : 1);
      ctx.fillStyle = lit(n) ? node_color(n, p) : p.dim;
      // Tiny on screen: a square rasterises far faster than an arc.
      if (r * scale < 2) {
        ctx.fillRect(n.x - r, n.y - r, 2 * r, 2 * r);
      } else {
        ctx.beginPath();
        ctx.arc(n.x, n.y, r, 0, 2 * Math.PI);
        ctx.fill();
      }
      const show =
        opts.small ||
        nodes.length < 40 ||
        scale > 1.6 ||
        n === hover ||
        n === selected ||
        (hover?.neighbors!.has(n.id) ?? false);
      if (!show) return;
      const size = Math.max(10 / scale, 2.2);
      ctx.font = `${n === hover || n === selected ? 600 : 400} ${size}px system-ui, "Noto Sans CJK SC", sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'top';
      ctx.fillStyle = lit(n) ? (n === hover || n === selected ? p.label_hi : p.label) : p.dim;
      const label = n.is_tag ? `#${n.name}` : n.name.length > 28 ? `${n.name.slice(0, 27)}…` : n.name;
      ctx.fillText(label, n.x, n.y + r + 1.5);
      if (n === selected) {
        ctx.beginPath();
        ctx.arc(n.x, n.y, r + 2.5, 0, 2 * Math.PI);
        ctx.strokeStyle = p.link_hi;
        ctx.lineWidth = 3 / scale;
        ctx.stroke();
      }
    });
  const charge = graph.d3Force('charge');
  charge?.strength?.(big ? -18 : opts.small ? -60 : -40);
  const link_force = graph.d3Force('link');
  link_force?.distance?.(opts.small ? 38 : 30);
  graph.graphData({ nodes, links });
  return {
    graph,
    nodes,
    focus(n: GNode) {
      selected = n;
      if (n.x !== undefined && n.y !== undefined) {
        graph.centerAt(n.x, n.y, 500);
        graph.zoom(Math.max(graph.zoom(), 2.2), 500);
      }
    },
    resize() {
      graph.width(host.clientWidth).height(host.clientHeight);
    },
    destroy() {
      graph._destructor();
      clear(host);
    },
  };
}

type GraphHandle = ReturnType<typeof make_graph>;

// A small graph of the open note and its neighbours, for the side panel.
export function build_local_graph() {
  const host = h('div.local-graph', { 'data-testid': 'local-graph' });
  let handle: GraphHandle | null = null;
  let key = '';
  // The neighbourhood from the vault index, when the server has one; else the whole graph.
  let source: GraphData | null = null;
  let source_id = 0;
  const render = () => {
    const path = hooks.current_path();
    const g = source ?? state.graph;
    const next_key = `${path}|${source ? `s${source_id}` : g ? g.nodes.length + ':' + g.links.length : ''}|${document.documentElement.dataset.theme}`;
    if (next_key === key && handle) return;
    key = next_key;
    handle?.destroy();
    handle = null;
    if (!path || !g || !host.isConnected || host.clientWidth === 0) return;
    const me = `file_${path}`;
    const ids = new Set([me]);
    for (const l of g.links) {
      if (l.source === me) ids.add(l.target);
      if (l.target === me) ids.add(l.source);
    }
    if (!g.nodes.some((n) => n.id === me)) return;
    const data: GraphData = {
      nodes: g.nodes.filter((n) => ids.has(n.id)),
      links: g.links.filter((l) => ids.has(l.source) && ids.has(l.target)),
      stats: g.stats,
    };
    handle = make_graph(host, data, { small: true, focus_id: me });
    handle.graph.onEngineStop(() => {
      handle?.graph.zoomToFit(200, 28);
      // A lone node would fill the box.
      window.setTimeout(() => {
        if (handle && handle.graph.zoom() > 2.5) handle.graph.zoom(2.5, 150);
      }, 220);
    });
  };
  const ro = new ResizeObserver(() => {
    if (handle) handle.resize();
    else render();
  });
  ro.observe(host);
  bus.on('graph', render);
  bus.on('doc', render);
  bus.on('theme', () => {
    key = '';
    render();
  });
  const show = (g: GraphData | null) => {
    source = g;
    source_id++;
    render();
  };
  return { el: host, render, show };
}

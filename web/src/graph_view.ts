// The knowledge graph, drawn on canvas with a force layout; also the small local graph.
import { page_store } from './page_state';
import ForceGraph from 'force-graph';
import { h, clear, debounce } from './dom';
import { icon } from './icons';
import { t } from './i18n';
import { api, error_text, type GraphData, type GraphNode } from './api';
import { bus, state, graph_is_fresh } from './store';
import { nav } from './nav';

type GNode = GraphNode & { x?: number; y?: number; fx?: number; fy?: number; neighbors?: Set<string> };
type Link = { source: string | GNode; target: string | GNode; type: string };

const id_of = (v: string | GNode) => (typeof v === 'string' ? v : v.id);

function palette() {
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

function activate(n: GNode): void {
  if (n.is_file) nav.open_file(n.path);
  else if (n.is_tag) nav.show_tag(n.name);
  else if (n.is_dangling) nav.open_link(n.name);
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

// The full graph view in the main area.
export function build_graph_view(on_back: () => void) {
  let show_tags = page_store.getItem('notedesk.g_tags') !== '0';
  let show_dangling = page_store.getItem('notedesk.g_dangling') !== '0';
  let handle: GraphHandle | null = null;
  let seq = 0;
  const canvas_host = h('div.graph-canvas', { 'data-testid': 'graph-canvas' });
  const overlay = h('div.graph-overlay');
  const stats = h('span.graph-stats');
  const search = h('input.input.graph-search', {
    type: 'search',
    placeholder: t('graph_search'),
    'aria-label': t('graph_search'),
    spellcheck: false,
  });
  const switch_el = (label: string, get: () => boolean, set: (v: boolean) => void, key: string) => {
    const box = h('input', { type: 'checkbox', checked: get() });
    box.addEventListener('change', () => {
      set(box.checked);
      page_store.setItem(key, box.checked ? '1' : '0');
      load();
    });
    return h('label.chip-toggle', box, h('span', label));
  };
  const legend = h(
    'div.graph-legend',
    h('span.lg', h('i.lg-note'), t('legend_note')),
    h('span.lg', h('i.lg-doc'), t('legend_doc')),
    h('span.lg', h('i.lg-tag'), t('legend_tag')),
    h('span.lg', h('i.lg-dangling'), t('legend_dangling')),
  );
  const root = h(
    'section.graph-view',
    { 'aria-label': t('graph') },
    h(
      'header.graph-bar',
      h('button.btn.btn-ghost', { type: 'button', onclick: on_back }, icon('arrow_left', 15), t('back_to_note')),
      h('div.graph-search-box', icon('search', 15), search),
      switch_el(
        t('show_tags'),
        () => show_tags,
        (v) => (show_tags = v),
        'notedesk.g_tags',
      ),
      switch_el(
        t('show_dangling'),
        () => show_dangling,
        (v) => (show_dangling = v),
        'notedesk.g_dangling',
      ),
      h('span.spacer'),
      stats,
      h(
        'button.icon-btn',
        { type: 'button', title: t('refresh'), 'aria-label': t('refresh'), onclick: () => load() },
        icon('refresh', 16),
      ),
    ),
    h('div.graph-stage', canvas_host, overlay, legend),
  );

  const find = () => {
    const q = search.value.trim().toLowerCase();
    if (!q || !handle) return;
    const hit =
      handle.nodes.find((n) => n.name.toLowerCase() === q) ??
      handle.nodes.find((n) => n.name.toLowerCase().includes(q) || n.path.toLowerCase().includes(q));
    if (!hit) {
      overlay_msg(t('node_not_found', { q: search.value.trim() }), 1600);
      return;
    }
    handle.focus(hit);
  };
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      find();
    }
  });
  search.addEventListener('input', debounce(find, 350));

  let overlay_timer: number | undefined;
  function overlay_msg(msg: string | Node | null, ms = 0) {
    window.clearTimeout(overlay_timer);
    overlay.replaceChildren(...(msg ? [typeof msg === 'string' ? h('div.graph-msg', msg) : msg] : []));
    if (ms) overlay_timer = window.setTimeout(() => overlay.replaceChildren(), ms);
  }

  async function load() {
    const my = ++seq;
    canvas_host.dataset.settled = '0';
    overlay_msg(h('div.graph-msg', h('span.spinner'), t('loading')));
    let data: GraphData;
    try {
      data =
        show_tags && show_dangling && graph_is_fresh() && state.graph
          ? state.graph
          : await api.graph(show_tags, show_dangling);
    } catch (e) {
      if (my !== seq) return;
      handle?.destroy();
      handle = null;
      overlay_msg(
        h(
          'div.graph-msg.error',
          icon('alert', 22),
          h('p', t('graph_failed', { msg: error_text(e) })),
          h('button.btn.btn-secondary', { type: 'button', onclick: () => load() }, t('retry')),
        ),
      );
      return;
    }
    if (my !== seq) return;
    stats.textContent = t('graph_stats', {
      files: data.stats?.files ?? 0,
      links: data.links.filter((l) => l.type === 'wikilink').length,
      tags: data.stats?.tags ?? 0,
    });
    handle?.destroy();
    handle = null;
    if (!data.nodes.length) {
      overlay_msg(t('graph_empty'));
      canvas_host.dataset.settled = '1';
      return;
    }
    overlay_msg(null);
    const current = nav.current_path();
    handle = make_graph(canvas_host, data, { focus_id: current ? `file_${current}` : undefined });
    canvas_host.dataset.nodes = String(data.nodes.length);
    const me = handle;
    me.graph.onEngineStop(() => {
      if (handle !== me || canvas_host.dataset.settled === '1') return;
      me.graph.zoomToFit(300, 50);
      window.setTimeout(() => {
        if (handle === me) canvas_host.dataset.settled = '1';
      }, 350);
    });
  }

  const ro = new ResizeObserver(() => handle?.resize());
  ro.observe(canvas_host);
  return {
    root,
    show() {
      load();
    },
    hide() {
      seq++;
      handle?.destroy();
      handle = null;
    },
    focus_search() {
      search.focus();
    },
  };
}

// A small graph of the open note and its neighbours, for the side panel.
export function build_local_graph() {
  const host = h('div.local-graph', { 'data-testid': 'local-graph' });
  let handle: GraphHandle | null = null;
  let key = '';
  // The neighbourhood from the vault index, when the server has one; else the whole graph.
  let source: GraphData | null = null;
  let source_id = 0;
  const render = () => {
    const path = nav.current_path();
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

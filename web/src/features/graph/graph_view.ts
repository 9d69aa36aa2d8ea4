// The knowledge graph: the full view, drawn off the page's thread, and the small local graph.
import ForceGraph from 'force-graph';
import { page_store } from '../../core/page_state';
import { open_graph_canvas, type GraphCanvas } from './graph_canvas';
import type { Palette } from './graph_scene';
import { filter_graph, graph_folders, graph_tags, type GraphFilter } from './graph_filter';
import { h, clear, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text, type GraphData, type GraphNode } from '../../core/api';
import { bus, state, graph_is_fresh } from '../../core/store';
import { hooks } from '../../core/hooks';

type GNode = GraphNode & { x?: number; y?: number; fx?: number; fy?: number; neighbors?: Set<string> };
type Link = { source: string | GNode; target: string | GNode; type: string };

const id_of = (v: string | GNode) => (typeof v === 'string' ? v : v.id);

function palette(): Palette {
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

function activate(n: GNode): void {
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

const next_task = () => new Promise((r) => setTimeout(r, 0));

// The full graph view in the main area: drawing and layout off the page's thread, filters and
// search.
export function build_graph_view(on_back: () => void) {
  let show_tags = page_store.getItem('notedesk.g_tags') !== '0';
  let show_dangling = page_store.getItem('notedesk.g_dangling') !== '0';
  const filter: GraphFilter = {
    folder: '',
    tag: '',
    depth: 0,
    focus: null,
    orphans: page_store.getItem('notedesk.g_orphans') === '1',
  };
  let data: GraphData | null = null;
  let view: GraphCanvas | null = null;
  let seq = 0;
  let shown = false;
  const canvas_host = h('div.graph-canvas', { 'data-testid': 'graph-canvas' });
  const overlay = h('div.graph-overlay');
  const stats = h('span.graph-stats');
  const search = h('input.input.graph-search', {
    type: 'search',
    placeholder: t('graph_search'),
    'aria-label': t('graph_search'),
    spellcheck: false,
  });
  const switch_el = (label: string, get: () => boolean, set: (v: boolean) => void, key: string, reload: boolean) => {
    const box = h('input', { type: 'checkbox', checked: get() });
    box.addEventListener('change', () => {
      set(box.checked);
      page_store.setItem(key, box.checked ? '1' : '0');
      if (reload) load();
      else void draw();
    });
    return h('label.chip-toggle', box, h('span', label));
  };
  const folder_pick = h('select.input.graph-filter', {
    'aria-label': t('graph_folder'),
    'data-testid': 'graph-folder',
  });
  const tag_pick = h('select.input.graph-filter', { 'aria-label': t('graph_tag'), 'data-testid': 'graph-tag' });
  const depth_pick = h(
    'select.select.graph-filter',
    { 'aria-label': t('graph_depth'), 'data-testid': 'graph-depth' },
    h('option', { value: '0' }, t('graph_depth_all')),
    ...[1, 2, 3].map((d) => h('option', { value: String(d) }, t('graph_depth_n', { n: d }))),
  );
  folder_pick.addEventListener('change', () => {
    filter.folder = folder_pick.value;
    void draw();
  });
  tag_pick.addEventListener('change', () => {
    filter.tag = tag_pick.value;
    void draw();
  });
  depth_pick.addEventListener('change', () => {
    filter.depth = Number(depth_pick.value);
    void draw();
  });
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
      folder_pick,
      tag_pick,
      depth_pick,
      switch_el(
        t('show_tags'),
        () => show_tags,
        (v) => (show_tags = v),
        'notedesk.g_tags',
        true,
      ),
      switch_el(
        t('show_dangling'),
        () => show_dangling,
        (v) => (show_dangling = v),
        'notedesk.g_dangling',
        true,
      ),
      switch_el(
        t('graph_orphans'),
        () => filter.orphans,
        (v) => (filter.orphans = v),
        'notedesk.g_orphans',
        false,
      ),
      h('span.spacer'),
      stats,
      h(
        'button.icon-btn',
        { type: 'button', title: t('refresh'), 'aria-label': t('refresh'), onclick: () => load() },
        icon('refresh', 16),
      ),
    ),
    h(
      'div.graph-stage',
      canvas_host,
      overlay,
      legend,
      h(
        'button.icon-btn.graph-fit',
        { type: 'button', title: t('graph_fit'), 'aria-label': t('graph_fit'), onclick: () => view?.fit() },
        icon('target', 16),
      ),
    ),
  );

  let overlay_timer: number | undefined;
  function overlay_msg(msg: string | Node | null, ms = 0) {
    window.clearTimeout(overlay_timer);
    overlay.replaceChildren(...(msg ? [typeof msg === 'string' ? h('div.graph-msg', msg) : msg] : []));
    if (ms) overlay_timer = window.setTimeout(() => overlay.replaceChildren(), ms);
  }

  function stop_drawing(): void {
    view?.destroy();
    view = null;
    clear(canvas_host);
  }

  // The filters keep their choice while the data still has it. The options themselves are
  // many at 10k files, so they are built in a later task than the first frame's.
  function keep_filters(d: GraphData): { folders: string[]; tags: string[] } {
    const folders = graph_folders(d);
    const tags = graph_tags(d);
    if (!folders.includes(filter.folder)) filter.folder = '';
    if (!tags.includes(filter.tag)) filter.tag = '';
    return { folders, tags };
  }

  function fill_pickers(lists: { folders: string[]; tags: string[] }) {
    const fill = (sel: HTMLSelectElement, first: string, values: string[], label: (v: string) => string) =>
      sel.replaceChildren(h('option', { value: '' }, first), ...values.map((v) => h('option', { value: v }, label(v))));
    fill(folder_pick, t('graph_all_folders'), lists.folders, (v) => v);
    fill(tag_pick, t('graph_all_tags'), lists.tags, (v) => `#${v}`);
    folder_pick.value = filter.folder;
    tag_pick.value = filter.tag;
  }

  let draw_seq = 0;
  // Draws the loaded data through the current filters. Filtering and handing the data over
  // run as separate tasks, so the page stays responsive between them.
  async function draw(): Promise<void> {
    if (!data || !shown) return;
    const my = ++draw_seq;
    stop_drawing();
    await next_task();
    if (my !== draw_seq || !shown || !data) return;
    const current = hooks.current_path();
    filter.focus = current ? `file_${current}` : null;
    depth_pick.disabled = !filter.focus;
    const part = filter_graph(data, filter);
    canvas_host.dataset.nodes = String(part.nodes.length);
    canvas_host.dataset.settled = '0';
    delete canvas_host.dataset.firstFrame;
    if (!part.nodes.length) {
      overlay_msg(data.nodes.length ? t('graph_filtered_empty') : t('graph_empty'));
      canvas_host.dataset.settled = '1';
      return;
    }
    overlay_msg(null);
    await next_task();
    if (my !== draw_seq || !shown) return;
    const selected = filter.focus && part.nodes.some((n) => n.id === filter.focus) ? filter.focus : null;
    const me: GraphCanvas = open_graph_canvas(canvas_host, part, selected, palette(), {
      click: (n) => activate(n),
      // Read by the tests and the performance script under e2e/.
      first_frame: (at) => {
        if (view === me) canvas_host.dataset.firstFrame = String(at);
      },
      settled: () => {
        if (view === me) canvas_host.dataset.settled = '1';
      },
    });
    view = me;
    canvas_host.dataset.renderer = me.in_worker ? 'worker' : 'page';
    if (search.value.trim()) find(false);
  }

  // Lights every node whose name or path holds the query and dims the rest; Enter also moves
  // to the first (an exact name first).
  function find(move: boolean): void {
    const q = search.value.trim().toLowerCase();
    if (!view) return;
    if (!q) {
      view.set_matches(null);
      delete canvas_host.dataset.matches;
      return;
    }
    const mask = new Uint8Array(view.nodes.length);
    let hits = 0;
    let exact = -1;
    let any = -1;
    view.nodes.forEach((n, i) => {
      const name = n.name.toLowerCase();
      if (!name.includes(q) && !n.path.toLowerCase().includes(q)) return;
      mask[i] = 1;
      hits++;
      if (any < 0) any = i;
      if (exact < 0 && name === q) exact = i;
    });
    view.set_matches(mask);
    canvas_host.dataset.matches = String(hits);
    if (!hits) {
      overlay_msg(t('node_not_found', { q: search.value.trim() }), 1600);
      return;
    }
    if (move) view.focus(exact >= 0 ? exact : any);
  }
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      find(true);
    }
  });
  search.addEventListener(
    'input',
    debounce(() => find(false), 200),
  );

  async function load() {
    const my = ++seq;
    canvas_host.dataset.settled = '0';
    overlay_msg(h('div.graph-msg', h('span.spinner'), t('loading')));
    let next: GraphData;
    try {
      next =
        show_tags && show_dangling && graph_is_fresh() && state.graph
          ? state.graph
          : await api.graph(show_tags, show_dangling);
    } catch (e) {
      if (my !== seq) return;
      stop_drawing();
      overlay_msg(
        h(
          'div.graph-msg.error',
          icon('alert', 22),
          h('p', t('graph_failed', { msg: failure_text(e) })),
          h('button.btn.btn-secondary', { type: 'button', onclick: () => load() }, t('retry')),
        ),
      );
      return;
    }
    if (my !== seq) return;
    data = next;
    stats.textContent = t('graph_stats', {
      files: data.stats?.files ?? 0,
      links: data.links.filter((l) => l.type === 'wikilink').length,
      tags: data.stats?.tags ?? 0,
    });
    // The answer was parsed in this task; at 10k files each step below gets a task of its own.
    await next_task();
    if (my !== seq) return;
    const lists = keep_filters(data);
    void draw();
    await next_task();
    if (my === seq) fill_pickers(lists);
  }

  const on_key = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.defaultPrevented || !shown || document.querySelector('.modal-backdrop')) return;
    e.preventDefault();
    on_back();
  };
  bus.on('theme', () => view?.set_palette(palette()));
  return {
    root,
    show() {
      shown = true;
      document.addEventListener('keydown', on_key);
      load();
    },
    hide() {
      shown = false;
      seq++;
      draw_seq++;
      document.removeEventListener('keydown', on_key);
      stop_drawing();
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

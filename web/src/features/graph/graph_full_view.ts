// The full graph view in the main area: drawing and layout off the page's thread, filters and
// search.
import { page_store } from '../../core/page_state';
import { open_graph_canvas, type GraphCanvas } from './graph_canvas';
import { filter_graph, graph_folders, graph_tags, type GraphFilter } from './graph_filter';
import { palette, activate } from './graph_view';
import { h, clear, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text, type GraphData } from '../../core/api';
import { bus, state, graph_is_fresh } from '../../core/store';
import { hooks } from '../../core/hooks';
import { index_progress } from '../../core/index_status';

const next_task = () => new Promise((r) => setTimeout(r, 0));

// A switch of the graph's bar, remembered under `key`.
function switch_el(label: string, checked: boolean, key: string, changed: (v: boolean) => void): HTMLElement {
  const box = h('input', { type: 'checkbox', checked });
  box.addEventListener('change', () => {
    page_store.setItem(key, box.checked ? '1' : '0');
    changed(box.checked);
  });
  return h('label.chip-toggle', box, h('span', label));
}

function legend(): HTMLElement {
  return h(
    'div.graph-legend',
    h('span.lg', h('i.lg-note'), t('legend_note')),
    h('span.lg', h('i.lg-doc'), t('legend_doc')),
    h('span.lg', h('i.lg-tag'), t('legend_tag')),
    h('span.lg', h('i.lg-dangling'), t('legend_dangling')),
  );
}

export class GraphView {
  readonly root: HTMLElement;
  private show_tags = page_store.getItem('notedesk.g_tags') !== '0';
  private show_dangling = page_store.getItem('notedesk.g_dangling') !== '0';
  private filter: GraphFilter = {
    folder: '',
    tag: '',
    depth: 0,
    focus: null,
    orphans: page_store.getItem('notedesk.g_orphans') === '1',
  };
  private data: GraphData | null = null;
  private view: GraphCanvas | null = null;
  // Bumped to drop the answers of loads and draws that were overtaken.
  private seq = 0;
  private draw_seq = 0;
  private shown = false;
  private overlay_timer: number | undefined;
  private readonly canvas_host = h('div.graph-canvas', { 'data-testid': 'graph-canvas' });
  private readonly overlay = h('div.graph-overlay');
  private readonly stats = h('span.graph-stats');
  private readonly search = h('input.input.graph-search', {
    type: 'search',
    placeholder: t('graph_search'),
    'aria-label': t('graph_search'),
    spellcheck: false,
  });
  private readonly folder_pick = h('select.input.graph-filter', {
    'aria-label': t('graph_folder'),
    'data-testid': 'graph-folder',
  });
  private readonly tag_pick = h('select.input.graph-filter', {
    'aria-label': t('graph_tag'),
    'data-testid': 'graph-tag',
  });
  private readonly depth_pick = h(
    'select.select.graph-filter',
    { 'aria-label': t('graph_depth'), 'data-testid': 'graph-depth' },
    h('option', { value: '0' }, t('graph_depth_all')),
    ...[1, 2, 3].map((d) => h('option', { value: String(d) }, t('graph_depth_n', { n: d }))),
  );
  private readonly on_key = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.defaultPrevented || !this.shown || document.querySelector('.modal-backdrop')) return;
    e.preventDefault();
    this.on_back();
  };

  // `on_back` leaves the view (its Back button and Escape).
  constructor(private readonly on_back: () => void) {
    this.root = h(
      'section.graph-view',
      { 'aria-label': t('graph') },
      this.toolbar(),
      h(
        'div.graph-stage',
        this.canvas_host,
        this.overlay,
        legend(),
        h(
          'button.icon-btn.graph-fit',
          { type: 'button', title: t('graph_fit'), 'aria-label': t('graph_fit'), onclick: () => this.view?.fit() },
          icon('target', 16),
        ),
      ),
    );
    this.listen();
    bus.on('theme', () => this.view?.set_palette(palette()));
  }

  // Starts drawing; the data is loaded afresh each time the view shows.
  show(): void {
    this.shown = true;
    document.addEventListener('keydown', this.on_key);
    void this.load();
  }

  // Stops drawing and drops what is under way.
  hide(): void {
    this.shown = false;
    this.seq++;
    this.draw_seq++;
    document.removeEventListener('keydown', this.on_key);
    this.stop_drawing();
  }

  focus_search(): void {
    this.search.focus();
  }

  private toolbar(): HTMLElement {
    const redraw = () => void this.draw();
    return h(
      'header.graph-bar',
      h('button.btn.btn-ghost', { type: 'button', onclick: this.on_back }, icon('arrow_left', 15), t('back_to_note')),
      h('div.graph-search-box', icon('search', 15), this.search),
      this.folder_pick,
      this.tag_pick,
      this.depth_pick,
      // Tags and unresolved links are asked of the server; orphans are only a filter.
      switch_el(t('show_tags'), this.show_tags, 'notedesk.g_tags', (v) => {
        this.show_tags = v;
        void this.load();
      }),
      switch_el(t('show_dangling'), this.show_dangling, 'notedesk.g_dangling', (v) => {
        this.show_dangling = v;
        void this.load();
      }),
      switch_el(t('graph_orphans'), this.filter.orphans, 'notedesk.g_orphans', (v) => {
        this.filter.orphans = v;
        redraw();
      }),
      h('span.spacer'),
      this.stats,
      h(
        'button.icon-btn',
        { type: 'button', title: t('refresh'), 'aria-label': t('refresh'), onclick: () => this.load() },
        icon('refresh', 16),
      ),
    );
  }

  private listen(): void {
    this.folder_pick.addEventListener('change', () => {
      this.filter.folder = this.folder_pick.value;
      void this.draw();
    });
    this.tag_pick.addEventListener('change', () => {
      this.filter.tag = this.tag_pick.value;
      void this.draw();
    });
    this.depth_pick.addEventListener('change', () => {
      this.filter.depth = Number(this.depth_pick.value);
      void this.draw();
    });
    this.search.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.find(true);
      }
    });
    this.search.addEventListener(
      'input',
      debounce(() => this.find(false), 200),
    );
  }

  private overlay_msg(msg: string | Node | null, ms = 0): void {
    window.clearTimeout(this.overlay_timer);
    this.overlay.replaceChildren(...(msg ? [typeof msg === 'string' ? h('div.graph-msg', msg) : msg] : []));
    if (ms) this.overlay_timer = window.setTimeout(() => this.overlay.replaceChildren(), ms);
  }

  private stop_drawing(): void {
    this.view?.destroy();
    this.view = null;
    clear(this.canvas_host);
  }

  // The filters keep their choice while the data still has it. The options themselves are
  // many at 10k files, so they are built in a later task than the first frame's.
  private keep_filters(d: GraphData): { folders: string[]; tags: string[] } {
    const folders = graph_folders(d);
    const tags = graph_tags(d);
    if (!folders.includes(this.filter.folder)) this.filter.folder = '';
    if (!tags.includes(this.filter.tag)) this.filter.tag = '';
    return { folders, tags };
  }

  private fill_pickers(lists: { folders: string[]; tags: string[] }): void {
    const fill = (sel: HTMLSelectElement, first: string, values: string[], label: (v: string) => string) =>
      sel.replaceChildren(h('option', { value: '' }, first), ...values.map((v) => h('option', { value: v }, label(v))));
    fill(this.folder_pick, t('graph_all_folders'), lists.folders, (v) => v);
    fill(this.tag_pick, t('graph_all_tags'), lists.tags, (v) => `#${v}`);
    this.folder_pick.value = this.filter.folder;
    this.tag_pick.value = this.filter.tag;
  }

  // Draws the loaded data through the current filters. Filtering and handing the data over
  // run as separate tasks, so the page stays responsive between them.
  private async draw(): Promise<void> {
    if (!this.data || !this.shown) return;
    const my = ++this.draw_seq;
    const host = this.canvas_host;
    this.stop_drawing();
    await next_task();
    if (my !== this.draw_seq || !this.shown || !this.data) return;
    const current = hooks.current_path();
    this.filter.focus = current ? `file_${current}` : null;
    this.depth_pick.disabled = !this.filter.focus;
    const part = filter_graph(this.data, this.filter);
    host.dataset.nodes = String(part.nodes.length);
    host.dataset.settled = '0';
    delete host.dataset.firstFrame;
    if (!part.nodes.length) {
      this.overlay_msg(this.data.nodes.length ? t('graph_filtered_empty') : t('graph_empty'));
      host.dataset.settled = '1';
      return;
    }
    this.overlay_msg(null);
    await next_task();
    if (my !== this.draw_seq || !this.shown) return;
    const focus = this.filter.focus;
    const selected = focus && part.nodes.some((n) => n.id === focus) ? focus : null;
    const me: GraphCanvas = open_graph_canvas(host, part, selected, palette(), {
      click: (n) => activate(n),
      // Read by the tests and the performance script under e2e/.
      first_frame: (at) => {
        if (this.view === me) host.dataset.firstFrame = String(at);
      },
      settled: () => {
        if (this.view === me) host.dataset.settled = '1';
      },
    });
    this.view = me;
    host.dataset.renderer = me.in_worker ? 'worker' : 'page';
    if (this.search.value.trim()) this.find(false);
  }

  // Lights every node whose name or path holds the query and dims the rest; Enter also moves
  // to the first (an exact name first).
  private find(move: boolean): void {
    const q = this.search.value.trim().toLowerCase();
    const view = this.view;
    if (!view) return;
    if (!q) {
      view.set_matches(null);
      delete this.canvas_host.dataset.matches;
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
    this.canvas_host.dataset.matches = String(hits);
    if (!hits) {
      this.overlay_msg(t('node_not_found', { q: this.search.value.trim() }), 1600);
      return;
    }
    if (move) view.focus(exact >= 0 ? exact : any);
  }

  // The graph from the server (or the store's fresh copy), then drawn; the pickers fill after.
  private async load(): Promise<void> {
    const my = ++this.seq;
    this.canvas_host.dataset.settled = '0';
    const loading = h('span', t('loading'));
    this.overlay_msg(h('div.graph-msg', h('span.spinner'), loading, index_progress(loading)));
    let next: GraphData;
    try {
      next =
        this.show_tags && this.show_dangling && graph_is_fresh() && state.graph
          ? state.graph
          : await api.graph(this.show_tags, this.show_dangling);
    } catch (e) {
      if (my !== this.seq) return;
      this.stop_drawing();
      this.overlay_msg(this.load_failed(e));
      return;
    }
    if (my !== this.seq) return;
    this.data = next;
    this.stats.textContent = t('graph_stats', {
      files: next.stats?.files ?? 0,
      links: next.links.filter((l) => l.type === 'wikilink').length,
      tags: next.stats?.tags ?? 0,
    });
    // The answer was parsed in this task; at 10k files each step below gets a task of its own.
    await next_task();
    if (my !== this.seq) return;
    const lists = this.keep_filters(next);
    void this.draw();
    await next_task();
    if (my === this.seq) this.fill_pickers(lists);
  }

  private load_failed(e: unknown): HTMLElement {
    return h(
      'div.graph-msg.error',
      icon('alert', 22),
      h('p', t('graph_failed', { msg: failure_text(e) })),
      h('button.btn.btn-secondary', { type: 'button', onclick: () => this.load() }, t('retry')),
    );
  }
}

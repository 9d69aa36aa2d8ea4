// The full graph view in the main area: drawing and layout off the page's thread, filters and
// search.
import { page_store } from '../../core/page_state';
import { open_graph_canvas, type GraphCanvas } from './graph_canvas';
import type { GraphFilter } from './graph_filter';
import type { GraphInfo } from './graph_source';
import { palette, activate } from './graph_view';
import { h, clear, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { ApiError, failure_text } from '../../core/api';
import { bus } from '../../core/store';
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
  // Unresolved link targets crowd a large vault's picture: shown only when asked for.
  private show_dangling = page_store.getItem('notedesk.g_dangling') === '1';
  private filter: GraphFilter = {
    folder: '',
    tag: '',
    depth: 0,
    focus: null,
    orphans: page_store.getItem('notedesk.g_orphans') === '1',
  };
  // What the shown drawing's nodes are (from the worker that prepared them).
  private info: GraphInfo | null = null;
  private lists_key = '';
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
    void this.draw();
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
        redraw();
      }),
      switch_el(t('show_dangling'), this.show_dangling, 'notedesk.g_dangling', (v) => {
        this.show_dangling = v;
        redraw();
      }),
      switch_el(t('graph_orphans'), this.filter.orphans, 'notedesk.g_orphans', (v) => {
        this.filter.orphans = v;
        redraw();
      }),
      h('span.spacer'),
      this.stats,
      h(
        'button.icon-btn',
        { type: 'button', title: t('refresh'), 'aria-label': t('refresh'), onclick: redraw },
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

  // The pickers list the vault's folders and tags; rebuilt only when those changed, in a task of
  // their own after the first frame's.
  private fill_pickers(info: GraphInfo): void {
    const key = `${info.folders.join('\n')}\u0000${info.tag_names.join('\n')}`;
    this.filter.folder = info.folders.includes(this.filter.folder) ? this.filter.folder : '';
    this.filter.tag = info.tag_names.includes(this.filter.tag) ? this.filter.tag : '';
    if (key !== this.lists_key) {
      this.lists_key = key;
      const fill = (sel: HTMLSelectElement, first: string, values: string[], label: (v: string) => string) =>
        sel.replaceChildren(
          h('option', { value: '' }, first),
          ...values.map((v) => h('option', { value: v }, label(v))),
        );
      fill(this.folder_pick, t('graph_all_folders'), info.folders, (v) => v);
      fill(this.tag_pick, t('graph_all_tags'), info.tag_names, (v) => `#${v}`);
    }
    this.folder_pick.value = this.filter.folder;
    this.tag_pick.value = this.filter.tag;
  }

  // Draws the vault's graph through the current filters. A worker fetches, filters and lays it
  // out; the page only hands over the request and hears what the nodes are.
  private async draw(): Promise<void> {
    if (!this.shown) return;
    const my = ++this.draw_seq;
    const host = this.canvas_host;
    this.stop_drawing();
    this.info = null;
    host.dataset.settled = '0';
    delete host.dataset.firstFrame;
    delete host.dataset.nodes;
    const loading = h('span', t('loading'));
    this.overlay_msg(h('div.graph-msg', h('span.spinner'), loading, index_progress(loading)));
    await next_task();
    if (my !== this.draw_seq || !this.shown) return;
    const current = hooks.current_path();
    this.filter.focus = current ? `file_${current}` : null;
    this.depth_pick.disabled = !this.filter.focus;
    const me: GraphCanvas = open_graph_canvas(
      host,
      { tags: this.show_tags, unresolved: this.show_dangling, filter: { ...this.filter }, selected: this.filter.focus },
      palette(),
      {
        loaded: (info) => {
          if (this.view !== me) return;
          this.info = info;
          host.dataset.nodes = String(info.ids.length);
          host.dataset.fetchMs = info.fetch_ms.toFixed(0);
          host.dataset.prepareMs = info.prepare_ms.toFixed(0);
          this.stats.textContent = t('graph_stats', info.stats);
          if (!info.ids.length) {
            this.overlay_msg(info.total ? t('graph_filtered_empty') : t('graph_empty'));
            host.dataset.settled = '1';
          } else this.overlay_msg(null);
          window.setTimeout(() => {
            if (this.view !== me) return;
            this.fill_pickers(info);
            if (this.search.value.trim()) this.find(false);
          });
        },
        failed: (e) => {
          if (this.view !== me) return;
          this.stop_drawing();
          this.overlay_msg(this.load_failed(new ApiError(e.message, e.status, e.code)));
        },
        click: (n) => activate(n),
        // Read by the tests and the performance script under e2e/.
        first_frame: (at) => {
          if (this.view === me) host.dataset.firstFrame = String(at);
        },
        settled: () => {
          if (this.view === me) host.dataset.settled = '1';
        },
      },
    );
    this.view = me;
    host.dataset.renderer = me.in_worker ? 'worker' : 'page';
  }

  // Lights every node whose name or path holds the query and dims the rest; Enter also moves
  // to the first (an exact name first).
  private find(move: boolean): void {
    const q = this.search.value.trim().toLowerCase();
    const view = this.view;
    const info = this.info;
    if (!view || !info) return;
    if (!q) {
      view.set_matches(null);
      delete this.canvas_host.dataset.matches;
      return;
    }
    const mask = new Uint8Array(info.ids.length);
    let hits = 0;
    let exact = -1;
    let any = -1;
    info.names.forEach((raw, i) => {
      const name = raw.toLowerCase();
      if (!name.includes(q) && !info.paths[i].toLowerCase().includes(q)) return;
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

  private load_failed(e: unknown): HTMLElement {
    return h(
      'div.graph-msg.error',
      icon('alert', 22),
      h('p', t('graph_failed', { msg: failure_text(e) })),
      h('button.btn.btn-secondary', { type: 'button', onclick: () => void this.draw() }, t('retry')),
    );
  }
}

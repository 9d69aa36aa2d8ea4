// Tabs over the note view: one note shows at a time, the others wait as detached sessions (their
// unsaved text, undo and disk problems kept), and the open tabs outlive the page in its state.
import { page_store } from '../../core/page_state';
import { h, set_children } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { show_menu, type MenuItem } from '../../ui/menu';
import { t } from '../../core/i18n';
import { bus, state } from '../../core/store';
import { base_name } from '../../lib/file_kinds';
import {
  note_hooks,
  open_file as show_in_view,
  save,
  detach_note,
  attach_note,
  close_document,
  type NoteSnapshot,
} from '../note';
import { TabModel, type Tab } from './tab_model';

const STATE_KEY = 'notedesk.tabs';
const DRAG_TYPE = 'application/x-notedesk-tab';

const model = new TabModel();
// Sessions of the tabs that are not shown, by tab id.
const parked = new Map<number, NoteSnapshot>();
// Set while the tabs themselves change the shown note, so the view's own changes are told apart.
let switching = false;
// A click with Ctrl (or a middle click) asks for a new tab; the opening it starts reads this.
let want_new_tab = false;

export const strip = h('div.tab-strip', { role: 'tablist', 'data-testid': 'tabs', hidden: true });

// Two notes side by side. One pane is live (the note view itself); the other shows a still copy
// of its note as it was left, until a click there makes it the live one.
interface Split {
  tabs: [number, number];
  live: 0 | 1;
  still: HTMLElement | null;
}
let split: Split | null = null;
let doc_root: HTMLElement | null = null;
let show_doc: () => void = () => {};
const panes = [h('div.split-pane', { dataset: { pane: '0' } }), h('div.split-pane', { dataset: { pane: '1' } })];
const drop_zone = h('div.split-drop', { hidden: true, 'data-testid': 'split-drop' }, h('span', t('tab_split')));
const area = h('div.doc-area', { 'data-testid': 'doc-area' });

const exists = (path: string) => state.files.some((f) => f.path === path);

function persist(): void {
  page_store.setItem(STATE_KEY, JSON.stringify(model.save()));
}

// The strip's elements by tab id, kept from one drawing to the next: the strip redraws at any
// time (a save's answer, a change on disk), and a click whose press and release land on
// different elements is no click at all.
const tab_els = new Map<number, HTMLElement>();

// The tab's element: the one it had, with its marks brought up to date, unless its note or pin
// changed.
function tab_el(tab: Tab): HTMLElement {
  const snap = parked.get(tab.id);
  const dirty = tab.id === model.active ? note_hooks.is_dirty() : !!snap?.doc.dirty;
  const problem = tab.id === model.active ? false : !!snap?.doc.problem;
  const key = `${tab.pinned}\n${tab.path}`;
  let el = tab_els.get(tab.id);
  if (!el || el.dataset.key !== key) {
    el = new_tab_el(tab, key);
    tab_els.set(tab.id, el);
  }
  el.setAttribute('aria-selected', String(tab.id === model.active));
  el.classList.toggle('pinned', tab.pinned);
  el.classList.toggle('dirty', dirty);
  el.classList.toggle('problem', problem);
  return el;
}

function new_tab_el(tab: Tab, key: string): HTMLElement {
  return h(
    'div.tab',
    {
      role: 'tab',
      draggable: 'true',
      title: tab.path,
      dataset: { id: String(tab.id), path: tab.path, key },
    },
    tab.pinned ? icon('target', 12, 'tab-pin') : null,
    h('span.tab-name', base_name(tab.path).replace(/\.md$/i, '')),
    h('span.tab-dot'),
    tab.pinned
      ? null
      : h(
          'button.tab-close',
          {
            type: 'button',
            title: `${t('tab_close')} (Ctrl+W)`,
            'aria-label': t('tab_close'),
            onclick: (e: MouseEvent) => {
              e.stopPropagation();
              void close_tab(tab.id);
            },
          },
          icon('close', 12),
        ),
  );
}

// Redraws the strip: its marks, and its elements only where tabs came, went or moved.
export function render(): void {
  if (split && !split.tabs.every((id) => model.get(id))) {
    split = null;
    show_doc();
  }
  strip.hidden = model.tabs.length === 0;
  const els = model.tabs.map(tab_el);
  for (const id of tab_els.keys()) if (!model.get(id)) tab_els.delete(id);
  // Elements taken out and put back would lose a press on them as well.
  if (els.length !== strip.children.length || els.some((el, i) => strip.children[i] !== el))
    strip.replaceChildren(...els);
  strip.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// Where the note view goes in the main area: alone, or in the live pane beside the other.
export function doc_area(root: HTMLElement): HTMLElement {
  doc_root = root;
  if (!split) {
    area.classList.remove('split');
    set_children(area, root, drop_zone);
    return area;
  }
  const live = split.live;
  const other = live === 0 ? 1 : 0;
  set_children(panes[live], root);
  panes[live].classList.add('live');
  panes[other].classList.remove('live');
  panes[other].replaceChildren(
    split.still ?? h('div'),
    h(
      'button.icon-btn.pane-close',
      {
        type: 'button',
        title: t('split_close'),
        'aria-label': t('split_close'),
        onclick: (e: MouseEvent) => {
          e.stopPropagation();
          unsplit();
        },
      },
      icon('close', 14),
    ),
  );
  area.classList.add('split');
  set_children(area, panes[0], panes[1], drop_zone);
  return area;
}

// A copy of the note view as it shows now, scrolled alike, that takes no input.
function still_copy(): HTMLElement | null {
  if (!doc_root || note_hooks.current_path() === null) return null;
  const scrollers = '.cm-scroller, .preview-pane';
  const tops = [...doc_root.querySelectorAll(scrollers)].map((e) => e.scrollTop);
  const copy = doc_root.cloneNode(true) as HTMLElement;
  copy.classList.add('still');
  copy.inert = true;
  copy.querySelectorAll('[data-testid]').forEach((e) => e.removeAttribute('data-testid'));
  requestAnimationFrame(() =>
    copy.querySelectorAll(scrollers).forEach((e, i) => {
      e.scrollTop = tops[i] ?? 0;
    }),
  );
  return copy;
}

// Back to one pane: the live note stays.
function unsplit(): void {
  if (!split) return;
  // The note that was beside stays in its tab, with its session.
  split = null;
  show_doc();
  render();
}

// Shows the tab `right` beside the live note (or, when it is the live one, beside another tab).
export async function split_with(right: number): Promise<void> {
  if (split) {
    if (split.tabs.includes(right)) return;
    if (split.live !== 1) await make_live(1);
    await activate(right);
    return;
  }
  const left = model.active !== right ? model.active : (model.tabs.find((x) => x.id !== right)?.id ?? null);
  if (left === null) return;
  if (model.active !== left) await activate(left);
  const still = still_copy();
  await switch_to(() => {
    model.active = right;
    return model.current();
  });
  split = { tabs: [left, right], live: 1, still };
  show_doc();
  render();
}

// Opens a note beside the shown one.
export async function open_beside(path: string): Promise<void> {
  if (!model.current()) return open_in_tab(path, true);
  if (model.current()!.path === path) return;
  await split_with(model.add(path).id);
}

// Makes a pane the live one: the note there is shown again with its session, the other pane
// keeps a still copy.
async function make_live(i: 0 | 1): Promise<void> {
  if (!split || split.live === i) return;
  const s = split;
  const still = still_copy();
  const target = s.tabs[i];
  await switch_to(() => {
    model.active = target;
    return model.current();
  });
  if (split !== s) return;
  s.still = still;
  s.live = i;
  show_doc();
}

// Saves the shown note if it can (a failed or refused save keeps the text and its problem in the
// session) and parks its session under the active tab.
async function park_current(): Promise<void> {
  const cur = model.current();
  if (note_hooks.current_path() !== null) await save();
  const snap = detach_note();
  if (cur && snap) parked.set(cur.id, snap);
}

// Shows a tab's note: its parked session when there is one, else the note as on disk.
async function show_tab(tab: Tab): Promise<void> {
  const snap = parked.get(tab.id);
  parked.delete(tab.id);
  if (snap && snap.doc.path === tab.path) await attach_note(snap);
  else await show_in_view(tab.path);
}

// Runs a change of the active tab: the shown session is parked first, the new one shown after.
async function switch_to(change: () => Tab | undefined): Promise<void> {
  switching = true;
  try {
    await park_current();
    const tab = change();
    persist();
    render();
    if (tab) await show_tab(tab);
    else close_document();
  } finally {
    switching = false;
    render();
  }
}

// Opens a note: in its tab when one has it; in a new tab when asked (or by a Ctrl or middle
// click); else in the active tab, as opening always did.
export async function open_in_tab(path: string, new_tab = false): Promise<void> {
  new_tab ||= want_new_tab;
  want_new_tab = false;
  const cur = model.current();
  const have = model.find(path);
  if (cur && have === cur) return show_in_view(path);
  if (!have && cur && !cur.pinned && !new_tab) {
    // The view asks about unsaved edits it cannot save; the tab follows what it then shows.
    await show_in_view(path);
    return;
  }
  await switch_to(() => model.open(path, new_tab));
}

export async function activate(id: number): Promise<void> {
  if (id === model.active) return;
  if (split) {
    const at = split.tabs.indexOf(id);
    if (at >= 0) return make_live(at as 0 | 1);
  }
  await switch_to(() => {
    model.active = id;
    return model.current();
  });
  // The live pane shows what its tab now is.
  if (split && model.active !== null) split.tabs[split.live] = model.active;
}

// Closes a tab. The shown note's unsaved edits are saved first, or dropped only when the person
// says so; a parked one is shown first, so the same question can be asked.
export async function close_tab(id: number): Promise<void> {
  if (split?.tabs.includes(id)) {
    const other = split.tabs[split.tabs[0] === id ? 1 : 0];
    // Closing one side leaves the other, live, alone.
    if (id === model.active) await make_live(split.tabs.indexOf(other) as 0 | 1);
    unsplit();
  }
  if (id !== model.active) {
    const snap = parked.get(id);
    if (snap?.doc.dirty || snap?.doc.problem) {
      await activate(id);
      if (model.active !== id) return;
    } else {
      parked.delete(id);
      model.close(id);
      persist();
      render();
      return;
    }
  }
  if (!(await note_hooks.flush())) return;
  // Nothing is left to park: the closed tab's session goes with it.
  switching = true;
  try {
    detach_note();
    const next = model.close(id);
    persist();
    render();
    if (next) await show_tab(next);
    else close_document();
  } finally {
    switching = false;
    render();
  }
}

export async function reopen_closed(): Promise<void> {
  if (!model.can_reopen(exists)) return;
  await switch_to(() => model.reopen(exists));
}

export async function step_tab(delta: number): Promise<void> {
  if (model.tabs.length < 2) return;
  const at = model.tabs.findIndex((x) => x.id === model.active);
  const n = model.tabs.length;
  await activate(model.tabs[(((at + delta) % n) + n) % n].id);
}

export function close_active(): void {
  if (model.active !== null) void close_tab(model.active);
}

function pin(id: number, pinned: boolean): void {
  model.set_pinned(id, pinned);
  persist();
  render();
}

function tab_menu(tab: Tab): (MenuItem | 'sep')[] {
  return [
    tab.pinned
      ? { label: t('tab_unpin'), icon: 'target', run: () => pin(tab.id, false) }
      : { label: t('tab_pin'), icon: 'target', run: () => pin(tab.id, true) },
    { label: t('tab_split'), icon: 'columns', run: () => void split_with(tab.id) },
    'sep',
    { label: t('tab_close'), icon: 'close', shortcut: 'Ctrl+W', run: () => void close_tab(tab.id) },
    { label: t('tab_reopen'), icon: 'refresh', shortcut: 'Ctrl+Shift+T', run: () => void reopen_closed() },
  ];
}

// The view changed the shown note by itself (a link, back and forward, a rename): the active tab
// follows it, and a note shown without any tab gets one.
function follow_view(): void {
  if (switching) return;
  const path = note_hooks.current_path();
  const cur = model.current();
  if (path !== null) {
    if (!cur) model.open(path, true);
    else cur.path = path;
  } else if (cur && !exists(cur.path)) {
    // The note went (deleted here or elsewhere, and closed): so does its tab.
    model.close(cur.id);
    const next = model.current();
    if (next) void activate_after_close(next);
  }
  persist();
  render();
}

async function activate_after_close(tab: Tab): Promise<void> {
  switching = true;
  try {
    await show_tab(tab);
  } finally {
    switching = false;
    render();
  }
}

// A file or folder moved: the tabs and their parked sessions follow.
export function path_moved(old_path: string, new_path: string): void {
  model.moved(old_path, new_path);
  for (const snap of parked.values()) {
    const p = snap.doc.path;
    if (p === old_path || p.startsWith(`${old_path}/`)) snap.doc.path = new_path + p.slice(old_path.length);
  }
  note_hooks.path_moved(old_path, new_path);
  persist();
  render();
}

// A file or folder was deleted here: the tabs showing it close, the shown one included.
export function path_deleted(path: string, is_folder: boolean): void {
  const hit = model.showing(path, is_folder);
  for (const tab of hit) {
    if (tab.id === model.active) continue;
    parked.delete(tab.id);
    model.close(tab.id);
  }
  // The view closes the note; its tab is closed here, not by following the view.
  switching = true;
  try {
    note_hooks.path_deleted(path, is_folder);
  } finally {
    switching = false;
  }
  const active = model.current();
  if (active && hit.includes(active) && note_hooks.current_path() === null) {
    const next = model.close(active.id);
    if (next) void activate_after_close(next);
  }
  persist();
  render();
}

// Takes the tabs of the last page; the hash's note (when given) then shows in its tab or the
// active one, else the active tab's note.
export async function restore_tabs(from_address: string | null): Promise<void> {
  let saved: unknown = null;
  try {
    saved = JSON.parse(page_store.getItem(STATE_KEY) ?? 'null');
  } catch {
    saved = null;
  }
  model.restore(saved, exists);
  render();
  const target = from_address && exists(from_address) ? from_address : model.current()?.path;
  if (!target) return;
  const tab = model.open(target, true);
  switching = true;
  try {
    await show_in_view(tab.path);
  } finally {
    switching = false;
    follow_view();
  }
}

// Whether a tab other than the shown one holds text that is not on disk.
export function parked_unsaved(): boolean {
  return [...parked.values()].some((s) => s.doc.dirty);
}

function drop_index(e: DragEvent): number {
  const els = [...strip.querySelectorAll<HTMLElement>('.tab:not(.dragging)')];
  const at = els.findIndex((el) => {
    const r = el.getBoundingClientRect();
    return e.clientX < r.left + r.width / 2;
  });
  return at < 0 ? els.length : at;
}

function install_strip(): void {
  const id_of = (e: Event) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('.tab');
    return el ? Number(el.dataset.id) : null;
  };
  strip.addEventListener('click', (e) => {
    const id = id_of(e);
    if (id !== null) void activate(id);
  });
  strip.addEventListener('mousedown', (e) => {
    if (e.button === 1) e.preventDefault();
  });
  strip.addEventListener('auxclick', (e) => {
    const id = id_of(e);
    if (e.button !== 1 || id === null) return;
    e.preventDefault();
    void close_tab(id);
  });
  strip.addEventListener('contextmenu', (e) => {
    const tab = model.get(id_of(e));
    if (!tab) return;
    e.preventDefault();
    show_menu(e.clientX, e.clientY, tab_menu(tab));
  });
  strip.addEventListener('dragstart', (e) => {
    const id = id_of(e);
    if (id === null || !e.dataTransfer) return;
    e.dataTransfer.setData(DRAG_TYPE, String(id));
    e.dataTransfer.effectAllowed = 'move';
    (e.target as HTMLElement).classList.add('dragging');
    drop_zone.hidden = false;
  });
  strip.addEventListener('dragend', (e) => {
    (e.target as HTMLElement).classList?.remove('dragging');
    drop_zone.hidden = true;
  });
  // A tab dropped on the main area's right edge shows beside the live note.
  drop_zone.addEventListener('dragover', (e) => {
    if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    drop_zone.classList.add('over');
  });
  drop_zone.addEventListener('dragleave', () => drop_zone.classList.remove('over'));
  drop_zone.addEventListener('drop', (e) => {
    const id = Number(e.dataTransfer?.getData(DRAG_TYPE));
    drop_zone.hidden = true;
    drop_zone.classList.remove('over');
    if (!id) return;
    e.preventDefault();
    void split_with(id);
  });
  // A click in the still pane makes it the live one.
  panes.forEach((pane, i) =>
    pane.addEventListener('pointerdown', (e) => {
      if (!split || split.live === i || (e.target as HTMLElement).closest('.pane-close')) return;
      void make_live(i as 0 | 1);
    }),
  );
  strip.addEventListener('dragover', (e) => {
    if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
  });
  strip.addEventListener('drop', (e) => {
    const id = Number(e.dataTransfer?.getData(DRAG_TYPE));
    if (!id) return;
    e.preventDefault();
    model.move(id, drop_index(e));
    persist();
    render();
  });
}

// Clicks that ask for a new tab: Ctrl (or Cmd) with a click anywhere that opens a note, and the
// middle button on the rows and links that open one.
const OPENERS = '.tree-row, .link-row, .mention-open, .search-hit, .recent-card, .qo-item, a.wikilink, a.internal';

function install_new_tab_clicks(): void {
  document.addEventListener(
    'click',
    (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.button !== 0) return;
      want_new_tab = true;
      // Whatever the click opens, it opens in this task; a click that opens nothing leaves no trace.
      window.setTimeout(() => (want_new_tab = false));
    },
    true,
  );
  document.addEventListener(
    'mousedown',
    (e) => {
      if (e.button === 1 && (e.target as HTMLElement).closest?.(OPENERS)) e.preventDefault();
    },
    true,
  );
  document.addEventListener(
    'auxclick',
    (e) => {
      if (e.button !== 1) return;
      const el = (e.target as HTMLElement).closest?.<HTMLElement>(OPENERS);
      if (!el || el.closest('.tab-strip')) return;
      e.preventDefault();
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
    },
    true,
  );
}

// Keys: Ctrl+Tab and Ctrl+Shift+Tab step through the tabs, Ctrl+W closes the shown one and
// Ctrl+Shift+T reopens the last closed. Taken before the editor.
function install_keys(): void {
  document.addEventListener(
    'keydown',
    (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || document.querySelector('.modal-backdrop')) return;
      const key = e.key.toLowerCase();
      const run = (fn: () => void) => {
        e.preventDefault();
        e.stopPropagation();
        fn();
      };
      if (key === 'tab') return run(() => void step_tab(e.shiftKey ? -1 : 1));
      if (!e.shiftKey && key === 'w' && model.active !== null) return run(close_active);
      if (e.shiftKey && key === 't') return run(() => void reopen_closed());
    },
    true,
  );
}

// Sets up the strip, the keys, the new-tab clicks and the following of the view; once, at start.
// `show` shows the note view (through doc_area) in the main area.
export function install_tabs(show: () => void): void {
  show_doc = show;
  install_strip();
  install_new_tab_clicks();
  install_keys();
  bus.on('doc', follow_view);
  // The shown tab's unsaved mark follows the editor, checked a few times a second.
  window.setInterval(() => {
    const el = strip.querySelector('[aria-selected="true"]');
    if (el && !switching) el.classList.toggle('dirty', note_hooks.is_dirty());
  }, 400);
  bus.on('files', () => {
    // Names may have changed; dirty marks too, after a save.
    if (model.tabs.length) render();
  });
  window.addEventListener('beforeunload', (e) => {
    if (parked_unsaved()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
}

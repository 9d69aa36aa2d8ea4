// The open file's view: editor and preview for notes, viewers for other kinds, and its wiring.
import { page_store } from '../../core/page_state';
import { h, clear, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { on_settings_change } from '../../core/settings';
import { api, failure_text, type FileDetail } from '../../core/api';
import { NoteEditor } from './editor';
import { toggle_task } from '../markdown';
import { drop_and_paste } from './editor_drop';
import { base_name, extension_of, kind_of, parent_of, join_path } from '../../lib/file_kinds';
import { loose_vault_path } from '../../lib/vault_path';
import { bus, state, resolve_link } from '../../core/store';
import { hooks, type NoteHooks } from '../../core/hooks';
import { toast } from '../../ui/toast';
import { confirm_dialog } from '../../ui/modal';
import { menu_below } from '../../ui/menu';
import { ops } from '../files';
import { set_active } from '../files';
import { ai_menu_items } from '../assistant';
import { insert_template } from '../daily';
import { export_note_html, print_note } from './note_export';
import { open_history } from '../history';
import type { CurrentDoc } from '../../core/hooks';
import { optional } from '../../core/features';
import { viewer_pane, open_failed_pane } from './viewers';
import { count_text, count_text_in_slices, save_state } from './status_bar';
import { PreviewRenderer } from './preview';
import { build_properties_block, type PropertiesBlock } from './properties_block';
import { completion_names, follow_resolved, note_parts } from './link_targets';
import { record_open, record_replace, install_history } from '../../core/page_history';
import { session, is_text, stat_of, start_mode, type Mode, type OpenDoc } from './note_session';
import { autosave, flush, save, update_bar, set_problem } from './note_saving';
import { changed_elsewhere } from './note_changes';
import type { EditorState } from '@codemirror/state';

// The view's parts; made by build_document_view.
interface ViewParts {
  header: HTMLElement;
  body: HTMLElement;
  preview_pane: HTMLElement;
  preview: HTMLElement;
  st_path: HTMLElement;
  st_save: HTMLElement;
  st_count: HTMLElement;
  st_pos: HTMLElement;
  bar: HTMLElement;
  editor: NoteEditor;
  renderer: PreviewRenderer;
  properties: PropertiesBlock;
}
const ui = {} as ViewParts;

// Which side moves the other in the split view's scroll sync (or both, while revealing a line).
const scroll_sync = { from_editor: false, from_preview: false };

let count_seq = 0;
function update_counts(text: string): void {
  const my = ++count_seq;
  if (!session.doc || !is_text(session.doc.kind)) {
    ui.st_count.textContent = '';
    return;
  }
  // A long note is counted a slice per task, between keys.
  if (text.length > 100_000)
    count_text_in_slices(
      text,
      (label) => (ui.st_count.textContent = label),
      () => my !== count_seq,
    );
  else ui.st_count.textContent = count_text(text);
}

const update_counts_soon = debounce(() => update_counts(ui.editor.text()), 300);

function update_status(): void {
  const doc = session.doc;
  const title_el = ui.header.querySelector('.doc-title');
  title_el?.classList.toggle('dirty', !!doc?.dirty);
  document.title = doc ? `${doc.dirty ? '● ' : ''}${base_name(doc.path)} — ${t('app_name')}` : t('app_name');
  if (!doc || !is_text(doc.kind)) {
    ui.st_save.textContent = '';
    ui.st_save.className = 'st-save';
    return;
  }
  const { text, cls } = save_state(doc);
  ui.st_save.textContent = text;
  ui.st_save.className = `st-save ${cls}`;
  ui.st_save.title = text;
  const chip = ui.header.querySelector('.save-chip');
  if (chip) {
    chip.textContent = doc.saving ? t('saving') : doc.dirty ? t('unsaved') : t('saved');
    chip.className = `save-chip ${cls}`;
  }
}

const render_preview = () => ui.renderer.render();
const render_preview_soon = () => ui.renderer.render_soon();

// Links and tags inside rendered Markdown.
async function follow_link(el: HTMLElement): Promise<void> {
  if (el.dataset.tag) {
    hooks.show_tag(el.dataset.tag);
    return;
  }
  // The server's resolver first: the same file the links panel and rename take.
  if (session.doc && (await follow_resolved(el, session.doc.path, ui.preview))) return;
  const path = el.dataset.path ?? (el.dataset.target ? resolve_link(el.dataset.target) : null);
  if (path && state.files.some((f) => f.path === path)) {
    await hooks.open_file(path);
    if (el.dataset.heading && session.doc?.path === path) reveal_heading(el.dataset.heading);
    return;
  }
  const target = el.dataset.target ?? el.dataset.path;
  if (!target) return;
  const ok = await confirm_dialog(t('create_missing', { name: target }), { ok: t('create') });
  if (!ok) return;
  const rel = loose_vault_path(target);
  const file = extension_of(rel) === 'md' ? rel : `${rel}.md`;
  const folder = rel.includes('/') || !session.doc ? '' : parent_of(session.doc.path);
  await ops.create_note_at(join_path(folder, file), `# ${base_name(rel)}\n\n`);
}

// A new default view mode shows at once in the open note.
let last_default = start_mode;
on_settings_change((s) => {
  if (s.default_mode === last_default) return;
  last_default = s.default_mode;
  if (s.default_mode !== 'remember' && session.doc?.kind === 'markdown') set_mode(s.default_mode);
});

function set_mode(next: Mode): void {
  session.mode = next;
  page_store.setItem('notedesk.mode', next);
  apply_layout();
  if (next !== 'edit') render_preview();
  if (next !== 'preview') ui.editor.focus();
}

// Shows the properties block (the preview holds it) with a row for a new property.
function add_property(): void {
  const d = session.doc;
  if (d?.kind !== 'markdown' || d.detail?.truncated) return;
  if (session.mode === 'edit') set_mode('split');
  ui.properties.add(d.path, ui.editor.text());
}

export function cycle_mode(): void {
  if (session.doc?.kind === 'markdown')
    set_mode(session.mode === 'edit' ? 'split' : session.mode === 'split' ? 'preview' : 'edit');
}

function apply_layout(): void {
  ui.body.dataset.mode =
    session.doc?.kind === 'markdown' ? session.mode : session.doc && is_text(session.doc.kind) ? 'edit' : 'viewer';
  ui.header
    .querySelectorAll<HTMLButtonElement>('.seg-btn')
    .forEach((b) => b.classList.toggle('active', b.dataset.mode === session.mode));
}

function build_header(): void {
  clear(ui.header);
  if (!session.doc) return;
  const d = session.doc;
  const folder = parent_of(d.path);
  const crumbs = h(
    'div.crumbs',
    folder ? folder.split('/').flatMap((s) => [h('span.crumb', s), h('span.crumb-sep', '/')]) : null,
    h('span.doc-title', { title: d.path }, base_name(d.path)),
  );
  const right = h('div.doc-actions');
  if (is_text(d.kind)) right.append(h('span.save-chip'));
  if (d.kind === 'markdown') {
    const seg = (m: Mode, ic: string, label: string, key: string) =>
      h(
        'button.seg-btn',
        {
          type: 'button',
          dataset: { mode: m },
          title: `${label} (${key})`,
          'aria-label': label,
          onclick: () => set_mode(m),
        },
        icon(ic, 15),
        h('span.seg-label', label),
      );
    right.append(
      h(
        'div.segmented',
        { role: 'group' },
        seg('edit', 'edit', t('edit'), 'Ctrl+E'),
        seg('split', 'columns', t('split'), 'Ctrl+E'),
        seg('preview', 'eye', t('preview'), 'Ctrl+E'),
      ),
    );
  }
  if (is_text(d.kind)) {
    const ai_btn = h(
      'button.btn.btn-ghost.ai-btn',
      { type: 'button', title: t('ai_tools'), onclick: () => menu_below(ai_btn, ai_menu_items()) },
      icon('sparkles', 15),
      h('span', t('ai_tools')),
    );
    right.append(
      ai_btn,
      h(
        'button.icon-btn',
        { type: 'button', title: `${t('save')} (Ctrl+S)`, 'aria-label': t('save'), onclick: () => save() },
        icon('save', 17),
      ),
    );
  }
  const more = h(
    'button.icon-btn',
    {
      type: 'button',
      title: '…',
      'aria-label': 'more',
      onclick: () =>
        menu_below(more, [
          { label: t('rename'), icon: 'edit', shortcut: 'F2', run: () => ops.rename_entry(d.path, false) },
          { label: t('move_to'), icon: 'arrow_right', run: () => ops.choose_move_target(d.path) },
          { label: t('download'), icon: 'download', run: () => ops.download_file(d.path) },
          { label: t('history'), icon: 'list', run: () => open_history(d.path) },
          { label: t('copy_path'), icon: 'copy', run: () => navigator.clipboard?.writeText(d.path) },
          ...(d.kind === 'markdown' && !d.detail?.truncated
            ? [{ label: t('property_add'), icon: 'plus', run: () => add_property() }]
            : []),
          ...(d.kind === 'markdown'
            ? [
                {
                  label: t('export_html'),
                  icon: 'download',
                  run: () => void export_note_html(d.path, ui.editor.text()),
                },
                { label: t('print_note'), icon: 'printer', shortcut: 'Ctrl+Alt+P', run: () => void print_current() },
              ]
            : []),
          ...(is_text(d.kind) && !d.detail?.truncated
            ? [{ label: t('template_insert'), icon: 'template', shortcut: 'Alt+T', run: () => void insert_template() }]
            : []),
          'sep',
          { label: t('delete'), icon: 'trash', danger: true, run: () => ops.delete_entry(d.path, false) },
        ]),
    },
    icon('more', 17),
  );
  right.append(more);
  ui.header.append(crumbs, right);
  apply_layout();
  update_status();
}

function show_viewer(d: OpenDoc): void {
  ui.body.querySelector('.viewer-pane')?.remove();
  ui.body.append(viewer_pane(d.path, d.kind, d.detail?.content ?? ''));
}

function show_error(path: string, message: string): void {
  session.doc = null;
  clear(ui.header);
  ui.body.querySelector('.viewer-pane')?.remove();
  ui.body.dataset.mode = 'viewer';
  ui.body.append(open_failed_pane(path, message, () => open_file(path)));
  bus.emit('doc');
}

export async function open_file(path: string): Promise<void> {
  if (session.doc?.path === path && !session.doc.error) {
    show_document();
    return;
  }
  if (!(await flush())) return;
  const seq = ++session.open_seq;
  const kind = kind_of(path);
  let detail: FileDetail | null = null;
  show_document();
  let mtime_ns: string | null = null;
  let size: number | null = null;
  if (is_text(kind) || kind === 'office') {
    ui.body.classList.add('loading');
    try {
      // The time first: a change between the two reads then makes the first save refuse.
      if (is_text(kind)) {
        const st = await stat_of(path);
        mtime_ns = st?.mtime_ns ?? null;
        size = st?.size ?? null;
      }
      detail = await api.get(path);
    } catch (e) {
      if (seq !== session.open_seq) return;
      ui.body.classList.remove('loading');
      show_error(path, failure_text(e));
      set_active(path);
      return;
    }
    ui.body.classList.remove('loading');
    if (seq !== session.open_seq) return;
  }
  session.doc = {
    path,
    kind,
    detail,
    saved_text: detail?.content ?? '',
    dirty: false,
    saving: null,
    saved_at: null,
    error: null,
    mtime_ns,
    size,
    problem: null,
  };
  update_bar();
  record_open(path);
  ui.body.querySelector('.viewer-pane')?.remove();
  if (is_text(kind)) {
    ui.editor.set_text(session.doc.saved_text, kind === 'markdown', detail?.truncated === true);
    if (detail?.truncated) toast(t('truncated_read_only'), 'info');
    // Counting a long note's words can wait until it shows.
    if (session.doc.saved_text.length > 200_000) {
      ui.st_count.textContent = '';
      update_counts_soon();
    } else update_counts(session.doc.saved_text);
    if (kind === 'markdown') render_preview();
    ui.preview_pane.scrollTop = 0;
  } else {
    show_viewer(session.doc);
    // Counts and cursor belong to notes; clear what the previous note left.
    update_counts('');
    ui.st_pos.textContent = '';
  }
  ui.st_path.textContent = path;
  build_header();
  set_active(path);
  bus.emit('doc');
  if (is_text(kind) && session.mode !== 'preview') ui.editor.focus();
}

export function close_document(): void {
  autosave.cancel();
  session.doc = null;
  record_replace(null);
  clear(ui.header);
  ui.st_path.textContent = '';
  ui.st_count.textContent = '';
  ui.st_pos.textContent = '';
  update_status();
  update_bar();
  set_active(null);
  bus.emit('doc');
}

// A note set aside while another shows in its place: its whole session (unsaved text, undo,
// cursor, a pending problem with the disk) comes back as it was.
export interface NoteSnapshot {
  doc: OpenDoc;
  state: EditorState | null;
  editor_top: number;
  preview_top: number;
  mode: Mode; // each note keeps the view mode it had
}

// Takes the open note out of the view without saving or dropping anything; null when none is
// open. The caller keeps the snapshot and hands it to attach_note to show the note again.
export function detach_note(): NoteSnapshot | null {
  const doc = session.doc;
  // An opening under way would land in the next note's place.
  session.open_seq++;
  if (!doc) return null;
  autosave.cancel();
  const snap: NoteSnapshot = {
    doc,
    state: is_text(doc.kind) ? ui.editor.view.state : null,
    editor_top: ui.editor.view.scrollDOM.scrollTop,
    preview_top: ui.preview_pane.scrollTop,
    mode: session.mode,
  };
  session.doc = null;
  clear(ui.header);
  update_status();
  update_bar();
  return snap;
}

// Shows a detached note again, then checks it against the disk: a note changed elsewhere
// meanwhile reloads when it has no unsaved edits, else asks (as the change feed would have).
export async function attach_note(s: NoteSnapshot): Promise<void> {
  session.open_seq++;
  show_document();
  const d = s.doc;
  session.doc = d;
  session.mode = s.mode;
  ui.body.classList.remove('loading');
  ui.body.querySelector('.viewer-pane')?.remove();
  if (is_text(d.kind) && s.state) {
    ui.editor.view.setState(s.state);
    // A save that finished while the note was away could not update its mark.
    if (d.dirty && !d.saving) d.dirty = ui.editor.text() !== d.saved_text;
    update_counts_soon();
    const head = s.state.selection.main.head;
    const line = s.state.doc.lineAt(head);
    ui.st_pos.textContent = t('line_col', { line: line.number, col: head - line.from + 1 });
    if (d.kind === 'markdown') render_preview();
  } else {
    show_viewer(d);
    update_counts('');
    ui.st_pos.textContent = '';
  }
  record_open(d.path);
  ui.st_path.textContent = d.path;
  update_bar();
  build_header();
  set_active(d.path);
  bus.emit('doc');
  requestAnimationFrame(() => {
    if (session.doc !== d) return;
    ui.editor.view.scrollDOM.scrollTop = s.editor_top;
    ui.preview_pane.scrollTop = s.preview_top;
  });
  if (is_text(d.kind) && session.mode !== 'preview') ui.editor.focus();
  if (d.dirty && !d.problem) autosave();
  if (!is_text(d.kind) || d.mtime_ns === null || d.saving) return;
  const st = await stat_of(d.path);
  if (session.doc !== d || d.saving) return;
  if (!st) set_problem(d, { kind: 'deleted' });
  else if (st.mtime_ns !== d.mtime_ns || st.size !== d.size) await changed_elsewhere(d);
}

// A task box ticked in the preview changes the note's text, which then saves as any edit.
function tick(line: number): void {
  if (!session.doc || session.doc.kind !== 'markdown') return;
  const text = ui.editor.text();
  const next = toggle_task(text, line);
  if (next === null) return;
  const at = text.split('\n').slice(0, line).join('\n').length + (line > 0 ? 1 : 0);
  const end = text.indexOf('\n', at);
  const stop = end < 0 ? text.length : end;
  ui.editor.replace(at, stop, next.slice(at, stop));
  render_preview();
  save();
}

// Scrolls the open note to a heading, in the preview and in the editor.
function reveal_heading(heading: string): void {
  if (!session.doc || !is_text(session.doc.kind)) return;
  const want = heading.trim().toLowerCase();
  const el = [...ui.preview.querySelectorAll<HTMLElement>('h1, h2, h3, h4, h5, h6')].find(
    (x) => (x.textContent ?? '').trim().toLowerCase() === want,
  );
  el?.scrollIntoView({ block: 'start' });
  const text = ui.editor.text();
  const m = new RegExp(`^#{1,6}[ \\t]+${want.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}[ \\t]*#*[ \\t]*$`, 'im').exec(
    text,
  );
  if (m) ui.editor.reveal(m.index, m.index + m[0].length);
}

function reveal_line(line: number): void {
  if (!session.doc || !is_text(session.doc.kind)) return;
  ui.renderer.ensure_line(line);
  const target = [...ui.preview.querySelectorAll<HTMLElement>(`[data-line="${line}"]`)].find(
    (el) => /^H[1-6]$/.test(el.tagName) && !el.closest('.note-embed'),
  );
  // Both sides scroll to the heading itself; the proportional scroll sync stays out of it meanwhile.
  scroll_sync.from_preview = scroll_sync.from_editor = true;
  window.setTimeout(() => (scroll_sync.from_preview = scroll_sync.from_editor = false), 250);
  if (session.mode !== 'edit') target?.scrollIntoView({ block: 'start' });
  if (session.mode !== 'preview') ui.editor.reveal_line(line);
}

// Names offered after "[[": notes by their name without ".md", other files by their name.
function note_names(): string[] {
  const names = new Set<string>();
  for (const f of state.files) {
    const name = base_name(f.path);
    names.add(extension_of(name) === 'md' ? name.slice(0, -3) : name);
  }
  return [...names];
}

// Tags offered after "#": from the vault index when the server has one, kept for a while.
let tags_cache: { at: number; tags: string[] } | null = null;
async function known_tags(): Promise<string[]> {
  if (tags_cache && performance.now() - tags_cache.at < 30_000) return tags_cache.tags;
  const answer = await optional('tags', () => api.tags()).catch(() => null);
  const tags = answer
    ? answer.tags.map((x) => x.name)
    : (state.graph?.nodes ?? []).filter((n) => n.is_tag).map((n) => n.name);
  tags_cache = { at: performance.now(), tags };
  return tags;
}

// Finds a search hit in the open note: the snippet's text where it still stands, else the match alone.
function reveal_text(context: string, match: string): void {
  if (!session.doc || !is_text(session.doc.kind) || !match) return;
  const text = ui.editor.text();
  const ctx = context.replace(/^…|…$/g, '');
  let at = -1;
  const in_ctx = ctx.indexOf(match);
  const ctx_at = in_ctx >= 0 ? text.indexOf(ctx) : -1;
  if (ctx_at >= 0) at = ctx_at + in_ctx;
  if (at < 0) at = text.toLowerCase().indexOf(match.toLowerCase());
  if (at < 0) return;
  if (session.mode === 'preview') set_mode('split');
  ui.editor.reveal(at, at + match.length);
}

// What the AI tools and panels know about the open document.
function current_doc(): CurrentDoc | null {
  if (!session.doc) return null;
  const d = session.doc;
  return {
    path: d.path,
    kind: d.kind,
    name: base_name(d.path),
    text: () => (is_text(d.kind) ? ui.editor.text() : (d.detail?.content ?? '')),
    selection: () => (is_text(d.kind) ? ui.editor.selection() : { from: 0, to: 0, text: '' }),
    replace: (from: number, to: number, text: string) => ui.editor.replace(from, to, text),
    editable: is_text(d.kind) && !d.detail?.truncated,
  };
}

let show_document: () => void = () => {};

export function build_document_view(on_show: () => void): { root: HTMLElement; status: HTMLElement } {
  show_document = on_show;
  const root = h('section.doc', { 'aria-label': 'document' });
  ui.header = h('header.doc-header');
  ui.body = h('div.doc-body');
  const editor_pane = h('div.pane.editor-pane');
  ui.preview_pane = h('div.pane.preview-pane');
  ui.preview = h('article.markdown-body.preview', { 'data-testid': 'preview' });
  const properties = build_properties_block();
  ui.properties = properties;
  // The preview renders only while it shows: a long note's rendering would sit between keys.
  ui.renderer = new PreviewRenderer(
    ui.preview,
    () =>
      session.doc?.kind === 'markdown' && session.mode !== 'edit'
        ? { path: session.doc.path, text: ui.editor.text() }
        : null,
    properties,
  );
  ui.preview_pane.append(properties.el, ui.preview);
  const status_bar = h('footer.statusbar');
  ui.st_path = h('span.st-path');
  ui.st_save = h('span.st-save', { 'data-testid': 'save-state' });
  ui.st_count = h('span.st-count');
  ui.st_pos = h('span.st-pos');
  ui.bar = h('div.doc-bar', { role: 'alert', 'data-testid': 'doc-bar', hidden: true });
  session.view = {
    text: () => ui.editor.text(),
    bar: () => ui.bar,
    update_status,
    open_file,
    close_document,
  };
  status_bar.append(ui.st_path, h('span.st-spacer'), ui.st_count, ui.st_pos, ui.st_save);

  ui.editor = new NoteEditor(
    editor_pane,
    {
      on_change: (length, text) => {
        if (!session.doc) return;
        // Lengths differ on nearly every keystroke, which spares joining the text to compare.
        session.doc.dirty = length !== session.doc.saved_text.length || text() !== session.doc.saved_text;
        update_status();
        render_preview_soon();
        if (session.doc.dirty) autosave();
        update_counts_soon();
      },
      on_save: () => {
        save();
      },
      on_cursor: (line, col) => {
        ui.st_pos.textContent = session.doc && is_text(session.doc.kind) ? t('line_col', { line, col }) : '';
      },
      on_scroll: (f) => {
        if (session.mode === 'split' && !scroll_sync.from_preview) {
          scroll_sync.from_editor = true;
          ui.preview_pane.scrollTop = f * (ui.preview_pane.scrollHeight - ui.preview_pane.clientHeight);
          requestAnimationFrame(() => (scroll_sync.from_editor = false));
        }
      },
    },
    t('editor_placeholder'),
    { notes: note_names, tags: known_tags, link_names: completion_names, parts: note_parts },
    [
      drop_and_paste(() =>
        session.doc?.kind === 'markdown' || session.doc?.kind === 'text' ? session.doc.path : null,
      ),
    ],
  );

  ui.preview_pane.addEventListener('scroll', () => {
    if (session.mode !== 'split' || scroll_sync.from_editor) return;
    scroll_sync.from_preview = true;
    const max = ui.preview_pane.scrollHeight - ui.preview_pane.clientHeight;
    ui.editor.scroll_to_fraction(max > 0 ? ui.preview_pane.scrollTop / max : 0);
    requestAnimationFrame(() => (scroll_sync.from_preview = false));
  });
  ui.preview.addEventListener('click', (e) => {
    const box = (e.target as HTMLElement).closest<HTMLElement>('.task-box');
    if (box) {
      if (!box.closest('.note-embed')) tick(Number(box.dataset.line));
      return;
    }
    const a = (e.target as HTMLElement).closest('a') as HTMLElement | null;
    if (!a) return;
    // Footnote references and their way back: anchors inside the preview, not page addresses.
    const href = a.getAttribute('href') ?? '';
    if (href.length > 1 && href.startsWith('#') && !a.classList.contains('wikilink') && !a.classList.contains('tag')) {
      e.preventDefault();
      ui.preview
        .querySelector(`[id="${CSS.escape(decodeURIComponent(href.slice(1)))}"]`)
        ?.scrollIntoView({ block: 'center' });
      return;
    }
    if (a.classList.contains('wikilink') || a.classList.contains('tag') || a.classList.contains('internal')) {
      e.preventDefault();
      follow_link(a);
    }
  });
  ui.body.append(editor_pane, ui.preview_pane);
  root.append(ui.header, ui.bar, ui.body);
  ui.body.dataset.mode = 'viewer';
  install_history(open_file, () => session.doc?.path ?? null);
  // Closing the window with unsaved edits asks first.
  window.addEventListener('beforeunload', (e) => {
    if (session.doc?.dirty) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  bus.on('files', () => {
    if (session.doc?.kind === 'markdown') render_preview_soon();
  });
  return { root, status: status_bar };
}

// Prints the open Markdown note (Ctrl+Alt+P; Ctrl+P stays quick open).
export async function print_current(): Promise<void> {
  if (session.doc?.kind === 'markdown') await print_note(session.doc.path, ui.editor.text());
}

export function has_document(): boolean {
  return session.doc !== null;
}

// The hooks the open note offers the rest of the page (registered by the app).
export const note_hooks: NoteHooks = {
  open_file,
  current_path: () => session.doc?.path ?? null,
  current_doc,
  open_link: (target) => follow_link(h('a', { dataset: { target } })),
  reveal_text,
  reveal_line,
  place_cursor: (offset) => {
    if (session.doc && is_text(session.doc.kind)) ui.editor.place_cursor(offset);
  },
  path_moved: (old_path, new_path) => {
    if (!session.doc) return;
    if (session.doc.path === old_path || session.doc.path.startsWith(`${old_path}/`)) {
      session.doc.path = new_path + session.doc.path.slice(old_path.length);
      record_replace(session.doc.path);
      ui.st_path.textContent = session.doc.path;
      build_header();
      set_active(session.doc.path);
      bus.emit('doc');
    }
  },
  path_deleted: (path, is_folder) => {
    if (!session.doc) return;
    if (path === '' || session.doc.path === path || (is_folder && session.doc.path.startsWith(`${path}/`))) {
      session.doc.dirty = false;
      close_document();
    }
  },
  flush,
  is_dirty: () => !!session.doc?.dirty,
  reload_current: async () => {
    if (!session.doc) return;
    const path = session.doc.path;
    if (session.doc.dirty) return;
    session.doc = null;
    await open_file(path);
  },
};

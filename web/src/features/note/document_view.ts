// The open file: editor and preview for notes, viewers for other kinds, saving.
import { page_store } from '../../core/page_state';
import { h, clear, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { settings, on_settings_change } from '../../core/settings';
import { api, failure_text, ApiError, type FileDetail, type ChangeBatch } from '../../core/api';
import { NoteEditor } from './editor';
import { toggle_task } from '../markdown';
import { drop_and_paste } from './editor_drop';
import { base_name, extension_of, kind_of, parent_of, join_path, type FileKind } from '../../lib/file_kinds';
import { loose_vault_path } from '../../lib/vault_path';
import { bus, state, resolve_link, mark_graph_stale, load_files, load_me } from '../../core/store';
import { hooks, type NoteHooks } from '../../core/hooks';
import { toast } from '../../ui/toast';
import { confirm_dialog } from '../../ui/modal';
import { menu_below } from '../../ui/menu';
import { ops } from '../files';
import { set_active } from '../files';
import { ai_menu_items } from '../assistant';
import type { CurrentDoc } from '../../core/hooks';
import { optional } from '../../core/features';
import { render_doc_bar, type BarAction, type DocProblem } from './doc_bar';
import { compare_versions } from './compare_view';
import { viewer_pane, open_failed_pane } from './viewers';
import { count_text, save_state } from './status_bar';
import { PreviewRenderer } from './preview';
import { record_open, record_replace, install_history } from '../../core/page_history';

export type Mode = 'edit' | 'split' | 'preview';

interface OpenDoc {
  path: string;
  kind: FileKind;
  detail: FileDetail | null;
  saved_text: string;
  dirty: boolean;
  saving: Promise<boolean> | null;
  saved_at: Date | null;
  error: string | null;
  // The disk version the text is based on (null: the server cannot tell); saves send it along.
  mtime_ns: string | null;
  // Its size: two writes within one clock tick can share a time.
  size: number | null;
  problem: DocProblem | null;
}

// Signatures (path, mtime, size) of this page's own saves, so the change feed does not
// report them back as changes made elsewhere.
const own_saves = new Set<string>();
const signature = (path: string, mtime_ns: string, size: number) => `${path}\n${mtime_ns}\n${size}`;

async function stat_of(path: string) {
  return optional('stat', () => api.stat(path)).catch(() => null);
}

let doc: OpenDoc | null = null;
const start_mode = settings().default_mode;
let mode: Mode =
  start_mode !== 'remember'
    ? start_mode
    : (page_store.getItem('notedesk.mode') as Mode) || (window.innerWidth >= 1180 ? 'split' : 'edit');
let open_seq = 0;

// The view's parts; made by build_document_view.
let root: HTMLElement;
let header: HTMLElement;
let body: HTMLElement;
let preview_pane: HTMLElement;
let preview: HTMLElement;
let status_bar: HTMLElement;
let st_path: HTMLElement;
let st_save: HTMLElement;
let st_count: HTMLElement;
let st_pos: HTMLElement;
let bar: HTMLElement;
let editor: NoteEditor;
let syncing_from_editor = false;
let syncing_from_preview = false;

const is_text = (k: FileKind) => k === 'markdown' || k === 'text';

function update_counts(text: string): void {
  if (!doc || !is_text(doc.kind)) {
    st_count.textContent = '';
    return;
  }
  st_count.textContent = count_text(text);
}

const update_counts_soon = debounce(() => update_counts(editor.text()), 300);

function update_status(): void {
  const title_el = header.querySelector('.doc-title');
  title_el?.classList.toggle('dirty', !!doc?.dirty);
  document.title = doc ? `${doc.dirty ? '● ' : ''}${base_name(doc.path)} — ${t('app_name')}` : t('app_name');
  if (!doc || !is_text(doc.kind)) {
    st_save.textContent = '';
    st_save.className = 'st-save';
    return;
  }
  const { text, cls } = save_state(doc);
  st_save.textContent = text;
  st_save.className = `st-save ${cls}`;
  st_save.title = text;
  const chip = header.querySelector('.save-chip');
  if (chip) {
    chip.textContent = doc.saving ? t('saving') : doc.dirty ? t('unsaved') : t('saved');
    chip.className = `save-chip ${cls}`;
  }
}

// Autosave waits while a change on disk or a deletion is undecided.
const autosave = debounce(() => {
  if (doc?.dirty && !doc.saving && !paused(doc)) save();
}, 1500);

const paused = (d: OpenDoc) => d.problem?.kind === 'changed' || d.problem?.kind === 'deleted';

function update_bar(): void {
  const d = doc;
  if (!d || !d.problem) {
    render_doc_bar(bar, null, []);
    return;
  }
  const actions: BarAction[] =
    d.problem.kind === 'save_failed'
      ? [{ label: 'retry', primary: true, run: () => save() }]
      : d.problem.kind === 'changed'
        ? [
            { label: 'reload_disk', run: () => reload_from_disk(d) },
            { label: 'keep_mine', primary: true, run: () => keep_mine(d) },
            { label: 'compare', run: () => compare(d) },
          ]
        : [
            { label: 'save_again', primary: true, run: () => keep_mine(d) },
            { label: 'close', run: () => discard_and_close(d) },
          ];
  render_doc_bar(bar, d.problem, actions);
}

function set_problem(d: OpenDoc, problem: DocProblem | null): void {
  d.problem = problem;
  if (doc === d) {
    update_bar();
    update_status();
  }
}

async function reload_from_disk(d: OpenDoc): Promise<void> {
  if (doc !== d) return;
  d.dirty = false;
  doc = null;
  await open_file(d.path);
}

// The page's text wins: it is written over the disk's version, which the user has seen.
async function keep_mine(d: OpenDoc): Promise<void> {
  if (doc !== d) return;
  const st = d.problem?.kind === 'deleted' ? null : await stat_of(d.path);
  d.mtime_ns = st?.mtime_ns ?? null;
  d.size = st?.size ?? null;
  d.dirty = true;
  set_problem(d, null);
  await save();
}

async function compare(d: OpenDoc): Promise<void> {
  let disk: string;
  try {
    disk = (await api.get(d.path)).content;
  } catch (e) {
    toast(failure_text(e), 'error');
    return;
  }
  const choice = await compare_versions(base_name(d.path), disk, editor.text());
  if (choice === 'reload') await reload_from_disk(d);
  if (choice === 'keep') await keep_mine(d);
}

function discard_and_close(d: OpenDoc): void {
  if (doc !== d) return;
  d.dirty = false;
  close_document();
}

export async function save(): Promise<boolean> {
  // A cut text saved back would replace the whole file with its beginning.
  if (!doc || !is_text(doc.kind) || doc.detail?.truncated) return true;
  autosave.cancel();
  if (doc.saving) await doc.saving;
  if (!doc?.dirty) return true;
  if (paused(doc)) {
    update_bar();
    return false;
  }
  const current = doc;
  const text = editor.text();
  current.saving = (async () => {
    try {
      // No known version means no file seen there ("0"), e.g. saving again what was deleted elsewhere.
      const written = await api.save(current.path, text, current.mtime_ns ?? '0');
      current.saved_text = text;
      current.error = null;
      current.saved_at = new Date();
      // The answer names the file as written, so a write by another program right after it is not
      // taken for this one.
      if (written.mtime_ns !== undefined && written.size !== undefined) {
        current.mtime_ns = written.mtime_ns;
        current.size = written.size;
        own_saves.add(signature(current.path, written.mtime_ns, written.size));
      }
      set_problem(current, null);
      if (!state.files.some((f) => f.path === current.path)) {
        mark_graph_stale();
        load_files();
      }
      load_me();
      return true;
    } catch (e) {
      // Nothing is lost either way: the text stays in the editor, marked unsaved.
      if (e instanceof ApiError && e.status === 409) {
        current.error = null;
        set_problem(current, { kind: 'changed' });
      } else {
        current.error = failure_text(e);
        set_problem(current, { kind: 'save_failed', message: current.error });
      }
      return false;
    }
  })();
  update_status();
  const ok = await current.saving;
  current.saving = null;
  if (doc === current) {
    doc.dirty = editor.text() !== doc.saved_text;
    update_status();
    if (doc.dirty && ok) autosave();
    update_bar();
  }
  return ok;
}

async function flush(): Promise<boolean> {
  if (!doc?.dirty) return true;
  if (await save()) return true;
  return confirm_dialog(t('unsaved_leave', { name: base_name(doc.path) }), { ok: t('discard'), danger: true });
}

let renderer: PreviewRenderer;
const render_preview = () => renderer.render();
const render_preview_soon = () => renderer.render_soon();

// Links and tags inside rendered Markdown.
async function follow_link(el: HTMLElement): Promise<void> {
  if (el.dataset.tag) {
    hooks.show_tag(el.dataset.tag);
    return;
  }
  const path = el.dataset.path ?? (el.dataset.target ? resolve_link(el.dataset.target) : null);
  if (path && state.files.some((f) => f.path === path)) {
    await hooks.open_file(path);
    if (el.dataset.heading && doc?.path === path) reveal_heading(el.dataset.heading);
    return;
  }
  const target = el.dataset.target ?? el.dataset.path;
  if (!target) return;
  const ok = await confirm_dialog(t('create_missing', { name: target }), { ok: t('create') });
  if (!ok) return;
  const rel = loose_vault_path(target);
  const file = extension_of(rel) === 'md' ? rel : `${rel}.md`;
  const folder = rel.includes('/') || !doc ? '' : parent_of(doc.path);
  await ops.create_note_at(join_path(folder, file), `# ${base_name(rel)}\n\n`);
}

// A new default view mode shows at once in the open note.
let last_default = start_mode;
on_settings_change((s) => {
  if (s.default_mode === last_default) return;
  last_default = s.default_mode;
  if (s.default_mode !== 'remember' && doc?.kind === 'markdown') set_mode(s.default_mode);
});

function set_mode(next: Mode): void {
  mode = next;
  page_store.setItem('notedesk.mode', next);
  apply_layout();
  if (next !== 'edit') render_preview();
  if (next !== 'preview') editor.focus();
}

export function cycle_mode(): void {
  if (doc?.kind === 'markdown') set_mode(mode === 'edit' ? 'split' : mode === 'split' ? 'preview' : 'edit');
}

function apply_layout(): void {
  body.dataset.mode = doc?.kind === 'markdown' ? mode : doc && is_text(doc.kind) ? 'edit' : 'viewer';
  header
    .querySelectorAll<HTMLButtonElement>('.seg-btn')
    .forEach((b) => b.classList.toggle('active', b.dataset.mode === mode));
}

function build_header(): void {
  clear(header);
  if (!doc) return;
  const d = doc;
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
          { label: t('copy_path'), icon: 'copy', run: () => navigator.clipboard?.writeText(d.path) },
          'sep',
          { label: t('delete'), icon: 'trash', danger: true, run: () => ops.delete_entry(d.path, false) },
        ]),
    },
    icon('more', 17),
  );
  right.append(more);
  header.append(crumbs, right);
  apply_layout();
  update_status();
}

function show_viewer(d: OpenDoc): void {
  body.querySelector('.viewer-pane')?.remove();
  body.append(viewer_pane(d.path, d.kind, d.detail?.content ?? ''));
}

function show_error(path: string, message: string): void {
  doc = null;
  clear(header);
  body.querySelector('.viewer-pane')?.remove();
  body.dataset.mode = 'viewer';
  body.append(open_failed_pane(path, message, () => open_file(path)));
  bus.emit('doc');
}

export async function open_file(path: string): Promise<void> {
  if (doc?.path === path && !doc.error) {
    show_document();
    return;
  }
  if (!(await flush())) return;
  const seq = ++open_seq;
  const kind = kind_of(path);
  let detail: FileDetail | null = null;
  show_document();
  let mtime_ns: string | null = null;
  let size: number | null = null;
  if (is_text(kind) || kind === 'office') {
    body.classList.add('loading');
    try {
      // The time first: a change between the two reads then makes the first save refuse.
      if (is_text(kind)) {
        const st = await stat_of(path);
        mtime_ns = st?.mtime_ns ?? null;
        size = st?.size ?? null;
      }
      detail = await api.get(path);
    } catch (e) {
      if (seq !== open_seq) return;
      body.classList.remove('loading');
      show_error(path, failure_text(e));
      set_active(path);
      return;
    }
    body.classList.remove('loading');
    if (seq !== open_seq) return;
  }
  doc = {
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
  body.querySelector('.viewer-pane')?.remove();
  if (is_text(kind)) {
    editor.set_text(doc.saved_text, kind === 'markdown', detail?.truncated === true);
    if (detail?.truncated) toast(t('truncated_read_only'), 'info');
    update_counts(doc.saved_text);
    if (kind === 'markdown') render_preview();
    preview_pane.scrollTop = 0;
  } else {
    show_viewer(doc);
    // Counts and cursor belong to notes; clear what the previous note left.
    update_counts('');
    st_pos.textContent = '';
  }
  st_path.textContent = path;
  build_header();
  set_active(path);
  bus.emit('doc');
  if (is_text(kind) && mode !== 'preview') editor.focus();
}

export function close_document(): void {
  autosave.cancel();
  doc = null;
  record_replace(null);
  clear(header);
  st_path.textContent = '';
  st_count.textContent = '';
  st_pos.textContent = '';
  update_status();
  update_bar();
  set_active(null);
  bus.emit('doc');
}

// Changes on disk reported by the server's change feed, as they concern the open note.
export async function apply_changes(batch: ChangeBatch): Promise<void> {
  const d = doc;
  if (!d || !is_text(d.kind)) return;
  if (batch.reset) {
    // The feed lost track: compare the note's time with the disk's.
    const st = await stat_of(d.path);
    if (doc !== d) return;
    if (!st) set_problem(d, { kind: 'deleted' });
    else if (d.mtime_ns !== null && (st.mtime_ns !== d.mtime_ns || st.size !== d.size)) await changed_elsewhere(d);
    return;
  }
  for (const c of batch.changes) {
    if (doc !== d) return;
    const hits = c.path === d.path || (c.is_folder && d.path.startsWith(`${c.path}/`));
    const moved_away =
      c.kind === 'renamed' && c.from !== undefined && (c.from === d.path || d.path.startsWith(`${c.from}/`));
    if (moved_away) {
      // Renamed elsewhere: follow it to its new place.
      hooks.path_moved(c.from!, c.path);
      if (!c.is_folder) {
        d.mtime_ns = c.mtime_ns;
        d.size = c.size;
      }
      set_problem(d, d.problem?.kind === 'deleted' ? null : d.problem);
      continue;
    }
    if (!hits) continue;
    if (c.kind === 'deleted') {
      set_problem(d, { kind: 'deleted' });
    } else if (!c.is_folder) {
      if (d.saving) await d.saving;
      const seen = c.mtime_ns === d.mtime_ns && c.size === d.size;
      if (own_saves.delete(signature(c.path, c.mtime_ns, c.size)) || seen) continue;
      await changed_elsewhere(d);
    }
  }
}

// Without unsaved edits the note reloads; with them the user chooses, autosave paused till then.
async function changed_elsewhere(d: OpenDoc): Promise<void> {
  if (doc !== d) return;
  if (!d.dirty && !d.saving) {
    await reload_from_disk(d);
    return;
  }
  autosave.cancel();
  if (d.problem?.kind !== 'changed') set_problem(d, { kind: 'changed' });
}

// A task box ticked in the preview changes the note's text, which then saves as any edit.
function tick(line: number): void {
  if (!doc || doc.kind !== 'markdown') return;
  const text = editor.text();
  const next = toggle_task(text, line);
  if (next === null) return;
  const at = text.split('\n').slice(0, line).join('\n').length + (line > 0 ? 1 : 0);
  const end = text.indexOf('\n', at);
  const stop = end < 0 ? text.length : end;
  editor.replace(at, stop, next.slice(at, stop));
  render_preview();
  save();
}

// Scrolls the open note to a heading, in the preview and in the editor.
function reveal_heading(heading: string): void {
  if (!doc || !is_text(doc.kind)) return;
  const want = heading.trim().toLowerCase();
  const el = [...preview.querySelectorAll<HTMLElement>('h1, h2, h3, h4, h5, h6')].find(
    (x) => (x.textContent ?? '').trim().toLowerCase() === want,
  );
  el?.scrollIntoView({ block: 'start' });
  const text = editor.text();
  const m = new RegExp(`^#{1,6}[ \\t]+${want.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}[ \\t]*#*[ \\t]*$`, 'im').exec(
    text,
  );
  if (m) editor.reveal(m.index, m.index + m[0].length);
}

function reveal_line(line: number): void {
  if (!doc || !is_text(doc.kind)) return;
  const target = [...preview.querySelectorAll<HTMLElement>(`[data-line="${line}"]`)].find(
    (el) => /^H[1-6]$/.test(el.tagName) && !el.closest('.note-embed'),
  );
  // Both sides scroll to the heading itself; the proportional scroll sync stays out of it meanwhile.
  syncing_from_preview = syncing_from_editor = true;
  window.setTimeout(() => (syncing_from_preview = syncing_from_editor = false), 250);
  if (mode !== 'edit') target?.scrollIntoView({ block: 'start' });
  if (mode !== 'preview') editor.reveal_line(line);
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
  if (!doc || !is_text(doc.kind) || !match) return;
  const text = editor.text();
  const ctx = context.replace(/^…|…$/g, '');
  let at = -1;
  const in_ctx = ctx.indexOf(match);
  const ctx_at = in_ctx >= 0 ? text.indexOf(ctx) : -1;
  if (ctx_at >= 0) at = ctx_at + in_ctx;
  if (at < 0) at = text.toLowerCase().indexOf(match.toLowerCase());
  if (at < 0) return;
  if (mode === 'preview') set_mode('split');
  editor.reveal(at, at + match.length);
}

// What the AI tools and panels know about the open document.
function current_doc(): CurrentDoc | null {
  if (!doc) return null;
  const d = doc;
  return {
    path: d.path,
    kind: d.kind,
    name: base_name(d.path),
    text: () => (is_text(d.kind) ? editor.text() : (d.detail?.content ?? '')),
    selection: () => (is_text(d.kind) ? editor.selection() : { from: 0, to: 0, text: '' }),
    replace: (from: number, to: number, text: string) => editor.replace(from, to, text),
    editable: is_text(d.kind) && !d.detail?.truncated,
  };
}

let show_document: () => void = () => {};

export function build_document_view(on_show: () => void): { root: HTMLElement; status: HTMLElement } {
  show_document = on_show;
  root = h('section.doc', { 'aria-label': 'document' });
  header = h('header.doc-header');
  body = h('div.doc-body');
  const editor_pane = h('div.pane.editor-pane');
  preview_pane = h('div.pane.preview-pane');
  preview = h('article.markdown-body.preview', { 'data-testid': 'preview' });
  renderer = new PreviewRenderer(preview, () =>
    doc?.kind === 'markdown' ? { path: doc.path, text: editor.text() } : null,
  );
  preview_pane.append(preview);
  status_bar = h('footer.statusbar');
  st_path = h('span.st-path');
  st_save = h('span.st-save', { 'data-testid': 'save-state' });
  st_count = h('span.st-count');
  st_pos = h('span.st-pos');
  bar = h('div.doc-bar', { role: 'alert', 'data-testid': 'doc-bar', hidden: true });
  status_bar.append(st_path, h('span.st-spacer'), st_count, st_pos, st_save);

  editor = new NoteEditor(
    editor_pane,
    {
      on_change: (length, text) => {
        if (!doc) return;
        // Lengths differ on nearly every keystroke, which spares joining the text to compare.
        doc.dirty = length !== doc.saved_text.length || text() !== doc.saved_text;
        update_status();
        render_preview_soon();
        if (doc.dirty) autosave();
        update_counts_soon();
      },
      on_save: () => {
        save();
      },
      on_cursor: (line, col) => {
        st_pos.textContent = doc && is_text(doc.kind) ? t('line_col', { line, col }) : '';
      },
      on_scroll: (f) => {
        if (mode === 'split' && !syncing_from_preview) {
          syncing_from_editor = true;
          preview_pane.scrollTop = f * (preview_pane.scrollHeight - preview_pane.clientHeight);
          requestAnimationFrame(() => (syncing_from_editor = false));
        }
      },
    },
    t('editor_placeholder'),
    { notes: note_names, tags: known_tags },
    [drop_and_paste(() => (doc?.kind === 'markdown' || doc?.kind === 'text' ? doc.path : null))],
  );

  preview_pane.addEventListener('scroll', () => {
    if (mode !== 'split' || syncing_from_editor) return;
    syncing_from_preview = true;
    const max = preview_pane.scrollHeight - preview_pane.clientHeight;
    editor.scroll_to_fraction(max > 0 ? preview_pane.scrollTop / max : 0);
    requestAnimationFrame(() => (syncing_from_preview = false));
  });
  preview.addEventListener('click', (e) => {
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
      preview
        .querySelector(`[id="${CSS.escape(decodeURIComponent(href.slice(1)))}"]`)
        ?.scrollIntoView({ block: 'center' });
      return;
    }
    if (a.classList.contains('wikilink') || a.classList.contains('tag') || a.classList.contains('internal')) {
      e.preventDefault();
      follow_link(a);
    }
  });
  body.append(editor_pane, preview_pane);
  root.append(header, bar, body);
  body.dataset.mode = 'viewer';
  install_history(open_file, () => doc?.path ?? null);
  // Closing the window with unsaved edits asks first.
  window.addEventListener('beforeunload', (e) => {
    if (doc?.dirty) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  bus.on('files', () => {
    if (doc?.kind === 'markdown') render_preview_soon();
  });
  return { root, status: status_bar };
}

export function has_document(): boolean {
  return doc !== null;
}

// The hooks the open note offers the rest of the page (registered by the app).
export const note_hooks: NoteHooks = {
  open_file,
  current_path: () => doc?.path ?? null,
  current_doc,
  open_link: (target) => follow_link(h('a', { dataset: { target } })),
  reveal_text,
  reveal_line,
  place_cursor: (offset) => {
    if (doc && is_text(doc.kind)) editor.place_cursor(offset);
  },
  path_moved: (old_path, new_path) => {
    if (!doc) return;
    if (doc.path === old_path || doc.path.startsWith(`${old_path}/`)) {
      doc.path = new_path + doc.path.slice(old_path.length);
      record_replace(doc.path);
      st_path.textContent = doc.path;
      build_header();
      set_active(doc.path);
      bus.emit('doc');
    }
  },
  path_deleted: (path, is_folder) => {
    if (!doc) return;
    if (path === '' || doc.path === path || (is_folder && doc.path.startsWith(`${path}/`))) {
      doc.dirty = false;
      close_document();
    }
  },
  flush,
  is_dirty: () => !!doc?.dirty,
  reload_current: async () => {
    if (!doc) return;
    const path = doc.path;
    if (doc.dirty) return;
    doc = null;
    await open_file(path);
  },
};

// File and folder operations offered by the tree, the menus and the shortcuts.
import { browse_for_vault, remember_vault } from './vault_chooser';
import {
  api,
  upload,
  export_zip_archive,
  failure_text,
  ApiError,
  type LinkUpdate,
  type LinkChange,
} from '../../core/api';
import { supports } from '../../core/features';
import { t } from '../../core/i18n';
import { toast, progress_toast } from '../../ui/toast';
import { confirm_dialog, prompt_dialog, open_modal, button } from '../../ui/modal';
import { h, format_bytes } from '../../ui/dom';
import { base_name, extension_of, join_path, parent_of } from '../../lib/file_kinds';
import { checked_vault_path } from '../../lib/vault_path';
import {
  bus,
  state,
  load_files,
  mark_graph_stale,
  load_me,
  file_exists,
  folder_exists,
  refresh_all,
} from '../../core/store';
import { hooks } from '../../core/hooks';
import { delete_note } from '../history';

function report(e: unknown): void {
  const msg = failure_text(e);
  toast(e instanceof ApiError && e.missing_endpoint ? t('unavailable', { msg }) : msg, 'error');
}

async function after_change(): Promise<void> {
  mark_graph_stale();
  await load_files();
  load_me();
}

export async function create_note(folder = ''): Promise<void> {
  const untitled = join_path(folder, `${t('untitled')}.md`);
  const suggested = file_exists(untitled) ? base_name(free_name(untitled, file_exists)).slice(0, -3) : t('untitled');
  const name = await prompt_dialog(t('new_note'), {
    label: t('note_name'),
    hint: t('note_name_hint'),
    value: suggested,
    ok: t('create'),
  });
  if (name === null) return;
  const rel = checked_vault_path(name);
  if (!rel) {
    toast(t('invalid_name'), 'error');
    return;
  }
  const path = join_path(folder, extension_of(rel) ? rel : `${rel}.md`);
  if (file_exists(path)) {
    toast(t('exists_already', { path }), 'error');
    return;
  }
  await create_note_at(path, `# ${base_name(path).replace(/\.md$/i, '')}\n\n`);
}

export async function create_note_at(path: string, content: string): Promise<boolean> {
  if (!(await hooks.flush())) return false;
  try {
    await api.save(path, content);
  } catch (e) {
    report(e);
    return false;
  }
  await after_change();
  await hooks.open_file(path);
  // Writing starts below the heading the new note was given.
  if (hooks.current_path() === path) hooks.place_cursor(content.length);
  return true;
}

export async function create_folder(parent = ''): Promise<void> {
  const name = await prompt_dialog(t('new_folder'), { label: t('folder_name'), ok: t('create') });
  if (name === null) return;
  const rel = checked_vault_path(name);
  if (!rel) {
    toast(t('invalid_name'), 'error');
    return;
  }
  const path = join_path(parent, rel);
  try {
    await api.create_folder(path);
    toast(t('created', { path }), 'success');
  } catch (e) {
    report(e);
  }
  await after_change();
}

// Asks before a rename or move lands on an existing entry: a file may replace a file; a folder
// or anything onto a folder cannot, as the server refuses it.
async function may_replace(target: string, is_folder: boolean): Promise<boolean> {
  if (folder_exists(target) || (is_folder && file_exists(target))) {
    toast(t('exists_already', { path: target }), 'error');
    return false;
  }
  if (!file_exists(target)) return true;
  return confirm_dialog(t('replace_existing', { path: target }), { ok: t('replace'), danger: true });
}

// With the vault index, links to what moves can follow it: the user sees how many first.
// Returns the link option to send, or null when the user cancelled.
async function link_choice(
  run: (links: LinkUpdate) => Promise<{ updated?: LinkChange[] }>,
): Promise<LinkUpdate | null | undefined> {
  if (!(await supports('links', () => api.links('')))) return undefined;
  let updated: LinkChange[];
  try {
    updated = (await run({ update_links: true, dry_run: true })).updated ?? [];
  } catch {
    return undefined;
  }
  if (!updated.length) return undefined;
  const total = updated.reduce((n, u) => n + u.links, 0);
  return new Promise((resolve) => {
    let answer: LinkUpdate | null = null;
    const m = open_modal(t('update_links_title'), { cls: 'modal-small' });
    const box = h('input', { type: 'checkbox', checked: true });
    m.body.append(
      h('p.confirm-text', t('update_links_q', { links: total, notes: updated.length })),
      h(
        'ul.link-updates',
        updated.slice(0, 50).map((u) => h('li', h('span', u.path), h('span.count', String(u.links)))),
      ),
      h('label.check-row', box, h('span', t('update_links_do'))),
    );
    const ok = button(t('ok'), 'primary', () => {
      answer = { update_links: box.checked };
      m.close();
    });
    m.footer.append(button(t('cancel'), 'secondary', m.close), ok);
    m.closed.then(() => resolve(answer));
    ok.focus();
  });
}

function report_links(updated: LinkChange[] | undefined): void {
  if (!updated?.length) return;
  toast(t('links_updated', { links: updated.reduce((n, u) => n + u.links, 0), notes: updated.length }), 'success');
}

export async function rename_entry(path: string, is_folder: boolean): Promise<void> {
  const name = await prompt_dialog(t('rename'), {
    label: t('new_name'),
    value: base_name(path),
    ok: t('rename'),
    select_stem: !is_folder,
  });
  if (name === null || name === base_name(path)) return;
  const rel = checked_vault_path(name);
  if (!rel || rel.includes('/')) {
    toast(t('invalid_name'), 'error');
    return;
  }
  const target = join_path(parent_of(path), rel);
  if (!(await may_replace(target, is_folder))) return;
  if (!(await hooks.flush())) return;
  const links = await link_choice((l) => api.rename(path, target, l));
  if (links === null) return;
  try {
    const res = await api.rename(path, target, links);
    if (is_folder) hooks.folder_moved(path, target);
    hooks.path_moved(path, target);
    toast(t('renamed', { name: rel }), 'success');
    report_links(res.updated);
  } catch (e) {
    report(e);
  }
  await after_change();
}

export async function move_entry(path: string, folder: string): Promise<void> {
  if (parent_of(path) === folder || path === folder || folder.startsWith(`${path}/`)) return;
  const target = join_path(folder, base_name(path));
  if (!(await may_replace(target, folder_exists(path)))) return;
  if (!(await hooks.flush())) return;
  const links = await link_choice((l) => api.move(path, folder, l));
  if (links === null) return;
  try {
    const res = await api.move(path, folder, links);
    if (folder_exists(path)) hooks.folder_moved(path, res.path || target);
    hooks.path_moved(path, res.path || target);
    hooks.reveal_in_tree(res.path || target);
    toast(t('moved', { path: res.path || target }), 'success');
    report_links(res.updated);
  } catch (e) {
    report(e);
  }
  await after_change();
}

export async function choose_move_target(path: string): Promise<void> {
  const m = open_modal(t('move_to'), { cls: 'modal-small' });
  const select = h(
    'select.input',
    { 'aria-label': t('target_folder') },
    h('option', { value: '' }, t('vault_root')),
    state.folders
      .filter((f) => f.path !== path && !f.path.startsWith(`${path}/`))
      .map((f) => h('option', { value: f.path, selected: f.path === parent_of(path) }, f.path)),
  );
  m.body.append(h('label.field', h('span.field-label', t('target_folder')), select));
  m.footer.append(
    button(t('cancel'), 'secondary', m.close),
    button(t('ok'), 'primary', () => {
      m.close();
      move_entry(path, select.value);
    }),
  );
  select.focus();
}

export async function delete_entry(path: string, is_folder: boolean): Promise<void> {
  const name = base_name(path);
  const question = t(is_folder ? 'confirm_delete_folder' : 'confirm_delete_file', { name });
  const ok = await confirm_dialog(`${question} ${await delete_note(path, is_folder)}`, {
    ok: t('delete'),
    danger: true,
    title: t('delete'),
  });
  if (!ok) return;
  try {
    if (is_folder) await api.delete_folder(path);
    else await api.delete_file(path);
    hooks.path_deleted(path, is_folder);
    toast(t('deleted', { name }), 'success');
  } catch (e) {
    report(e);
  }
  await after_change();
}

export function read_base64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error);
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.readAsDataURL(file);
  });
}

// A name beside `path` that nothing has yet: "name (2).ext", "name (3).ext", …
export function free_name(path: string, taken: (p: string) => boolean): string {
  const folder = parent_of(path);
  const name = base_name(path);
  const ext = extension_of(name);
  const stem = ext ? name.slice(0, -(ext.length + 1)) : name;
  for (let n = 2; ; n++) {
    const candidate = join_path(folder, ext ? `${stem} (${n}).${ext}` : `${stem} (${n})`);
    if (!taken(candidate)) return candidate;
  }
}

// An upload onto an existing name: replace it, keep both under a free name, or skip it.
function ask_upload_conflict(name: string): Promise<'replace' | 'keep_both' | null> {
  return new Promise((resolve) => {
    let answer: 'replace' | 'keep_both' | null = null;
    const m = open_modal(t('upload'), { cls: 'modal-small' });
    m.body.append(h('p.confirm-text', t('upload_exists', { name })));
    const pick = (a: 'replace' | 'keep_both') => () => {
      answer = a;
      m.close();
    };
    const keep = button(t('keep_both'), 'primary', pick('keep_both'));
    m.footer.append(button(t('cancel'), 'secondary', m.close), button(t('replace'), 'danger', pick('replace')), keep);
    m.closed.then(() => resolve(answer));
    keep.focus();
  });
}

export async function upload_files(files: File[], folder = ''): Promise<void> {
  if (!files.length) return;
  const bar = progress_toast(t('uploading', { name: files[0].name }));
  let done = 0;
  const total = files.reduce((s, f) => s + f.size, 0) || 1;
  let sent = 0;
  for (const file of files) {
    bar.set(sent / total, t('uploading', { name: file.name }));
    try {
      let target = join_path(folder, file.name);
      if (file_exists(target) || folder_exists(target)) {
        const choice = folder_exists(target) ? 'keep_both' : await ask_upload_conflict(file.name);
        if (choice === null) {
          sent += file.size;
          continue;
        }
        if (choice === 'keep_both') target = free_name(target, (p) => file_exists(p) || folder_exists(p));
      }
      const data = await read_base64(file);
      await upload(target, data, (f) => bar.set((sent + f * file.size) / total));
      done++;
    } catch (e) {
      toast(t('upload_failed', { name: file.name, msg: failure_text(e) }), 'error');
    }
    sent += file.size;
  }
  bar.done();
  if (done) toast(t('uploaded', { count: done }), 'success');
  await after_change();
}

export function pick_and_upload(folder = ''): void {
  const input = h('input', { type: 'file', multiple: true, style: 'display:none' });
  input.addEventListener('change', () => {
    upload_files(Array.from(input.files ?? []), folder);
    input.remove();
  });
  document.body.append(input);
  input.click();
}

let exporting = false;

// True while an archive is being prepared or received; the export controls show it.
export function export_running(): boolean {
  return exporting;
}

// The server packs the whole vault before the first byte arrives, which takes seconds for a
// large one: the status line counts the time meanwhile, then the bytes received.
export async function export_zip(): Promise<void> {
  if (exporting) return;
  exporting = true;
  bus.emit('export');
  const bar = progress_toast(t('exporting_for', { s: 0 }), 'zip');
  bar.busy(true);
  const started = performance.now();
  let got: { received: number; total: number | null } | null = null;
  const seconds = () => Math.floor((performance.now() - started) / 1000);
  const show = () => {
    if (!got) return bar.set(0, t('exporting_for', { s: seconds() }));
    const received = format_bytes(got.received);
    bar.set(
      got.total ? got.received / got.total : 0,
      got.total
        ? t('export_received', { got: received, total: format_bytes(got.total), s: seconds() })
        : t('export_received_open', { got: received, s: seconds() }),
    );
  };
  const ticker = window.setInterval(show, 250);
  try {
    const { blob, name } = await export_zip_archive((received, total) => {
      if (!got) bar.busy(total === null);
      got = { received, total };
      show();
    });
    const url = URL.createObjectURL(blob);
    const a = h('a', { href: url, download: name });
    document.body.append(a);
    a.click();
    a.remove();
    window.setTimeout(() => URL.revokeObjectURL(url), 10000);
    toast(t('exported', { name }), 'success');
  } catch (e) {
    report(e);
  } finally {
    window.clearInterval(ticker);
    bar.done();
    exporting = false;
    bus.emit('export');
  }
}

export function download_file(path: string): void {
  const a = h('a', { href: api.download_url(path), download: base_name(path) });
  document.body.append(a);
  a.click();
  a.remove();
}

export async function choose_vault(): Promise<void> {
  const dir = await browse_for_vault(state.vault_dir);
  if (dir === null || dir === state.vault_dir) return;
  if (!(await hooks.flush())) return;
  try {
    const res = await api.set_vault(dir);
    remember_vault(res.vault_dir);
    hooks.path_deleted('', true);
    toast(t('vault_changed', { path: res.vault_dir }), 'success');
  } catch (e) {
    report(e);
  }
  await refresh_all();
}

export { report };

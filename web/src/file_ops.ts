// File and folder operations offered by the tree, the menus and the shortcuts.
import { api, upload, export_zip_archive, error_text, ApiError } from './api';
import { t } from './i18n';
import { toast, progress_toast } from './toast';
import { confirm_dialog, prompt_dialog, open_modal, button } from './modal';
import { h } from './dom';
import { base_name, extension_of, join_path, parent_of } from './file_kinds';
import { state, load_files, mark_graph_stale, load_me, file_exists, folder_exists, refresh_all } from './store';
import { nav } from './nav';

function clean_rel(text: string): string | null {
  const p = text
    .trim()
    .replace(/\\/g, '/')
    .replace(/^\/+|\/+$/g, '')
    .replace(/\/{2,}/g, '/');
  if (!p || p.split('/').some((s) => s === '..' || s === '.' || !s.trim())) return null;
  return p;
}

function report(e: unknown): void {
  const msg = error_text(e);
  toast(e instanceof ApiError && e.missing_endpoint ? t('unavailable', { msg }) : msg, 'error');
}

async function after_change(): Promise<void> {
  mark_graph_stale();
  await load_files();
  load_me();
}

export async function create_note(folder = ''): Promise<void> {
  const name = await prompt_dialog(t('new_note'), {
    label: t('note_name'),
    hint: t('note_name_hint'),
    value: t('untitled'),
    ok: t('create'),
  });
  if (name === null) return;
  const rel = clean_rel(name);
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
  if (!(await nav.flush())) return false;
  try {
    await api.save(path, content);
  } catch (e) {
    report(e);
    return false;
  }
  await after_change();
  await nav.open_file(path);
  return true;
}

export async function create_folder(parent = ''): Promise<void> {
  const name = await prompt_dialog(t('new_folder'), { label: t('folder_name'), ok: t('create') });
  if (name === null) return;
  const rel = clean_rel(name);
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

export async function rename_entry(path: string, is_folder: boolean): Promise<void> {
  const name = await prompt_dialog(t('rename'), {
    label: t('new_name'),
    value: base_name(path),
    ok: t('rename'),
    select_stem: !is_folder,
  });
  if (name === null || name === base_name(path)) return;
  const rel = clean_rel(name);
  if (!rel || rel.includes('/')) {
    toast(t('invalid_name'), 'error');
    return;
  }
  const target = join_path(parent_of(path), rel);
  if (file_exists(target) || folder_exists(target)) {
    toast(t('exists_already', { path: target }), 'error');
    return;
  }
  if (!(await nav.flush())) return;
  try {
    await api.rename(path, target);
    nav.path_moved(path, target);
    toast(t('renamed', { name: rel }), 'success');
  } catch (e) {
    report(e);
  }
  await after_change();
}

export async function move_entry(path: string, folder: string): Promise<void> {
  if (parent_of(path) === folder || path === folder || folder.startsWith(`${path}/`)) return;
  const target = join_path(folder, base_name(path));
  if (file_exists(target) || folder_exists(target)) {
    const ok = await confirm_dialog(t('exists_already', { path: target }), { ok: t('ok'), danger: true });
    if (!ok) return;
  }
  if (!(await nav.flush())) return;
  try {
    const res = await api.move(path, folder);
    nav.path_moved(path, res.path || target);
    toast(t('moved', { path: res.path || target }), 'success');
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
  const ok = await confirm_dialog(t(is_folder ? 'confirm_delete_folder' : 'confirm_delete_file', { name }), {
    ok: t('delete'),
    danger: true,
    title: t('delete'),
  });
  if (!ok) return;
  try {
    if (is_folder) await api.delete_folder(path);
    else await api.delete_file(path);
    nav.path_deleted(path, is_folder);
    toast(t('deleted', { name }), 'success');
  } catch (e) {
    report(e);
  }
  await after_change();
}

function read_base64(file: File): Promise<string> {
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

export async function upload_files(files: File[], folder = ''): Promise<void> {
  if (!files.length) return;
  const bar = progress_toast(t('uploading', { name: files[0].name }));
  let done = 0;
  const total = files.reduce((s, f) => s + f.size, 0) || 1;
  let sent = 0;
  for (const file of files) {
    bar.set(sent / total, t('uploading', { name: file.name }));
    try {
      const data = await read_base64(file);
      await upload(join_path(folder, file.name), data, (f) => bar.set((sent + f * file.size) / total));
      done++;
    } catch (e) {
      toast(t('upload_failed', { name: file.name, msg: error_text(e) }), 'error');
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

export async function export_zip(): Promise<void> {
  const bar = progress_toast(t('exporting'));
  bar.set(0.3);
  try {
    const { blob, name } = await export_zip_archive();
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
    bar.done();
  }
}

export function download_file(path: string): void {
  const a = h('a', { href: api.download_url(path), download: base_name(path) });
  document.body.append(a);
  a.click();
  a.remove();
}

export async function choose_vault(): Promise<void> {
  const dir = await prompt_dialog(t('choose_vault'), { label: t('vault_folder'), value: state.vault_dir, ok: t('ok') });
  if (dir === null || !dir.trim() || dir.trim() === state.vault_dir) return;
  if (!(await nav.flush())) return;
  try {
    const res = await api.set_vault(dir.trim());
    nav.path_deleted('', true);
    toast(t('vault_changed', { path: res.vault_dir }), 'success');
  } catch (e) {
    report(e);
  }
  await refresh_all();
}

export { report };

// Files pasted or dropped into a note: saved in the attachment folder under a free name, and
// linked from the note ("![[name]]" for images, "[[name]]" for other files).
import { upload, failure_text } from '../../core/api';
import { t } from '../../core/i18n';
import { toast, progress_toast } from '../../ui/toast';
import { prompt_dialog } from '../../ui/modal';
import { base_name, extension_of, join_path, kind_of } from '../../lib/file_kinds';
import { file_exists, folder_exists, load_files, mark_graph_stale, resolve_link } from '../../core/store';
import { free_name, read_base64 } from './file_ops';
import { settings, update_settings } from '../../core/settings';
import { attachment_dir as dir_under } from '../../lib/vault_path';

// The vault folder that takes a note's attachments: the setting, read relative to the note's
// folder when it starts with "./"; "/" is the vault's top level.
export function attachment_dir(note_path: string): string {
  return dir_under(settings().attachment_folder, note_path);
}

// The text that links a vault file from a note: the plain name where it resolves to this file,
// else the vault path; notes without ".md", images as embeds.
export function link_text(path: string): string {
  const name = base_name(path);
  const is_note = extension_of(name) === 'md';
  const short = is_note ? name.slice(0, -3) : name;
  const target = resolve_link(short) === path ? short : is_note ? path.slice(0, -3) : path;
  return `${kind_of(path) === 'image' ? '!' : ''}[[${target}]]`;
}

const MIME_EXT: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
};

// A pasted image has no name of its own ("image.png"): it is named after the moment instead.
export function pasted_name(file: File, now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}${p(now.getMonth() + 1)}${p(now.getDate())}${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}`;
  const ext = MIME_EXT[file.type] ?? (extension_of(file.name) || 'png');
  return `Pasted image ${stamp}.${ext}`;
}

// Uploads files next to a note; answers the link texts of those that were saved, in order.
export async function attach_files(files: { file: File; name: string }[], note_path: string): Promise<string[]> {
  const folder = attachment_dir(note_path);
  const links: string[] = [];
  const bar = progress_toast(t('attaching', { name: files[0]?.name ?? '' }));
  const taken = (p: string) => file_exists(p) || folder_exists(p);
  const used = new Set<string>();
  for (const { file, name } of files) {
    let target = join_path(folder, name.replace(/[\\/]/g, '_'));
    if (taken(target) || used.has(target)) target = free_name(target, (p) => taken(p) || used.has(p));
    used.add(target);
    bar.set(0, t('attaching', { name: base_name(target) }));
    try {
      await upload(target, await read_base64(file), (f) => bar.set(f));
      links.push(target);
    } catch (e) {
      toast(t('attach_failed', { name: base_name(target), msg: failure_text(e) }), 'error');
    }
  }
  bar.done();
  if (links.length) {
    mark_graph_stale();
    await load_files();
  }
  return links.map(link_text);
}

export async function choose_attachment_folder(): Promise<void> {
  const value = await prompt_dialog(t('attachment_folder'), {
    label: t('attachment_folder'),
    hint: t('attachment_folder_hint'),
    value: settings().attachment_folder,
    ok: t('save'),
  });
  if (value !== null) update_settings({ attachment_folder: value });
}

// Vault-relative paths as the user or the assistant types them, cleaned one way everywhere.
import { join_path, parent_of } from './file_kinds';

// `text` made vault-relative without judging it: blanks around it trimmed, backslashes as
// slashes, leading slashes dropped (the form the server gives an action's or a source's path).
export function loose_vault_path(text: unknown): string {
  return String(text ?? '')
    .trim()
    .replace(/\\/g, '/')
    .replace(/^\/+/, '');
}

// A typed path checked: loose_vault_path, trailing slashes dropped and runs of slashes joined;
// null when nothing is left or a segment is ".", ".." or blank.
export function checked_vault_path(text: string): string | null {
  const p = loose_vault_path(text)
    .replace(/\/+$/, '')
    .replace(/\/{2,}/g, '/');
  if (!p || p.split('/').some((s) => s === '..' || s === '.' || !s.trim())) return null;
  return p;
}

export const DEFAULT_ATTACHMENT_FOLDER = 'attachments';

// The attachment-folder setting as it is kept: trimmed, backslashes as slashes, never empty
// ("/" is the vault's top level; "./x" is x in the note's own folder).
export function attachment_setting(text: string | null | undefined): string {
  if (text === null || text === undefined) return DEFAULT_ATTACHMENT_FOLDER;
  return text.trim().replace(/\\/g, '/') || '/';
}

// The vault folder that takes a note's attachments under the setting; segments "." and ".." and
// empty ones are dropped, so the answer never leaves the vault.
export function attachment_dir(setting: string, note_path: string): string {
  const s = attachment_setting(setting);
  const beside_note = s === '.' || s.startsWith('./');
  const rest = beside_note ? s.slice(1) : s;
  const parts = rest.split('/').filter((p) => p && p !== '.' && p !== '..');
  const base = beside_note ? parent_of(note_path) : '';
  return parts.length ? join_path(base, parts.join('/')) : base;
}

// A path with a segment that starts with "." lies in (or is) a dot-folder.
export function in_dot_folder(path: string): boolean {
  return path.split('/').some((s) => s.startsWith('.'));
}

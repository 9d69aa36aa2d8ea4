// The user's preferences for writing: where pasted and dropped files go, the side columns' widths.
// Kept with the page's other settings under "notedesk." keys.

import { page_store } from './page_state';

const ATTACHMENT_KEY = 'notedesk.attachment_folder';
export const DEFAULT_ATTACHMENT_FOLDER = 'attachments';

// The folder for pasted and dropped files: vault-relative, or relative to the note's own folder
// when it starts with "./". Never empty: the vault's top level is written as "/".
export function attachment_folder(): string {
  return page_store.getItem(ATTACHMENT_KEY) ?? DEFAULT_ATTACHMENT_FOLDER;
}

export function set_attachment_folder(folder: string): void {
  page_store.setItem(ATTACHMENT_KEY, folder.trim() || '/');
}

export type PaneSide = 'side' | 'panel';

// A remembered column width in pixels; null when the user never dragged it.
export function pane_width(which: PaneSide): number | null {
  const n = Number(page_store.getItem(`notedesk.${which}_w`));
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function set_pane_width(which: PaneSide, px: number | null): void {
  if (px === null) page_store.removeItem(`notedesk.${which}_w`);
  else page_store.setItem(`notedesk.${which}_w`, String(Math.round(px)));
}

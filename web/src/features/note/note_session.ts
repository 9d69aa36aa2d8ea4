// The open note's state, shared by the view, saving and the change feed's handling.
import { api, type FileDetail } from '../../core/api';
import { optional } from '../../core/features';
import { page_store } from '../../core/page_state';
import { settings } from '../../core/settings';
import type { FileKind } from '../../lib/file_kinds';
import type { DocProblem } from './doc_bar';

export type Mode = 'edit' | 'split' | 'preview';

export interface OpenDoc {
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

// What saving and the change feed ask of the view that shows the note.
export interface NoteView {
  // The editor's text now.
  text(): string;
  // The element the warning bar is drawn in.
  bar(): HTMLElement;
  // Shows the save state in the title, the header and the status bar.
  update_status(): void;
  open_file(path: string): Promise<void>;
  close_document(): void;
}

// The default view mode when the page loaded.
export const start_mode = settings().default_mode;

export class NoteSession {
  // The open file; null when none is open (or its opening failed).
  doc: OpenDoc | null = null;
  // Counts openings, so a slow one that another overtook drops its answer.
  open_seq = 0;
  // How a note shows: editor, editor beside preview, or preview.
  mode: Mode =
    start_mode !== 'remember'
      ? start_mode
      : (page_store.getItem('notedesk.mode') as Mode) || (window.innerWidth >= 1180 ? 'split' : 'edit');
  // The view showing the note; set once when it is built, before any note can open.
  view!: NoteView;
}

export const session = new NoteSession();

// Notes and plain text open in the editor; other kinds in viewers.
export const is_text = (k: FileKind) => k === 'markdown' || k === 'text';

// The file's disk version, or null when the server cannot tell or the file is gone.
export async function stat_of(path: string) {
  return optional('stat', () => api.stat(path)).catch(() => null);
}

// Hooks through which modules reach the open document and the views without importing them.
import type { FileKind } from '../lib/file_kinds';

// What the assistant's tools and the panels may know of the open document.
export interface CurrentDoc {
  path: string;
  kind: FileKind;
  name: string;
  editable: boolean;
  text: () => string;
  selection: () => { from: number; to: number; text: string };
  replace: (from: number, to: number, text: string) => void;
}

export const nav = {
  open_file: async (_path: string): Promise<void> => {},
  current_path: (): string | null => null,
  current_doc: (): CurrentDoc | null => null,
  // Opens what a wiki-link target names, or offers to create the missing note.
  open_link: async (_target: string): Promise<void> => {},
  // Selects `match` in the open note where `context` (a search snippet) stands, and scrolls to it.
  reveal_text: (_context: string, _match: string): void => {},
  // Scrolls the open note to a line of its text (a heading's), in the editor and the preview.
  reveal_line: (_line: number): void => {},
  // Puts the editor's cursor at an offset of the open note's text.
  place_cursor: (_offset: number): void => {},
  // A file or folder moved from old_path to new_path; the open document follows it.
  path_moved: (_old_path: string, _new_path: string): void => {},
  path_deleted: (_path: string, _is_folder: boolean): void => {},
  // Saves pending edits; false when they could not be saved and the user kept them.
  flush: async (): Promise<boolean> => true,
  // Opens the tree's folders on the way to a path so its row shows.
  reveal_in_tree: (_path: string): void => {},
  // A folder moved: the tree keeps it (and its subfolders) open or closed as before.
  folder_moved: (_old_path: string, _new_path: string): void => {},
  show_graph: (): void => {},
  show_tag: (_tag: string): void => {},
  toggle_ai: (_force?: boolean): void => {},
  is_dirty: (): boolean => false,
  reload_current: async (): Promise<void> => {},
};

// The one way modules reach the open note, the views and the tree's tag filter without importing
// the features that own them. The app registers every hook once at start; a hook used before
// that throws, so a missing wire-up fails loudly instead of doing nothing.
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

// Hooks the open note provides.
export interface NoteHooks {
  open_file(path: string): Promise<void>;
  current_path(): string | null;
  current_doc(): CurrentDoc | null;
  // Opens what a wiki-link target names, or offers to create the missing note.
  open_link(target: string): Promise<void>;
  // Selects `match` in the open note where `context` (a search snippet) stands, and scrolls to it.
  reveal_text(context: string, match: string): void;
  // Scrolls the open note to a line of its text (a heading's), in the editor and the preview.
  reveal_line(line: number): void;
  // Puts the editor's cursor at an offset of the open note's text.
  place_cursor(offset: number): void;
  // A file or folder moved from old_path to new_path; the open document follows it.
  path_moved(old_path: string, new_path: string): void;
  path_deleted(path: string, is_folder: boolean): void;
  // Saves pending edits; false when they could not be saved and the user kept them.
  flush(): Promise<boolean>;
  is_dirty(): boolean;
  reload_current(): Promise<void>;
}

// Hooks the file tree provides.
export interface TreeHooks {
  // Opens the tree's folders on the way to a path so its row shows.
  reveal_in_tree(path: string): void;
  // A folder moved: the tree keeps it (and its subfolders) open or closed as before.
  folder_moved(old_path: string, new_path: string): void;
}

// Hooks the shell provides.
export interface ViewHooks {
  show_graph(): void;
  // Shows the sidebar, then filters the tree by the tag.
  show_tag(tag: string): void;
  toggle_ai(force?: boolean): void;
  // Opens a note in a tab of its own (the one that has it, else a new one).
  open_in_tab(path: string): Promise<void>;
  // Opens a note beside the shown one (two panes).
  open_beside(path: string): Promise<void>;
}

export type AppHooks = NoteHooks & TreeHooks & ViewHooks;

let registered: AppHooks | null = null;

// Sets every hook; throws on a second call (the hooks have one owner: the app's start).
export function register_hooks(all: AppHooks): void {
  if (registered) throw new Error('the app hooks are registered twice');
  registered = all;
}

// The hooks; reading one before register_hooks throws.
export const hooks: AppHooks = new Proxy({} as AppHooks, {
  get(_target, name) {
    if (!registered) throw new Error(`hook "${String(name)}" used before the app registered its hooks`);
    return registered[name as keyof AppHooks];
  },
});

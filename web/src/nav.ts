// Hooks through which modules reach the open document and the views without importing them.
export const nav = {
  open_file: async (_path: string): Promise<void> => {},
  current_path: (): string | null => null,
  // A file or folder moved from old_path to new_path; the open document follows it.
  path_moved: (_old_path: string, _new_path: string): void => {},
  path_deleted: (_path: string, _is_folder: boolean): void => {},
  // Saves pending edits; false when they could not be saved and the user kept them.
  flush: async (): Promise<boolean> => true,
  show_graph: (): void => {},
  show_tag: (_tag: string): void => {},
  toggle_ai: (_force?: boolean): void => {},
  is_dirty: (): boolean => false,
  reload_current: async (): Promise<void> => {},
};

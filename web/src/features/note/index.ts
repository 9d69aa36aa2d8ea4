// The open note as the rest of the page sees it: the document view, its hooks and the outline.
export { build_document_view, note_hooks, open_file, cycle_mode, has_document, print_current } from './document_view';
export { detach_note, attach_note, close_document, type NoteSnapshot } from './document_view';
export { save } from './note_saving';
export { apply_changes } from './note_changes';
export { build_outline_pane } from './outline_pane';

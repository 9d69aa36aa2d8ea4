// Dropping and pasting into the editor: a file dragged from the tree becomes a link to it;
// files from outside (and pasted images) are saved as attachments and linked where they fell.
import { EditorView, ViewPlugin } from '@codemirror/view';
import type { Extension } from '@codemirror/state';
import { DRAG_TYPE } from '../../lib/drag';
import { attach_files, link_text, pasted_name } from '../files';
import { folder_exists } from '../../core/store';

// The note the editor shows; null when no note is open.
export function drop_and_paste(note_path: () => string | null): Extension {
  function insert_at(view: EditorView, at: number, text: string): void {
    const pos = Math.min(at, view.state.doc.length);
    view.dispatch({ changes: { from: pos, insert: text }, selection: { anchor: pos + text.length } });
    view.focus();
  }

  async function attach(view: EditorView, at: number, files: { file: File; name: string }[]): Promise<void> {
    const note = note_path();
    if (!note || !files.length) return;
    const before = view.state.doc;
    const links = await attach_files(files, note);
    if (!links.length || note_path() !== note) return;
    // Edits made while the upload ran may have shifted the drop point; the links then go at the cursor.
    insert_at(view, view.state.doc === before ? at : view.state.selection.main.head, links.join('\n'));
  }

  const writable = (view: EditorView) => !view.state.readOnly && note_path() !== null;

  function dragover(e: DragEvent, view: EditorView): boolean {
    const types = e.dataTransfer?.types ?? [];
    if (!writable(view) || (!types.includes(DRAG_TYPE) && !types.includes('Files'))) return false;
    e.preventDefault();
    // The tree offers its rows for moving; a drop here only links them.
    e.dataTransfer!.dropEffect = types.includes('Files') ? 'copy' : 'move';
    return false;
  }

  function drop(e: DragEvent, view: EditorView): boolean {
    const dt = e.dataTransfer;
    if (!dt || !writable(view)) return false;
    // Beside the text (margins, gutter, below the last line) the nearest position counts.
    const at = view.posAtCoords({ x: e.clientX, y: e.clientY }, false);
    const dragged = dt.getData(DRAG_TYPE);
    if (dragged) {
      e.preventDefault();
      e.stopPropagation();
      // A folder has no link of its own.
      if (!folder_exists(dragged)) insert_at(view, at, link_text(dragged));
      return true;
    }
    if (!dt.files.length) return false;
    e.preventDefault();
    e.stopPropagation();
    void attach(
      view,
      at,
      Array.from(dt.files).map((file) => ({ file, name: file.name })),
    );
    return true;
  }

  // The handlers below sit on the text itself; drops on the editor's margins land on the outer
  // element, and would otherwise reach the page's own drop (an upload to the vault's top level).
  const margins = ViewPlugin.define((view) => {
    const over = (e: DragEvent) => dragover(e, view);
    const dropped = (e: DragEvent) => drop(e, view);
    view.dom.addEventListener('dragover', over);
    view.dom.addEventListener('drop', dropped);
    return {
      destroy() {
        view.dom.removeEventListener('dragover', over);
        view.dom.removeEventListener('drop', dropped);
      },
    };
  });

  const handlers = EditorView.domEventHandlers({
    dragover,
    drop,
    paste(e, view) {
      const cb = e.clipboardData;
      if (!cb || !writable(view)) return false;
      // Text wins: spreadsheets and browsers put a picture of copied text beside the text itself.
      if (cb.getData('text/plain')) return false;
      const files = Array.from(cb.files).filter((f) => f.type.startsWith('image/'));
      if (!files.length) return false;
      e.preventDefault();
      const at = view.state.selection.main.head;
      void attach(
        view,
        at,
        files.map((file) => ({ file, name: pasted_name(file) })),
      );
      return true;
    },
  });
  return [handlers, margins];
}

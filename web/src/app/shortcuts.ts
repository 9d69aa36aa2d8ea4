// The page's keyboard shortcuts; the editor handles its own Ctrl+S and Ctrl+F.
import { hooks } from '../core/hooks';
import { parent_of } from '../lib/file_kinds';
import { focus_filter, open_quick, ops } from '../features/files';
import { cycle_mode, save, print_current } from '../features/note';
import { open_search, content_search_missing } from '../features/search';
import { focus_chat } from '../features/assistant';
import { open_shortcuts } from '../features/settings';
import { open_daily, insert_template, can_insert_template } from '../features/daily';

// What the shortcuts do that only the shell can.
export interface ShellActions {
  toggle_sidebar(force?: boolean): void;
  toggle_panel(tab?: 'ai' | 'links', force?: boolean): void;
  toggle_graph(): void;
}

// Listens for the shortcuts on the whole page; none fires while a dialog is open.
export function install_shortcuts(actions: ShellActions): void {
  const app = document.getElementById('app')!;
  document.addEventListener('keydown', (e) => {
    const mod = e.ctrlKey || e.metaKey;
    if (document.querySelector('.modal-backdrop')) return;
    const key = e.key.toLowerCase();
    const run = (fn: () => void) => {
      e.preventDefault();
      fn();
    };
    if (mod && !e.shiftKey && key === 's')
      return run(() => {
        save();
      });
    // New note beside the open one; Alt+N too, since a browser window may keep Ctrl+N for itself.
    if ((mod && !e.shiftKey && !e.altKey && key === 'n') || (e.altKey && !mod && !e.shiftKey && e.code === 'KeyN'))
      return run(() => ops.create_note(parent_of(hooks.current_path() ?? '')));
    if (mod && e.altKey && !e.shiftKey && e.code === 'KeyP') return run(() => void print_current());
    if (mod && !e.shiftKey && (key === 'p' || key === 'o')) return run(open_quick);
    if (mod && e.shiftKey && key === 'e')
      return run(() => {
        actions.toggle_sidebar(true);
        focus_filter();
      });
    if (mod && !e.shiftKey && key === 'e') return run(cycle_mode);
    if (mod && !e.shiftKey && key === 'j')
      return run(() => {
        actions.toggle_panel('ai');
        if (!app.classList.contains('no-panel')) focus_chat();
      });
    if (mod && !e.shiftKey && key === 'b') return run(() => actions.toggle_sidebar());
    if (mod && key === '/') return run(open_shortcuts);
    // Daily notes: Alt+D today, Alt+PageUp / Alt+PageDown the day before and after; Alt+T a template.
    if (e.altKey && !mod && !e.shiftKey) {
      if (e.code === 'KeyD') return run(() => void open_daily());
      if (e.key === 'PageUp') return run(() => void open_daily(-1));
      if (e.key === 'PageDown') return run(() => void open_daily(1));
      if (e.code === 'KeyT' && can_insert_template()) return run(() => void insert_template());
    }
    if (e.key === 'F2' && hooks.current_path()) return run(() => ops.rename_entry(hooks.current_path()!, false));
  });

  // Caught before the editor, whose own keys would take them too: Ctrl+G toggles the graph (the
  // editor's "find next"), Ctrl+Shift+F searches every note (the editor reads it as Ctrl+F, its
  // find-and-replace panel).
  document.addEventListener(
    'keydown',
    (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      const graph = !e.shiftKey && key === 'g';
      const search = e.shiftKey && key === 'f';
      if (!(graph || search) || document.querySelector('.modal-backdrop')) return;
      e.preventDefault();
      e.stopPropagation();
      if (graph) actions.toggle_graph();
      // Without content search on the server, the name filter stands in, as before.
      else if (content_search_missing()) {
        actions.toggle_sidebar(true);
        focus_filter();
      } else open_search();
    },
    true,
  );
}

// Left column: workspace summary, file actions, name filter and the file tree.
import { remember_vault } from './vault_chooser';
import { page_store } from '../../core/page_state';
import { h, clear, format_bytes, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { on_settings_change } from '../../core/settings';
import { t } from '../../core/i18n';
import { bus, state, load_files, load_me, ensure_graph, mark_graph_stale } from '../../core/store';
import { icon_for, parent_of } from '../../lib/file_kinds';
import { hooks, type TreeHooks } from '../../core/hooks';
import * as ops from './file_ops';
import { open_recently_deleted } from '../history';
import type { FileEntry } from '../../core/api';
import { build_tree, ExpandedFolders } from './tree_model';
import { FileTree, accept_drop } from './file_tree';

const expanded = new ExpandedFolders(page_store);
let show_dot = page_store.getItem('notedesk.show_dot') === '1';
let tag_filter: string | null = null;
let active_path: string | null = null;
let tree_host: HTMLElement;
let card_host: HTMLElement;
let tree: FileTree;
// The tree is built again only when the file list changed.
let tree_source: readonly FileEntry[] | null = null;

function render_tag_list(out: HTMLElement): void {
  const tag = tag_filter!;
  const notes = (state.graph?.nodes ?? []).filter((n) => n.is_file && n.tags?.includes(tag));
  out.append(
    h(
      'div.tag-filter-head',
      icon('hash', 14),
      h('span', t('tag_notes', { tag })),
      h('button.link-btn', { type: 'button', onclick: () => show_tag(null) }, t('clear_filter')),
    ),
  );
  if (!notes.length) out.append(h('div.tree-empty-small', t('tag_none')));
  for (const n of notes) {
    out.append(
      h(
        'div',
        {
          class: `tree-row is-file ${n.path === active_path ? 'active' : ''}`,
          style: '--depth:0',
          dataset: { path: n.path, kind: 'file' },
          onclick: () => hooks.open_file(n.path),
          title: n.path,
        },
        h('span.tree-chevron-gap'),
        icon(icon_for(n.name), 16, 'tree-icon'),
        h('span.tree-name', n.name),
        h('span.tree-hint', parent_of(n.path)),
      ),
    );
  }
}

export function render_tree(): void {
  if (!tree_host) return;
  if (tag_filter) {
    tree_host.replaceChildren();
    render_tag_list(tree_host);
    return;
  }
  if (state.list_error) {
    tree_host.replaceChildren(
      h(
        'div.tree-empty',
        icon('alert', 28),
        h('p', state.list_error),
        h('button.btn.btn-secondary', { type: 'button', onclick: () => load_files() }, t('retry')),
      ),
    );
    return;
  }
  if (!state.files_loaded) {
    tree_host.replaceChildren(h('div.tree-empty-small', t('loading')));
    return;
  }
  if (tree_source !== state.files) {
    tree_source = state.files;
    expanded.load(state.vault_dir);
    if (state.vault_dir) remember_vault(state.vault_dir);
    tree.set_root(build_tree(state.files, state.folders, show_dot));
    if (active_path) tree.set_active(active_path);
  }
  if (!tree.row_count) {
    tree_host.replaceChildren(
      tree.filter_text
        ? h('div.tree-empty-small', t('no_match'))
        : h(
            'div.tree-empty',
            icon('note', 30),
            h('p.tree-empty-title', t('empty_vault')),
            h('p', t('empty_vault_hint')),
            h(
              'button.btn.btn-primary',
              { type: 'button', onclick: () => ops.create_note() },
              icon('file_plus', 15),
              t('new_note'),
            ),
          ),
    );
    return;
  }
  if (tree.list.parentElement !== tree_host) tree_host.replaceChildren(tree.list);
  tree.update();
}

// The settings dialog changes the same choice.
on_settings_change((s) => {
  if (s.show_dot_folders !== show_dot) set_show_dot(s.show_dot_folders);
});

function set_show_dot(next: boolean): void {
  show_dot = next;
  page_store.setItem('notedesk.show_dot', next ? '1' : '0');
  tree_source = null;
  render_tree();
}

// The last segment of a folder path, ignoring a trailing slash.
function folder_name(p: string): string {
  return (
    p
      .replace(/[\\/]+$/, '')
      .split(/[\\/]/)
      .pop() ?? ''
  );
}

// Long vault paths keep their end, which names the folder.
function short_path(p: string): string {
  return p.length > 28 ? `…${p.slice(-27)}` : p;
}

function render_card(): void {
  clear(card_host);
  const me = state.me;
  // The card names the vault by its folder. The server's user name is the sync account once one is
  // saved, which names no vault.
  const name = folder_name(state.vault_dir) || t('local_workspace');
  const used = me?.user.used_bytes ?? state.usage_bytes;
  card_host.append(
    h(
      'div.ws-top',
      h('div.ws-avatar', name.slice(0, 1).toUpperCase()),
      h(
        'div.ws-id',
        h('div.ws-name', { title: name }, name),
        h('div.ws-path', { title: state.vault_dir }, short_path(state.vault_dir) || '—'),
      ),
      h(
        'button.icon-btn',
        {
          type: 'button',
          title: t('choose_vault'),
          'aria-label': t('choose_vault'),
          onclick: () => ops.choose_vault(),
        },
        icon('vault', 16),
      ),
    ),
    // The server's quota is a fixed figure, not a real limit: only the size is shown.
    h('div.ws-usage', { title: `${used} B` }, h('div.ws-usage-text', t('vault_size', { used: format_bytes(used) }))),
  );
  if (state.left_out > 0)
    card_host.append(h('div.ws-left-out', { 'data-testid': 'left-out' }, t('names_left_out', { n: state.left_out })));
}

export function show_tag(tag: string | null): void {
  tag_filter = tag;
  if (tag) ensure_graph();
  render_tree();
}

export function set_active(path: string | null): void {
  active_path = path;
  if (tree) tree.set_active(path);
  if (tag_filter) render_tree();
}

// Moves the keyboard into the tree.
export function focus_tree(): void {
  tree?.focus();
}

export function focus_filter(): void {
  (document.querySelector('.filter-input') as HTMLInputElement | null)?.focus();
}

// The hooks the tree offers the rest of the page (registered by the app).
export const tree_hooks: TreeHooks = {
  folder_moved: (old_path, new_path) => expanded.moved(old_path, new_path),
  reveal_in_tree: (path) => {
    if (tree && expanded.reveal(path)) tree.update();
  },
};

export function build_sidebar(): HTMLElement {
  card_host = h('div.ws-card');
  tree_host = h('div.tree', { 'data-testid': 'file-tree' });
  accept_drop(tree_host, '');
  tree = new FileTree(tree_host, expanded);
  const input = h('input.filter-input', {
    type: 'search',
    placeholder: t('filter_files'),
    'aria-label': t('filter_files'),
    spellcheck: false,
  });
  const apply = debounce(() => {
    tree.set_filter(input.value.trim().toLowerCase());
    render_tree();
  }, 80);
  input.addEventListener('input', apply);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      input.value = '';
      tree.set_filter('');
      render_tree();
      input.blur();
    }
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      tree.focus();
    }
    if (e.key === 'Enter') {
      const first = tree.first_file();
      if (first) hooks.open_file(first);
    }
  });
  const tool = (name: string, label: string, run: () => void) =>
    h('button.icon-btn', { type: 'button', title: label, 'aria-label': label, onclick: run }, icon(name, 17));
  // Busy while the archive is prepared and received; a second click would pack it again.
  const export_btn = tool('zip', t('export_zip'), () => ops.export_zip());
  export_btn.dataset.testid = 'export-zip';
  bus.on('export', () => {
    const busy = ops.export_running();
    export_btn.classList.toggle('busy', busy);
    export_btn.disabled = busy;
    export_btn.setAttribute('aria-busy', String(busy));
    export_btn.title = busy ? t('exporting') : t('export_zip');
  });
  const side = h(
    'aside.sidebar',
    { 'aria-label': t('files') },
    card_host,
    h(
      'div.side-toolbar',
      h('span.side-title', t('files')),
      h(
        'div.side-tools',
        tool('file_plus', t('new_note'), () => ops.create_note()),
        tool('folder_plus', t('new_folder'), () => ops.create_folder()),
        tool('upload', t('upload'), () => ops.pick_and_upload()),
        export_btn,
        tool('trash', t('recently_deleted'), () => open_recently_deleted(() => load_files())),
        tool('eye', t('show_dot_folders'), () => set_show_dot(!show_dot)),
        tool('refresh', t('refresh'), () => {
          mark_graph_stale();
          load_files();
          load_me();
        }),
      ),
    ),
    h('div.filter-box', icon('search', 15), input),
    tree_host,
  );
  bus.on('files', render_tree);
  bus.on('me', render_card);
  bus.on('files', render_card);
  bus.on('graph', () => {
    if (tag_filter) render_tree();
  });
  render_card();
  render_tree();
  return side;
}

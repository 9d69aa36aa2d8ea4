// Left column: workspace summary, file actions, name filter and the file tree.
import { h, clear, format_bytes, debounce } from './dom';
import { icon } from './icons';
import { t } from './i18n';
import { bus, state, load_files, load_me, load_graph } from './store';
import { base_name, icon_for, parent_of, extension_of } from './file_kinds';
import { nav } from './nav';
import { show_menu, type MenuItem } from './menu';
import * as ops from './file_ops';
import type { FileEntry } from './api';

interface TreeNode {
  name: string;
  path: string;
  is_folder: boolean;
  children: TreeNode[];
  file?: FileEntry;
}

const DRAG_TYPE = 'application/x-notedesk-path';
const collapsed = new Set<string>(JSON.parse(localStorage.getItem('notedesk.collapsed') ?? '[]'));
const save_collapsed = () => localStorage.setItem('notedesk.collapsed', JSON.stringify([...collapsed]));
const collator = new Intl.Collator(['zh-CN', 'en'], { numeric: true, sensitivity: 'base' });

let filter_text = '';
let tag_filter: string | null = null;
let active_path: string | null = null;
let tree_host: HTMLElement;
let card_host: HTMLElement;

function build_tree(): TreeNode {
  const root: TreeNode = { name: '', path: '', is_folder: true, children: [] };
  const folders = new Map<string, TreeNode>([['', root]]);
  const folder_node = (path: string): TreeNode => {
    let node = folders.get(path);
    if (node) return node;
    node = { name: base_name(path), path, is_folder: true, children: [] };
    folders.set(path, node);
    folder_node(parent_of(path)).children.push(node);
    return node;
  };
  for (const f of state.folders) folder_node(f.path);
  for (const f of state.files)
    folder_node(parent_of(f.path)).children.push({
      name: f.name || base_name(f.path),
      path: f.path,
      is_folder: false,
      children: [],
      file: f,
    });
  const sort = (n: TreeNode) => {
    n.children.sort((a, b) => (a.is_folder === b.is_folder ? collator.compare(a.name, b.name) : a.is_folder ? -1 : 1));
    n.children.forEach(sort);
  };
  sort(root);
  return root;
}

// Keeps the nodes that match the filter, with the folders that lead to them.
function filter_tree(node: TreeNode, q: string): TreeNode | null {
  if (!node.is_folder) return node.name.toLowerCase().includes(q) ? node : null;
  const kids = node.children.map((c) => filter_tree(c, q)).filter((c): c is TreeNode => c !== null);
  if (kids.length || (node.path && node.name.toLowerCase().includes(q))) return { ...node, children: kids };
  return null;
}

function highlight(name: string): (Node | string)[] {
  if (!filter_text) return [name];
  const i = name.toLowerCase().indexOf(filter_text);
  if (i < 0) return [name];
  return [name.slice(0, i), h('mark', name.slice(i, i + filter_text.length)), name.slice(i + filter_text.length)];
}

function row_menu(node: TreeNode): (MenuItem | 'sep')[] {
  if (node.is_folder) {
    return [
      { label: t('new_note_here'), icon: 'file_plus', run: () => ops.create_note(node.path) },
      { label: t('new_folder_here'), icon: 'folder_plus', run: () => ops.create_folder(node.path) },
      { label: t('upload_here'), icon: 'upload', run: () => ops.pick_and_upload(node.path) },
      'sep',
      { label: t('rename'), icon: 'edit', run: () => ops.rename_entry(node.path, true) },
      { label: t('move_to'), icon: 'arrow_right', run: () => ops.choose_move_target(node.path) },
      { label: t('copy_path'), icon: 'copy', run: () => navigator.clipboard?.writeText(node.path) },
      'sep',
      { label: t('delete'), icon: 'trash', danger: true, run: () => ops.delete_entry(node.path, true) },
    ];
  }
  return [
    { label: t('open'), icon: 'eye', run: () => nav.open_file(node.path) },
    { label: t('rename'), icon: 'edit', shortcut: 'F2', run: () => ops.rename_entry(node.path, false) },
    { label: t('move_to'), icon: 'arrow_right', run: () => ops.choose_move_target(node.path) },
    { label: t('download'), icon: 'download', run: () => ops.download_file(node.path) },
    { label: t('copy_path'), icon: 'copy', run: () => navigator.clipboard?.writeText(node.path) },
    'sep',
    { label: t('delete'), icon: 'trash', danger: true, run: () => ops.delete_entry(node.path, false) },
  ];
}

function accept_drop(el: HTMLElement, folder: string): void {
  el.addEventListener('dragover', (e) => {
    const types = e.dataTransfer?.types ?? [];
    if (!types.includes(DRAG_TYPE) && !types.includes('Files')) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer!.dropEffect = types.includes('Files') ? 'copy' : 'move';
    document.querySelectorAll('.drop-target').forEach((x) => x !== el && x.classList.remove('drop-target'));
    el.classList.add('drop-target');
  });
  el.addEventListener('dragleave', (e) => {
    if (!el.contains(e.relatedTarget as Node)) el.classList.remove('drop-target');
  });
  el.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    el.classList.remove('drop-target');
    const dt = e.dataTransfer;
    if (!dt) return;
    const moved = dt.getData(DRAG_TYPE);
    if (moved) ops.move_entry(moved, folder);
    else if (dt.files.length) ops.upload_files(Array.from(dt.files), folder);
  });
}

function render_node(node: TreeNode, depth: number, out: HTMLElement, force_open: boolean): void {
  const open = force_open || !collapsed.has(node.path);
  const row = h(
    'div',
    {
      class: `tree-row ${node.is_folder ? 'is-folder' : 'is-file'} ${node.path === active_path ? 'active' : ''}`,
      role: 'treeitem',
      tabindex: node.path === active_path ? 0 : -1,
      draggable: true,
      title: node.path,
      'aria-expanded': node.is_folder ? String(open) : undefined,
      dataset: { path: node.path, kind: node.is_folder ? 'folder' : 'file' },
      style: `--depth:${depth}`,
    },
    node.is_folder ? icon(open ? 'chevron_down' : 'chevron', 14, 'tree-chevron') : h('span.tree-chevron-gap'),
    icon(
      node.is_folder ? (open ? 'folder_open' : 'folder') : icon_for(node.name),
      16,
      `tree-icon ${node.is_folder ? 'folder' : `ft-${extension_of(node.name) || 'none'}`}`,
    ),
    h('span.tree-name', highlight(node.name)),
    h(
      'button.tree-more',
      {
        type: 'button',
        tabindex: -1,
        title: '…',
        'aria-label': '…',
        onclick: (e: MouseEvent) => {
          e.stopPropagation();
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          show_menu(r.left, r.bottom, row_menu(node));
        },
      },
      icon('more', 16),
    ),
  );
  row.addEventListener('click', () => {
    if (node.is_folder) {
      if (collapsed.has(node.path)) collapsed.delete(node.path);
      else collapsed.add(node.path);
      save_collapsed();
      render_tree();
    } else {
      nav.open_file(node.path);
    }
  });
  row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    show_menu(e.clientX, e.clientY, row_menu(node));
  });
  row.addEventListener('dragstart', (e) => {
    e.dataTransfer!.setData(DRAG_TYPE, node.path);
    e.dataTransfer!.setData('text/plain', node.path);
    e.dataTransfer!.effectAllowed = 'move';
    row.classList.add('dragging');
  });
  row.addEventListener('dragend', () => row.classList.remove('dragging'));
  if (node.is_folder) accept_drop(row, node.path);
  out.append(row);
  if (node.is_folder && open) for (const c of node.children) render_node(c, depth + 1, out, force_open);
}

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
          onclick: () => nav.open_file(n.path),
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
  const scroll = tree_host.scrollTop;
  clear(tree_host);
  if (tag_filter) {
    render_tag_list(tree_host);
    return;
  }
  if (state.list_error) {
    tree_host.append(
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
    tree_host.append(h('div.tree-empty-small', t('loading')));
    return;
  }
  let root: TreeNode | null = build_tree();
  if (filter_text) root = filter_tree(root, filter_text);
  if (!root || !root.children.length) {
    tree_host.append(
      filter_text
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
  const list = h('div.tree-list', { role: 'tree', 'aria-label': t('files') });
  for (const c of root.children) render_node(c, 0, list, !!filter_text);
  tree_host.append(list);
  tree_host.scrollTop = scroll;
}

// Long vault paths keep their end, which names the folder.
function short_path(p: string): string {
  return p.length > 28 ? `…${p.slice(-27)}` : p;
}

function render_card(): void {
  clear(card_host);
  const me = state.me;
  const name = me?.user.username || t('local_workspace');
  const used = me?.user.used_bytes ?? state.usage_bytes;
  const quota = me?.user.quota_bytes || state.quota_bytes || 0;
  const pct = quota ? Math.min(100, (used / quota) * 100) : 0;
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
    h(
      'div.ws-usage',
      { title: `${used} / ${quota} B` },
      h('div.ws-bar', h('div.ws-bar-fill', { style: `width:${Math.max(pct, used > 0 ? 1.5 : 0)}%` })),
      h('div.ws-usage-text', t('used_of', { used: format_bytes(used), quota: quota ? format_bytes(quota) : '—' })),
    ),
  );
}

export function show_tag(tag: string | null): void {
  tag_filter = tag;
  if (tag && !state.graph) load_graph();
  render_tree();
}

export function set_active(path: string | null): void {
  active_path = path;
  if (path) for (let p = parent_of(path); p; p = parent_of(p)) if (collapsed.delete(p)) save_collapsed();
  render_tree();
  tree_host?.querySelector<HTMLElement>('.tree-row.active')?.scrollIntoView({ block: 'nearest' });
}

export function focus_filter(): void {
  (document.querySelector('.filter-input') as HTMLInputElement | null)?.focus();
}

export function build_sidebar(): HTMLElement {
  card_host = h('div.ws-card');
  tree_host = h('div.tree', { 'data-testid': 'file-tree' });
  accept_drop(tree_host, '');
  const input = h('input.filter-input', {
    type: 'search',
    placeholder: t('filter_files'),
    'aria-label': t('filter_files'),
    spellcheck: false,
  });
  const apply = debounce(() => {
    filter_text = input.value.trim().toLowerCase();
    render_tree();
  }, 80);
  input.addEventListener('input', apply);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      input.value = '';
      filter_text = '';
      render_tree();
      input.blur();
    }
    if (e.key === 'Enter') {
      const first = tree_host.querySelector<HTMLElement>('.tree-row.is-file');
      if (first?.dataset.path) nav.open_file(first.dataset.path);
    }
  });
  const tool = (name: string, label: string, run: () => void) =>
    h('button.icon-btn', { type: 'button', title: label, 'aria-label': label, onclick: run }, icon(name, 17));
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
        tool('zip', t('export_zip'), () => ops.export_zip()),
        tool('refresh', t('refresh'), () => {
          load_files();
          load_me();
          load_graph();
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

// The file tree view: only the rows in sight are in the page; a keyboard tree (arrows, Enter, F2, Delete).
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { extension_of, icon_for } from '../../lib/file_kinds';
import { hooks } from '../../core/hooks';
import { show_menu, type MenuItem } from '../../ui/menu';
import { DRAG_TYPE } from '../../lib/drag';
import * as ops from './file_ops';
import { open_history } from '../history';
import { visible_rows, type TreeNode, type TreeRow, type ExpandedFolders } from './tree_model';

const ROW_HEIGHT = 29; // matches .tree-row in app.css
const OVERSCAN = 8;

// Lets a row or the whole tree take moved entries and dropped files.
export function accept_drop(el: HTMLElement, folder: string): void {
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

function row_menu(node: TreeNode): (MenuItem | 'sep')[] {
  const common: (MenuItem | 'sep')[] = [
    { label: t('rename'), icon: 'edit', shortcut: 'F2', run: () => ops.rename_entry(node.path, node.is_folder) },
    { label: t('move_to'), icon: 'arrow_right', run: () => ops.choose_move_target(node.path) },
  ];
  const tail: (MenuItem | 'sep')[] = [
    { label: t('copy_path'), icon: 'copy', run: () => navigator.clipboard?.writeText(node.path) },
    'sep',
    { label: t('delete'), icon: 'trash', danger: true, run: () => ops.delete_entry(node.path, node.is_folder) },
  ];
  if (node.is_folder) {
    return [
      { label: t('new_note_here'), icon: 'file_plus', run: () => ops.create_note(node.path) },
      { label: t('new_folder_here'), icon: 'folder_plus', run: () => ops.create_folder(node.path) },
      { label: t('upload_here'), icon: 'upload', run: () => ops.pick_and_upload(node.path) },
      'sep',
      ...common,
      ...tail,
    ];
  }
  return [
    { label: t('open'), icon: 'eye', run: () => hooks.open_file(node.path) },
    { label: t('tab_open_new'), icon: 'plus', shortcut: 'Ctrl+Click', run: () => void hooks.open_in_tab(node.path) },
    { label: t('tab_split'), icon: 'columns', run: () => void hooks.open_beside(node.path) },
    ...common,
    { label: t('download'), icon: 'download', run: () => ops.download_file(node.path) },
    { label: t('history'), icon: 'list', run: () => open_history(node.path) },
    ...tail,
  ];
}

export class FileTree {
  // The scrolling element is the host; the list inside it is as tall as all rows together.
  readonly list: HTMLElement;
  private rows: TreeRow[] = [];
  private index = new Map<string, number>();
  private root: TreeNode | null = null;
  private filter = '';
  private active: string | null = null;
  private focused: string | null = null;
  private frame = 0;

  constructor(
    private host: HTMLElement,
    private expanded: ExpandedFolders,
  ) {
    this.list = h('div.tree-list', {
      role: 'tree',
      tabindex: 0,
      'aria-label': t('files'),
      onkeydown: (e: KeyboardEvent) => this.on_key(e),
    });
    // Rows are replaced as the view scrolls, so their events are taken here, on the list.
    const row_of = (e: Event): TreeRow | undefined => {
      const el = (e.target as HTMLElement).closest<HTMLElement>('.tree-row');
      return el?.dataset.index !== undefined ? this.rows[Number(el.dataset.index)] : undefined;
    };
    this.list.addEventListener('click', (e) => {
      const row = row_of(e);
      if (!row) return;
      this.focused = row.node.path;
      if (row.node.is_folder) {
        this.toggle(row.node.path);
        this.list.focus();
      } else {
        hooks.open_file(row.node.path);
      }
    });
    this.list.addEventListener('contextmenu', (e) => {
      const row = row_of(e);
      if (!row) return;
      e.preventDefault();
      show_menu(e.clientX, e.clientY, row_menu(row.node));
    });
    this.list.addEventListener('dragstart', (e) => {
      const row = row_of(e);
      if (!row) return;
      e.dataTransfer!.setData(DRAG_TYPE, row.node.path);
      e.dataTransfer!.setData('text/plain', row.node.path);
      e.dataTransfer!.effectAllowed = 'move';
    });
    host.addEventListener('scroll', () => this.draw_soon());
    new ResizeObserver(() => this.draw_soon()).observe(host);
  }

  set_root(root: TreeNode): void {
    this.root = root;
    this.update();
  }

  set_filter(filter: string): void {
    this.filter = filter;
    this.update();
  }

  get filter_text(): string {
    return this.filter;
  }

  get row_count(): number {
    return this.rows.length;
  }

  first_file(): string | null {
    return this.rows.find((r) => !r.node.is_folder)?.node.path ?? null;
  }

  // Marks the open file and brings its row into sight, opening the folders on its way.
  set_active(path: string | null): void {
    this.active = path;
    if (path) {
      this.focused = path;
      if (this.expanded.reveal(path)) this.update();
      this.scroll_to(path);
    }
    this.draw();
  }

  toggle(path: string, open?: boolean): void {
    if (this.expanded.set_open(path, open ?? !this.expanded.has(path))) this.update();
  }

  // Recomputes the rows after the tree, the filter or an open state changed.
  update(): void {
    this.rows = this.root ? visible_rows(this.root, this.expanded.view, this.filter) : [];
    this.index = new Map(this.rows.map((r, i) => [r.node.path, i]));
    this.list.style.height = `${this.rows.length * ROW_HEIGHT}px`;
    this.draw();
  }

  focus(): void {
    if (!this.focused || !this.index.has(this.focused)) this.focused = this.rows[0]?.node.path ?? null;
    this.list.focus();
  }

  private draw_soon(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // Puts the rows in sight (and a few around them) into the list.
  private draw(): void {
    const top = this.host.scrollTop - this.list.offsetTop;
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(this.rows.length, Math.ceil((top + this.host.clientHeight) / ROW_HEIGHT) + OVERSCAN);
    const els: HTMLElement[] = [];
    for (let i = first; i < last; i++) els.push(this.row_el(this.rows[i], i));
    this.list.replaceChildren(...els);
    const focused = this.focused !== null ? this.index.get(this.focused) : undefined;
    if (focused !== undefined) this.list.setAttribute('aria-activedescendant', `tree-row-${focused}`);
    else this.list.removeAttribute('aria-activedescendant');
  }

  private highlight(name: string): (Node | string)[] {
    const i = this.filter ? name.toLowerCase().indexOf(this.filter) : -1;
    if (i < 0) return [name];
    return [name.slice(0, i), h('mark', name.slice(i, i + this.filter.length)), name.slice(i + this.filter.length)];
  }

  private row_el({ node, depth, open }: TreeRow, i: number): HTMLElement {
    const classes = ['tree-row', node.is_folder ? 'is-folder' : 'is-file'];
    if (node.path === this.active) classes.push('active');
    if (node.path === this.focused) classes.push('focused');
    const row = h(
      'div',
      {
        id: `tree-row-${i}`,
        class: classes.join(' '),
        role: 'treeitem',
        'aria-level': depth + 1,
        'aria-selected': String(node.path === this.active),
        'aria-expanded': node.is_folder ? String(open) : undefined,
        draggable: true,
        title: node.path,
        dataset: { path: node.path, kind: node.is_folder ? 'folder' : 'file', index: String(i) },
        style: `--depth:${depth};top:${i * ROW_HEIGHT}px`,
      },
      node.is_folder ? icon(open ? 'chevron_down' : 'chevron', 14, 'tree-chevron') : h('span.tree-chevron-gap'),
      icon(
        node.is_folder ? (open ? 'folder_open' : 'folder') : icon_for(node.name),
        16,
        `tree-icon ${node.is_folder ? 'folder' : `ft-${extension_of(node.name) || 'none'}`}`,
      ),
      h('span.tree-name', this.highlight(node.name)),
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
    if (node.is_folder) accept_drop(row, node.path);
    return row;
  }

  private scroll_to(path: string): void {
    const i = this.index.get(path);
    if (i === undefined) return;
    const y = this.list.offsetTop + i * ROW_HEIGHT;
    if (y < this.host.scrollTop) this.host.scrollTop = y;
    else if (y + ROW_HEIGHT > this.host.scrollTop + this.host.clientHeight)
      this.host.scrollTop = y + ROW_HEIGHT - this.host.clientHeight;
  }

  private move_focus(i: number): void {
    const row = this.rows[Math.max(0, Math.min(this.rows.length - 1, i))];
    if (!row) return;
    this.focused = row.node.path;
    this.scroll_to(row.node.path);
    this.draw();
  }

  private on_key(e: KeyboardEvent): void {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const at = this.focused !== null ? this.index.get(this.focused) : undefined;
    const row = at !== undefined ? this.rows[at] : undefined;
    const page = Math.max(1, Math.floor(this.host.clientHeight / ROW_HEIGHT) - 1);
    const handled = (() => {
      switch (e.key) {
        case 'ArrowDown':
          this.move_focus(at === undefined ? 0 : at + 1);
          return true;
        case 'ArrowUp':
          this.move_focus(at === undefined ? 0 : at - 1);
          return true;
        case 'Home':
          this.move_focus(0);
          return true;
        case 'End':
          this.move_focus(this.rows.length - 1);
          return true;
        case 'PageDown':
          this.move_focus((at ?? 0) + page);
          return true;
        case 'PageUp':
          this.move_focus((at ?? 0) - page);
          return true;
      }
      if (!row || at === undefined) return false;
      const node = row.node;
      switch (e.key) {
        case 'ArrowRight':
          if (node.is_folder && !row.open && !this.filter) this.toggle(node.path, true);
          else if (node.is_folder && node.children.length) this.move_focus(at + 1);
          return true;
        case 'ArrowLeft':
          if (node.is_folder && row.open && !this.filter) this.toggle(node.path, false);
          else if (node.parent?.path) this.move_focus(this.index.get(node.parent.path) ?? at);
          return true;
        case 'Enter':
        case ' ':
          if (node.is_folder) this.toggle(node.path);
          else hooks.open_file(node.path);
          return true;
        case 'F2':
          ops.rename_entry(node.path, node.is_folder);
          return true;
        case 'Delete':
          ops.delete_entry(node.path, node.is_folder);
          return true;
      }
      return false;
    })();
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }
}

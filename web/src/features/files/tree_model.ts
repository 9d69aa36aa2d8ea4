// The file tree as data: folders and files sorted, which folders are open, and the rows that show.
import type { FileEntry, FolderEntry } from '../../core/api';
import { base_name, parent_of } from '../../lib/file_kinds';
import { in_dot_folder } from '../../lib/vault_path';

export interface TreeNode {
  name: string;
  path: string;
  is_folder: boolean;
  children: TreeNode[];
  parent: TreeNode | null;
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
  open: boolean;
}

const collator = new Intl.Collator(['zh-CN', 'en'], { numeric: true, sensitivity: 'base' });

// Builds the sorted tree: folders first, then files, each by name as people read it.
export function build_tree(files: readonly FileEntry[], folders: readonly FolderEntry[], show_dot: boolean): TreeNode {
  const root: TreeNode = { name: '', path: '', is_folder: true, children: [], parent: null };
  const by_path = new Map<string, TreeNode>([['', root]]);
  const folder_node = (path: string): TreeNode => {
    let node = by_path.get(path);
    if (node) return node;
    const parent = folder_node(parent_of(path));
    node = { name: base_name(path), path, is_folder: true, children: [], parent };
    by_path.set(path, node);
    parent.children.push(node);
    return node;
  };
  for (const f of folders) if (show_dot || !in_dot_folder(f.path)) folder_node(f.path);
  for (const f of files) {
    if (!show_dot && in_dot_folder(f.path)) continue;
    const parent = folder_node(parent_of(f.path));
    parent.children.push({ name: f.name || base_name(f.path), path: f.path, is_folder: false, children: [], parent });
  }
  const sort = (n: TreeNode) => {
    n.children.sort((a, b) => (a.is_folder === b.is_folder ? collator.compare(a.name, b.name) : a.is_folder ? -1 : 1));
    for (const c of n.children) if (c.is_folder) sort(c);
  };
  sort(root);
  return root;
}

// The rows in display order: children of open folders only; with a filter, every file whose
// name holds it, with the folders that lead to it shown open.
export function visible_rows(root: TreeNode, expanded: ReadonlySet<string>, filter: string): TreeRow[] {
  const rows: TreeRow[] = [];
  if (filter) {
    const keep = new Set<TreeNode>();
    const mark = (n: TreeNode): boolean => {
      let any = !n.is_folder ? n.name.toLowerCase().includes(filter) : false;
      if (n.is_folder) {
        for (const c of n.children) if (mark(c)) any = true;
        if (!any && n.path && n.name.toLowerCase().includes(filter)) any = true;
      }
      if (any) keep.add(n);
      return any;
    };
    mark(root);
    const walk = (n: TreeNode, depth: number) => {
      for (const c of n.children) {
        if (!keep.has(c)) continue;
        rows.push({ node: c, depth, open: c.is_folder });
        if (c.is_folder) walk(c, depth + 1);
      }
    };
    walk(root, 0);
    return rows;
  }
  const walk = (n: TreeNode, depth: number) => {
    for (const c of n.children) {
      const open = c.is_folder && expanded.has(c.path);
      rows.push({ node: c, depth, open });
      if (open) walk(c, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

// Where the open folders are remembered.
export type FolderStore = Pick<Storage, 'getItem' | 'setItem'>;

// Which folders are open, remembered per vault folder in `store`.
export class ExpandedFolders {
  private set = new Set<string>();
  private key = '';

  constructor(private readonly store: FolderStore) {}

  load(vault_dir: string): void {
    const key = `notedesk.tree_open.${vault_dir}`;
    if (key === this.key) return;
    this.key = key;
    try {
      const saved: unknown = JSON.parse(this.store.getItem(key) ?? '[]');
      this.set = new Set(Array.isArray(saved) ? saved.filter((x): x is string => typeof x === 'string') : []);
    } catch {
      this.set = new Set();
    }
  }

  get view(): ReadonlySet<string> {
    return this.set;
  }

  has(path: string): boolean {
    return this.set.has(path);
  }

  // Opens or closes one folder; returns whether anything changed.
  set_open(path: string, open: boolean): boolean {
    if (open === this.set.has(path)) return false;
    if (open) this.set.add(path);
    else this.set.delete(path);
    this.save();
    return true;
  }

  // Opens every folder on the way to a path.
  reveal(path: string): boolean {
    let changed = false;
    for (let p = parent_of(path); p; p = parent_of(p)) {
      if (!this.set.has(p)) {
        this.set.add(p);
        changed = true;
      }
    }
    if (changed) this.save();
    return changed;
  }

  // A folder moved: its open state and that of its subfolders go with it.
  moved(old_path: string, new_path: string): void {
    let changed = false;
    for (const p of [...this.set]) {
      if (p === old_path || p.startsWith(`${old_path}/`)) {
        this.set.delete(p);
        this.set.add(new_path + p.slice(old_path.length));
        changed = true;
      }
    }
    if (changed) this.save();
  }

  private save(): void {
    if (this.key) this.store.setItem(this.key, JSON.stringify([...this.set]));
  }
}

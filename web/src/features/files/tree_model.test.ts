import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { FileEntry, FolderEntry } from '../../core/api';
import { build_tree, ExpandedFolders, visible_rows, type TreeRow } from './tree_model';

const file = (path: string): FileEntry => ({
  id: path,
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  type: 'md',
  size: 1,
  updated_at: '',
  is_folder: false,
});
const folder = (path: string): FolderEntry => ({ path, name: path.slice(path.lastIndexOf('/') + 1), is_folder: true });
const show = (rows: TreeRow[]) => rows.map((r) => `${'  '.repeat(r.depth)}${r.node.name}${r.open ? '/' : ''}`);

const files = ['b.md', 'a10.md', 'a2.md', 'docs/z.md', 'docs/sub/deep.md', '.hidden/x.md', 'Zeta/q.md'].map(file);
const folders = [folder('empty'), folder('docs/sub'), folder('.hidden')];

test('folders come first, names sort as people read them, dot-folders only on request', () => {
  const root = build_tree(files, folders, false);
  assert.deepEqual(show(visible_rows(root, new Set(['docs']), '')), [
    'docs/',
    '  sub',
    '  z.md',
    'empty',
    'Zeta',
    'a2.md',
    'a10.md',
    'b.md',
  ]);
  const with_dot = build_tree(files, folders, true);
  assert.equal(with_dot.children[0].name, '.hidden');
});

test('a filter shows matching files with the folders that lead to them, open', () => {
  const root = build_tree(files, folders, false);
  assert.deepEqual(show(visible_rows(root, new Set(), 'deep')), ['docs/', '  sub/', '    deep.md']);
  // A folder's own name matches too; nothing matches: no rows.
  assert.deepEqual(show(visible_rows(root, new Set(), 'empty')), ['empty/']);
  assert.deepEqual(visible_rows(root, new Set(), 'nothing'), []);
});

test('open folders follow a move and open on the way to a revealed path', () => {
  const kept = new Map<string, string>();
  const store = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
  const open = new ExpandedFolders(store);
  open.load('/vault');
  open.set_open('a', true);
  open.set_open('a/b', true);
  open.set_open('ab', true);
  open.moved('a', 'x/a');
  assert.deepEqual([...open.view].sort(), ['ab', 'x/a', 'x/a/b']);
  assert.equal(open.reveal('p/q/r.md'), true);
  assert.equal(open.reveal('p/q/r.md'), false);
  // Kept per vault: another vault starts closed, this one comes back as it was.
  open.load('/other');
  assert.equal(open.view.size, 0);
  open.load('/vault');
  assert.deepEqual([...open.view].sort(), ['ab', 'p', 'p/q', 'x/a', 'x/a/b']);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { GraphData, GraphLink, GraphNode } from '../../core/api';
import { filter_graph, graph_folders, graph_tags, type GraphFilter } from './graph_filter';

const note = (path: string, tags: string[] = []): GraphNode => ({
  id: path,
  name: path,
  path,
  type: 'file',
  file_type: 'md',
  val: 1,
  group: 0,
  tags,
  is_file: true,
});
const tag = (name: string): GraphNode => ({ ...note(`tag:${name}`), is_file: false, is_tag: true, path: '' });
const link = (source: string, target: string, type: GraphLink['type'] = 'wikilink'): GraphLink => ({
  source,
  target,
  type,
});

// a → b → c → d in "p/", e alone, x in "q/" tagged #t; #t joins a and x.
const data: GraphData = {
  nodes: [
    note('p/a.md', ['t']),
    note('p/b.md'),
    note('p/c.md'),
    note('p/d.md'),
    note('p/e.md'),
    note('q/x.md', ['t', 'u']),
    tag('t'),
    tag('u'),
  ],
  links: [
    link('p/a.md', 'p/b.md'),
    link('p/b.md', 'p/c.md'),
    link('p/c.md', 'p/d.md'),
    link('p/a.md', 'tag:t', 'tag'),
    link('q/x.md', 'tag:t', 'tag'),
    link('q/x.md', 'tag:u', 'tag'),
    link('p/a.md', 'gone.md'),
  ],
  stats: { files: 6, nodes: 8, links: 7, tags: 2, dangling: 0 },
};
const all: GraphFilter = { folder: '', tag: '', depth: 0, focus: null, orphans: true };
const ids = (g: GraphData) => g.nodes.map((n) => n.id);

test('filters keep the files that pass and the tags they join, and no link to a missing node', () => {
  const cases: [Partial<GraphFilter>, string[]][] = [
    [{}, ids(data)],
    [{ orphans: false }, ['p/a.md', 'p/b.md', 'p/c.md', 'p/d.md', 'q/x.md', 'tag:t', 'tag:u']],
    [{ folder: 'p' }, ['p/a.md', 'p/b.md', 'p/c.md', 'p/d.md', 'p/e.md', 'tag:t']],
    // With a tag chosen, other tags stay out.
    [{ tag: 't' }, ['p/a.md', 'q/x.md', 'tag:t']],
    [{ depth: 1, focus: 'p/b.md' }, ['p/a.md', 'p/b.md', 'p/c.md']],
    [{ depth: 2, focus: 'p/b.md' }, ['p/a.md', 'p/b.md', 'p/c.md', 'p/d.md', 'tag:t']],
    // The open note stays even with no links.
    [{ depth: 1, focus: 'p/e.md', orphans: false }, ['p/e.md']],
  ];
  for (const [change, expected] of cases) {
    const g = filter_graph(data, { ...all, ...change });
    assert.deepEqual(ids(g), expected, JSON.stringify(change));
    const kept = new Set(ids(g));
    assert.ok(
      g.links.every((l) => kept.has(l.source) && kept.has(l.target)),
      JSON.stringify(change),
    );
  }
});

test('the folder and tag lists', () => {
  const nested = {
    ...data,
    nodes: [
      ...data.nodes,
      note('p/deep/er/f.md', ['u']),
      note('p/g.md', ['u']),
      note('.trash/x/h.md'),
      note('p/.git/i.md'),
    ],
  };
  assert.deepEqual(graph_folders(nested), ['p', 'p/deep', 'p/deep/er', 'q']);
  assert.deepEqual(graph_tags(nested), ['u', 't']);
  assert.deepEqual(graph_tags(data), ['t', 'u']);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  blank_front_matter,
  block_of,
  front_matter_of,
  link_names,
  linked_line,
  split_target,
  tag_tree,
  with_front_matter,
} from './vault_dialect';

test('front matter is the block between a first "---" line and the next fence', () => {
  const cases: [string, string | null][] = [
    ['---\na: 1\n---\n# Title', 'a: 1'],
    ['---\r\na: 1\r\n...\r\nbody', 'a: 1\r'],
    ['---\n---\nbody', ''],
    ['---\na: 1\n---', 'a: 1'],
    ['---\na: 1\nnever closed', null],
    ['text\n---\na: 1\n---', null],
    [' ---\na: 1\n---', null],
  ];
  for (const [text, yaml] of cases) assert.equal(front_matter_of(text)?.yaml ?? null, yaml, text);
});

test('the body without front matter keeps every line number', () => {
  const text = '---\npermalink: /x\ntitle: T\n---\n# Title\nbody';
  const blank = blank_front_matter(text);
  assert.equal(blank, '\n\n\n\n# Title\nbody');
  assert.equal(blank.split('\n').indexOf('# Title'), text.split('\n').indexOf('# Title'));
  assert.equal(blank_front_matter('---\na: 1\n---'), '\n\n');
  assert.equal(blank_front_matter('# no front matter'), '# no front matter');
});

test('writing front matter replaces, adds or removes the block and leaves the body', () => {
  assert.equal(
    with_front_matter('---\na: 1\n---\nbody\n---\nx', 'a: 2\nb: [x]\n'),
    '---\na: 2\nb: [x]\n---\nbody\n---\nx',
  );
  assert.equal(with_front_matter('body', 'a: 1\n'), '---\na: 1\n---\nbody');
  assert.equal(with_front_matter('---\na: 1\n---\nbody', ''), 'body');
});

test('a target splits into file, heading and block', () => {
  const cases: [string, ReturnType<typeof split_target>][] = [
    ['Note', { file: 'Note', heading: null, block: null }],
    [' Note # Part ', { file: 'Note', heading: 'Part', block: null }],
    ['Note#A#B', { file: 'Note', heading: 'B', block: null }],
    ['#Heading', { file: '', heading: 'Heading', block: null }],
    ['Note#^abc-1', { file: 'Note', heading: null, block: 'abc-1' }],
    ['#^x', { file: '', heading: null, block: 'x' }],
  ];
  for (const [written, want] of cases) assert.deepEqual(split_target(written), want, written);
});

test('a block id marks its paragraph, list item or the block above it', () => {
  const text = [
    'first para',
    'goes on ^p1',
    '',
    '- item one',
    '- item two ^li',
    '',
    '| a | b |',
    '| - | - |',
    '',
    '> quote',
    '> more',
    '',
    '^q',
    '```',
    'code ^p1',
    '```',
  ].join('\n');
  assert.equal(block_of(text, 'p1'), 'first para\ngoes on');
  assert.equal(block_of(text, 'li'), '- item two');
  assert.equal(block_of(text, 'q'), '> quote\n> more');
  assert.equal(block_of(text, 'nope'), null);
});

test('link it writes the link where the mention stands and only there', () => {
  assert.equal(linked_line('see Plan here', 4, 8, 'Plan'), 'see [[Plan]] here');
  assert.equal(linked_line('the plan is good', 4, 8, 'Plan'), 'the [[Plan|plan]] is good');
  // Columns count UTF-16 units, as the server lists them.
  assert.equal(linked_line('😀 plan', 3, 7, 'Plan'), '😀 [[Plan|plan]]');
  // The line changed since the list was made.
  assert.equal(linked_line('see Plaice', 4, 8, 'Plan'), null);
  assert.equal(linked_line('Plan', 2, 6, 'Plan'), null);
});

test('nested tags form a tree without case', () => {
  const tree = tag_tree([
    { name: 'work/b', count: 2 },
    { name: 'Home', count: 1 },
    { name: 'work', count: 3 },
    { name: 'Work/a/deep', count: 1 },
  ]);
  const show = (nodes: typeof tree): unknown => nodes.map((n) => [n.path, n.count, show(n.children)]);
  assert.deepEqual(show(tree), [
    ['Home', 1, []],
    [
      'work',
      3,
      [
        ['Work/a', 0, [['Work/a/deep', 1, []]]],
        ['work/b', 2, []],
      ],
    ],
  ]);
});

test('completion shows the folder of shared names and offers aliases', () => {
  const names = link_names(
    ['en/Canvas.md', 'sv/Canvas.md', 'Canvas.md', 'Solo.md', 'img/pic.png'],
    [{ alias: 'Leinwand', path: 'sv/Canvas.md' }],
  );
  assert.deepEqual(
    names.map((n) => [n.label, n.insert, n.detail]),
    [
      ['Canvas', 'en/Canvas', 'en'],
      ['Canvas', 'sv/Canvas', 'sv'],
      ['Canvas', '/Canvas', '/'],
      ['Solo', 'Solo', ''],
      ['pic.png', 'pic.png', ''],
      ['Leinwand', 'sv/Canvas|Leinwand', '→ sv/Canvas'],
    ],
  );
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { diff_lines, type DiffLine } from './diff';

const side = (lines: DiffLine[], drop: '+' | '-') =>
  lines
    .filter((l) => l.op !== drop)
    .map((l) => l.text)
    .join('\n');

test('a diff rebuilds both texts and keeps what they share', () => {
  const cases: [string, string][] = [
    ['a\nb\nc', 'a\nb\nc'],
    ['a\nb\nc', 'a\nx\nc'],
    ['a\nc', 'a\nb\nc'],
    ['', 'new'],
    ['x\ny\nz', ''],
    ['1\n2\n3\n4\n5', '0\n2\n4\n5\n6'],
  ];
  for (const [before, after] of cases) {
    const d = diff_lines(before, after);
    assert.equal(side(d, '+'), before, `${before} → ${after}`);
    assert.equal(side(d, '-'), after, `${before} → ${after}`);
  }
  const d = diff_lines('1\n2\n3\n4\n5', '0\n2\n4\n5\n6');
  assert.deepEqual(
    d.filter((l) => l.op === ' ').map((l) => l.text),
    ['2', '4', '5'],
  );
});

test('past the size bound the changed middle is all removed, then all added', () => {
  const before = Array.from({ length: 3000 }, (_, i) => `a${i}`);
  const after = Array.from({ length: 3000 }, (_, i) => `b${i}`);
  const d = diff_lines(['head', ...before, 'tail'].join('\n'), ['head', ...after, 'tail'].join('\n'));
  assert.deepEqual(d[0], { op: ' ', text: 'head' });
  assert.deepEqual(d.at(-1), { op: ' ', text: 'tail' });
  const ops = d
    .slice(1, -1)
    .map((l) => l.op)
    .join('');
  assert.equal(ops, '-'.repeat(3000) + '+'.repeat(3000));
});

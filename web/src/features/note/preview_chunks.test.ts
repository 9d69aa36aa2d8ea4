import { test } from 'node:test';
import assert from 'node:assert/strict';
import { split_chunks } from './preview_chunks';

test('pieces join back to the text, start on their own line, and never cut inside a fence', () => {
  const fence = ['```', 'code', '', 'more code', '```'].join('\n');
  const maths = ['$$', 'a', '', 'b', '$$'].join('\n');
  const text = ['# a', '', 'para one', '', fence, '', 'tail', '', maths, '', 'end'].join('\n');
  for (const size of [1, 5, 20, 1000]) {
    const chunks = split_chunks(text, size);
    assert.equal(chunks.map((c) => c.text).join('\n'), text, `size ${size}`);
    const lines = text.split('\n');
    for (const c of chunks) {
      assert.equal(lines.slice(c.line).join('\n').startsWith(c.text), true, `size ${size} at line ${c.line}`);
      // A fence opened in a piece closes in it.
      assert.equal((c.text.match(/^```/gm) ?? []).length % 2, 0, c.text);
      assert.equal((c.text.match(/^\$\$$/gm) ?? []).length % 2, 0, c.text);
    }
  }
  assert.equal(split_chunks(text, 1000).length, 1);
  assert.ok(split_chunks(text, 1).length >= 5);
});

test('an empty text and one without blank lines stay one piece', () => {
  assert.deepEqual(split_chunks('', 10), [{ text: '', line: 0 }]);
  assert.deepEqual(split_chunks('a\nb\nc', 1), [{ text: 'a\nb\nc', line: 0 }]);
});

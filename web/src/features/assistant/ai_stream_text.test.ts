import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shown_reply } from './ai_stream_text';

test('action blocks never show, whole or still arriving', () => {
  const block = '```action\n{"action": "create", "path": "a.md"}\n```';
  const cases: [string, boolean, string][] = [
    ['plain **text**', true, 'plain **text**'],
    [`before\n${block}\nafter`, false, 'before\n\nafter'],
    ['before\n```action\n{"action": "cre', true, 'before'],
    ['before\n```action\n{"action": "cre', false, 'before'],
    ['before ``', true, 'before'],
    ['code `x`', false, 'code `x`'],
    ['```js\nx\n```', false, '```js\nx\n```'],
  ];
  for (const [raw, live, shown] of cases) assert.equal(shown_reply(raw, live), shown, raw);
});

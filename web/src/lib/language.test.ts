import { test } from 'node:test';
import assert from 'node:assert/strict';
import { choose_lang } from './language';

test('the stored choice wins, else the browser language when the interface has it, else Chinese', () => {
  const cases: [string | null, string[], string][] = [
    [null, ['en-US', 'zh-CN'], 'en'],
    [null, ['EN'], 'en'],
    [null, ['zh-TW', 'en'], 'zh'],
    [null, ['de-DE', 'en'], 'zh'],
    [null, ['eng'], 'zh'],
    [null, [], 'zh'],
    ['zh', ['en-GB'], 'zh'],
    ['en', ['zh-CN'], 'en'],
    ['fr', ['en-GB'], 'en'],
  ];
  for (const [stored, browser, want] of cases) assert.equal(choose_lang(stored, browser), want, `${stored} ${browser}`);
});

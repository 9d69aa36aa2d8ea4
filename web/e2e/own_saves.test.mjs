// The page knows its own saves exactly: a write by another program right after a save is never
// taken for the page's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, open_note, has_endpoint } from './harness.mjs';

let app;
let br;

before(async () => {
  app = await start_app();
  br = await start_browser();
});

after(async () => {
  await br?.close();
  await app?.stop();
});

const editor_has = (page, text) =>
  page.waitForFunction((s) => document.querySelector('.cm-content')?.textContent.includes(s), text, { timeout: 5000 });

test('an outside write right after a save is seen as such; the page’s own saves are not', async (t) => {
  if (!(await has_endpoint(app.url, 'GET', '/api/files/changes'))) return t.skip('no change feed');
  app.write('自存/笔记.md', '开头\n');
  const page = await br.page(app.url);
  await open_note(page, '自存/笔记.md');
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');

  // Own saves come back through the change feed and change nothing.
  for (const word of ['一', '二']) {
    await page.keyboard.type(word);
    await page.keyboard.press('Control+s');
    await page.waitForSelector('[data-testid="save-state"].clean');
  }
  await page.waitForTimeout(1000);
  assert.ok(await page.locator('[data-testid="doc-bar"]').isHidden());
  assert.equal(app.read('自存/笔记.md'), '开头\n一二');

  // Another program writes the moment the save is done, before the page hears back.
  await page.route('**/api/files/save', async (route) => {
    const response = await route.fetch();
    app.write('自存/笔记.md', '别的程序写的\n');
    await route.fulfill({ response });
  });
  await page.keyboard.type('三');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="save-state"].clean');
  await page.unroute('**/api/files/save');
  // With no unsaved edits left the note shows what is on disk now.
  await editor_has(page, '别的程序写的');
  assert.equal(app.read('自存/笔记.md'), '别的程序写的\n');

  // And the next save is guarded against that version, not the page's own earlier one.
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('四');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="save-state"].clean');
  assert.equal(app.read('自存/笔记.md'), '别的程序写的\n四');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

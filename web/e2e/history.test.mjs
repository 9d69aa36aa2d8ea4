// The history from the page: a note's earlier version compared and restored, and a deleted
// folder brought back from "Recently deleted".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, open_note, reveal } from './harness.mjs';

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

const row = (p) => `.tree-row[data-path="${p}"]`;

test('a note is put back to an earlier version from its history', async () => {
  app.write('历史.md', '第一版\n');
  const page = await br.page(app.url);
  await open_note(page, '历史.md');
  // Another save replaces the text; the history keeps what it replaced.
  const saved = await page.evaluate(async () => {
    const r = await fetch('/api/files/save', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path: '历史.md', content: '第二版\n' }),
    });
    return r.status;
  });
  assert.equal(saved, 200);
  await page.click('button[aria-label="more"]');
  await page.click('.menu-item:has-text("历史版本")');
  await page.click('[data-testid="history-version"]');
  const diff = page.locator('[data-testid="history-view"] .diff');
  await diff.waitFor();
  // The version's text against the current one: both lines, one taken away, one added.
  const shown = await diff.innerText();
  assert.match(shown, /第一版/);
  assert.match(shown, /第二版/);
  await page.click('[data-testid="history-restore"]');
  await page.waitForSelector('.history-modal', { state: 'detached' });
  assert.equal(app.read('历史.md'), '第一版\n');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a deleted folder comes back whole from Recently deleted', async () => {
  app.write('旧项目/计划.md', '计划\n');
  app.write('旧项目/图/草图.png', 'png');
  const page = await br.page(app.url);
  await reveal(page, '旧项目');
  await page.click(row('旧项目'), { button: 'right' });
  await page.click('.menu-item.danger');
  // The dialog says where the folder can be restored from.
  assert.match(await page.locator('.modal').innerText(), /最近删除/);
  await page.click('.modal .btn-danger');
  await page.waitForSelector(row('旧项目'), { state: 'detached' });
  assert.ok(!app.exists('旧项目/计划.md'));

  await page.click('button[aria-label="最近删除"]');
  const folder = page.locator('[data-testid="deleted-row"][data-path="旧项目/"]');
  await folder.waitFor();
  await folder.locator('button').click();
  await page.waitForSelector('[data-testid="deleted-row"][data-path="旧项目/"]', { state: 'detached' });
  assert.equal(app.read('旧项目/计划.md'), '计划\n');
  assert.equal(app.read('旧项目/图/草图.png'), 'png');
  await page.waitForSelector(row('旧项目'));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

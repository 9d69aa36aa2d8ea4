// A vault opened while the page is up is read in the background: the search pane says how far the
// index has come ("正在建立索引 3,200 / 12,000"), then shows its results, and the line goes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start_app, start_browser, temp_dir } from './harness.mjs';
import { generate_vault } from './gen_vault.mjs';

let app;
let br;
let big_dir;

before(async () => {
  app = await start_app();
  br = await start_browser();
  app.write('start.md', '# start\n');
});

after(async () => {
  await br?.close();
  await app?.stop();
  if (big_dir) fs.rmSync(big_dir, { recursive: true, force: true });
});

test('the search pane shows the index being built, then the results', async () => {
  // Big enough that its reading takes a while, even on a fast machine.
  big_dir = temp_dir('big');
  const big = path.join(big_dir, 'vault');
  generate_vault(big, 12000);
  const page = await br.page(app.url);
  await page.waitForSelector('.tree-row');
  const switched = await page.evaluate(async (dir) => {
    const r = await fetch('/api/desktop/set_vault', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ vault_dir: dir }),
    });
    return r.status;
  }, big);
  assert.equal(switched, 200);
  await page.reload();
  await page.waitForSelector('.tree-row');
  await page.keyboard.press('Control+Shift+F');
  await page.fill('.search-input', 'lantern');
  const progress = '[data-testid="index-progress"]';
  await page.waitForSelector(`${progress}:not([hidden])`, { timeout: 30000 });
  assert.match(await page.textContent(progress), /^正在建立索引 (…|[\d,]+ \/ 12,0\d\d)$/);
  await page.waitForSelector('.search-group', { timeout: 240000 });
  await page.waitForSelector(progress, { state: 'hidden', timeout: 240000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

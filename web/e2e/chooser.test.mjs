// Choosing the vault through the folder browser, and the page's state outliving a change of port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start_app, start_browser, has_endpoint, shot } from './harness.mjs';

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

const SWITCH = 'button[aria-label="切换工作区文件夹"]';
const folder_button = (name) => `.vault-chooser .chooser-folder:text-is("📁 ${name}")`;

async function open_chooser(page) {
  await page.click(SWITCH);
  await page.waitForSelector('.vault-chooser input.input');
}

async function go_to(page, dir) {
  await page.fill('.vault-chooser input.input', dir);
  await page.press('.vault-chooser input.input', 'Enter');
  await page.waitForFunction((d) => document.querySelector('.vault-chooser input.input')?.value === d, dir);
}

test('the vault is chosen by browsing, and a missing folder is created only when confirmed', async (t) => {
  if (!(await has_endpoint(app.url, 'GET', '/api/desktop/folders'))) return t.skip('no folder browser endpoint');
  fs.mkdirSync(path.join(app.home, '笔记库', '项目'), { recursive: true });
  fs.mkdirSync(path.join(app.home, '.隐藏'));
  fs.writeFileSync(path.join(app.home, '笔记库', '项目', '计划.md'), '# 计划\n');
  const page = await br.page(app.url);
  await page.waitForSelector('.ws-path');

  // The empty vault's welcome offers another folder as plainly as a new note.
  await page.click('.welcome .open-folder-btn.btn-primary:has-text("打开文件夹…")');
  await page.waitForSelector('.vault-chooser input.input');
  await go_to(page, app.home);
  await page.waitForSelector(folder_button('笔记库'));
  assert.equal(await page.locator(folder_button('.隐藏')).count(), 0);
  await page.check('.vault-chooser .chooser-hidden input');
  await page.waitForSelector(folder_button('.隐藏'));

  await page.click(folder_button('笔记库'));
  await page.waitForSelector(folder_button('项目'));
  await page.click(folder_button('项目'));
  const chosen = path.join(app.home, '笔记库', '项目');
  await page.waitForFunction((d) => document.querySelector('.vault-chooser input.input')?.value === d, chosen);
  await page.click('.vault-chooser .modal-footer .btn-primary');
  await page.waitForSelector(`.ws-path[title="${chosen}"]`);
  await page.waitForSelector('.tree-row[data-path="计划.md"]');

  // A mistyped folder: cancel creates nothing, confirming creates and chooses it.
  const missing = path.join(app.home, '新库', '子');
  for (const confirm of [false, true]) {
    await open_chooser(page);
    await go_to(page, missing);
    await page.waitForSelector('.vault-chooser .field-hint:text-is("此文件夹不存在")');
    await page.click('.vault-chooser .modal-footer .btn-primary');
    await page.waitForSelector('.modal-small .confirm-text');
    assert.match(await page.textContent('.modal-small .confirm-text'), /不存在/);
    if (!confirm) {
      await page.click('.modal-small .btn-secondary');
      await page.click('.vault-chooser .modal-footer .btn-secondary');
      assert.equal(fs.existsSync(path.join(app.home, '新库')), false);
    } else {
      await page.click('.modal-small .btn-primary');
    }
  }
  await page.waitForSelector(`.ws-path[title="${missing}"]`);
  assert.ok(fs.statSync(missing).isDirectory());

  // Both chosen vaults are listed as recent ones.
  await open_chooser(page);
  const recent = await page.locator('.vault-chooser .chooser-recent button').allTextContents();
  assert.deepEqual(recent.slice(0, 2), [missing, chosen]);
  await shot(page, 'vault-chooser');
  assert.deepEqual(page.errors, []);
});

test('settings and recent vaults survive a restart on another port', async (t) => {
  if (!(await has_endpoint(app.url, 'GET', '/api/desktop/page_state'))) return t.skip('no page state endpoint');
  const page = await br.page(app.url);
  await page.waitForSelector('.ws-path');
  const before_theme = await page.evaluate(() => document.documentElement.dataset.theme);
  await page.click('.theme-toggle');
  const theme = before_theme === 'dark' ? 'light' : 'dark';
  const file = path.join(app.home, 'config', 'notedesk', 'page_state.json');
  for (let i = 0; i < 50 && !(fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes(theme)); i++)
    await new Promise((r) => setTimeout(r, 100));
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8'))['notedesk.theme'], theme);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);

  // The first program still holds its port, so the second binds another: a new origin, empty localStorage.
  const other = await start_app({ home: app.home });
  try {
    assert.notEqual(other.url, app.url);
    const page2 = await br.page(other.url, { keep_state: true });
    await page2.waitForSelector('.ws-path');
    assert.equal(await page2.evaluate(() => document.documentElement.dataset.theme), theme);
    await open_chooser(page2);
    assert.ok((await page2.locator('.vault-chooser .chooser-recent button').count()) >= 1);
    assert.deepEqual(page2.errors, []);
  } finally {
    await other.stop();
  }
});

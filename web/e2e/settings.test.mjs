// Settings, the narrow window and the English interface, in a real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot, open_note } from './harness.mjs';

let app;
let br;

before(async () => {
  app = await start_app();
  br = await start_browser();
  app.write('notes/Plan.md', '# Plan\n\nWrite the [[Ideas]] down. #work\n');
  app.write('notes/Ideas.md', '# Ideas\n\nA list of ideas.\n');
});

after(async () => {
  await br?.close();
  await app?.stop();
});

const font_size = (page) => page.evaluate(() => getComputedStyle(document.querySelector('.cm-content')).fontSize);

test('settings apply at once and are kept across a reload', async () => {
  const page = await br.page(app.url);
  await open_note(page, 'notes/Plan.md');
  await page.click('.top-actions button[title="设置"]');
  await page.click('.menu button:has-text("设置")');
  await page.fill('input[aria-label="编辑器字号（像素）"]', '20');
  await page.keyboard.press('Tab');
  await page.click('label.switch-row:has-text("在笔记中显示行号")');
  await page.selectOption('[data-testid="set-default-mode"]', 'edit');
  assert.equal(await font_size(page), '20px');
  await page.waitForSelector('.cm-lineNumbers');
  await shot(page, 'settings');
  await page.click('.modal-footer button:has-text("完成")');

  await page.reload();
  await open_note(page, 'notes/Plan.md');
  assert.equal(await font_size(page), '20px');
  await page.waitForSelector('.cm-lineNumbers');
  assert.equal(await page.getAttribute('.doc-body', 'data-mode'), 'edit');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the attachment folder reads the same in the settings dialog and the menu, "/" included', async () => {
  const page = await br.page(app.url);
  const open_settings = async () => {
    await page.click('.top-actions button[title="设置"]');
    await page.click('.menu button:has-text("设置")');
  };
  const dialog_field = 'input[aria-label="附件文件夹"]';
  await open_settings();
  await page.fill(dialog_field, '/');
  await page.keyboard.press('Tab');
  assert.equal(await page.inputValue(dialog_field), '/');
  await page.click('.modal-footer button:has-text("完成")');

  await page.click('.top-actions button[title="设置"]');
  await page.click('.menu button:has-text("附件文件夹…")');
  const prompt_field = '.modal input[aria-label="附件文件夹…"]';
  assert.equal(await page.inputValue(prompt_field), '/');
  await page.fill(prompt_field, './img');
  await page.keyboard.press('Enter');
  await open_settings();
  assert.equal(await page.inputValue(dialog_field), './img');
  await page.context().close();
});

test('at 900×700 the side panel leaves the note toolbar free', async () => {
  const page = await br.page(app.url, { width: 900, height: 700 });
  await open_note(page, 'notes/Plan.md');
  await page.click('.links-toggle');
  await page.waitForSelector('.side-panel');
  await shot(page, 'narrow-900');
  // Every control of the toolbar is the element at its own centre.
  const covered = await page.$$eval('.doc-header button, .doc-header .seg', (els) =>
    els
      .filter((el) => el.getBoundingClientRect().width > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return !el.contains(top);
      })
      .map((el) => el.outerHTML.slice(0, 80)),
  );
  assert.deepEqual(covered, []);
  await page.context().close();
});

test('the English interface shows no Chinese on the main screens of an English vault', async () => {
  const page = await br.page(app.url, { state: { 'notedesk.lang': 'en' } });
  // The language button names Chinese in Chinese, as language pickers do; it is left out.
  const cjk = () =>
    page.evaluate(() => {
      const lang = document.querySelector('.lang-btn');
      if (lang) lang.hidden = true;
      const found = document.body.innerText.match(/[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]+/g) ?? [];
      if (lang) lang.hidden = false;
      return found;
    });
  await page.waitForSelector('.tree-row');
  assert.deepEqual(await cjk(), [], 'start screen');
  await open_note(page, 'notes/Plan.md');
  await page.click('.links-toggle');
  await page.waitForTimeout(300);
  assert.deepEqual(await cjk(), [], 'open note with links');
  await page.keyboard.press('Control+g');
  await page.waitForSelector('[data-testid="graph-canvas"][data-settled="1"]', { timeout: 30000 });
  assert.deepEqual(await cjk(), [], 'graph');
  await page.keyboard.press('Escape');
  await page.click('.top-actions button[title="Settings"]');
  await page.click('.menu button:has-text("Settings")');
  assert.deepEqual(await cjk(), [], 'settings');
  await page.context().close();
});

test('on a first start the interface follows the browser language, Chinese for others', async () => {
  for (const [locale, want] of [
    ['en-US', 'Settings'],
    ['zh-CN', '设置'],
    ['de-DE', '设置'],
  ]) {
    const page = await br.page(app.url, { locale });
    const title = await page.getAttribute(
      '.top-actions button[title="Settings"], .top-actions button[title="设置"]',
      'title',
    );
    assert.equal(title, want, locale);
    assert.equal(await page.evaluate(() => document.documentElement.lang), want === 'Settings' ? 'en' : 'zh-CN');
    await page.context().close();
  }
});

test('the side panel shows its tab labels whole, in Chinese and English', async () => {
  for (const lang of ['zh', 'en']) {
    const page = await br.page(app.url, { width: 1280, height: 850, state: { 'notedesk.lang': lang } });
    await open_note(page, 'notes/Plan.md');
    await page.waitForSelector('.side-panel .panel-tab');
    const clipped = await page.evaluate(() => {
      const row = document.querySelector('.panel-tabs');
      const out = [...row.querySelectorAll('.panel-tab span')]
        .filter((s) => !s.offsetWidth || s.scrollWidth > s.clientWidth)
        .map((s) => s.textContent);
      if (row.scrollWidth > row.clientWidth) out.push('the row overflows');
      return out;
    });
    assert.deepEqual(clipped, [], lang);
    await page.context().close();
  }
});

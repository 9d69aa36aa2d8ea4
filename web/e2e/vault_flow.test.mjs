// Real vaults in a real browser: the tree, history, nothing lost, and the vault index's features
// (these skip, saying why, while the server has no such endpoint).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import http from 'node:http';
import path from 'node:path';
import {
  start_app,
  start_browser,
  temp_dir,
  reveal,
  open_note,
  has_endpoint,
  shot,
  set_ai_service,
  until,
} from './harness.mjs';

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
const title = (p) => `.doc-title[title="${p}"]`;

async function needs(t, method, route) {
  if (await has_endpoint(app.url, method, route)) return true;
  const why = `the server has no ${route} yet`;
  console.log(`# skipped: ${why}`);
  t.skip(why);
  return false;
}

test('the tree starts folded, works from the keyboard, hides dot-folders and remembers what is open', async () => {
  app.write('树/子/深处.md', '# 深处\n');
  app.write('树/叶.md', '# 叶\n');
  app.write('.隐藏/秘密.md', 'x');
  const page = await br.page(app.url);
  await page.waitForSelector(row('树'));
  assert.equal(await page.getAttribute(row('树'), 'aria-expanded'), 'false');
  assert.equal(await page.locator(row('树/叶.md')).count(), 0);
  assert.equal(await page.locator('.tree-row[data-path^=".隐藏"]').count(), 0);
  assert.equal(await page.getAttribute('.tree-list', 'role'), 'tree');

  // Arrows move and unfold, Enter opens.
  await page.focus('.tree-list');
  await page.keyboard.press('Home');
  let focused = await page.getAttribute('.tree-row.focused', 'data-path');
  while (focused !== '树') {
    await page.keyboard.press('ArrowDown');
    focused = await page.getAttribute('.tree-row.focused', 'data-path');
  }
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector(`${row('树')}[aria-expanded="true"]`);
  await page.keyboard.press('ArrowRight'); // into the folder: its first child, 子
  await page.keyboard.press('ArrowDown'); // 叶.md
  assert.equal(await page.getAttribute('.tree-row.focused', 'data-path'), '树/叶.md');
  await page.keyboard.press('Enter');
  await page.waitForSelector(title('树/叶.md'));

  // F2 on a tree row renames that row.
  await page.focus('.tree-list');
  await page.keyboard.press('F2');
  await page.waitForSelector('.modal input');
  await page.keyboard.press('Escape');

  // The open state survives a reload; the dot-folder shows on request.
  await page.reload();
  await page.waitForSelector(`${row('树')}[aria-expanded="true"]`);
  assert.equal(await page.getAttribute(row('树/子'), 'aria-expanded'), 'false');
  await page.click('.side-tools button[title="显示/隐藏以点开头的文件夹"]');
  await page.waitForSelector(row('.隐藏'));
  await page.click('.side-tools button[title="显示/隐藏以点开头的文件夹"]');
  await page.waitForSelector(row('.隐藏'), { state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('only the rows in sight are in the page', async () => {
  for (let i = 0; i < 400; i++) app.write(`多/n${String(i).padStart(3, '0')}.md`, 'x');
  const page = await br.page(app.url);
  await reveal(page, '多/n000.md');
  const in_page = await page.locator('.tree-row').count();
  assert.ok(in_page < 120, `${in_page} rows in the page`);
  await page.locator('[data-testid="file-tree"]').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.waitForSelector(row('多/n399.md'));
  await page.context().close();
});

test('history: each note has an address; back and forward stay in the app; a reload reopens the note', async () => {
  app.write('史/甲.md', '# 甲\n\n去 [[乙]]。\n');
  app.write('史/乙.md', '# 乙\n');
  const page = await br.page(app.url);
  await open_note(page, '史/甲.md');
  assert.equal(new URL(page.url()).hash, `#/note/${encodeURIComponent('史/甲.md').replace(/%2F/g, '/')}`);
  await page.click('.seg-btn[data-mode="split"]');
  await page.click('[data-testid="preview"] a.wikilink[data-target="乙"]');
  await page.waitForSelector(title('史/乙.md'));
  await page.keyboard.press('Alt+ArrowLeft');
  await page.waitForSelector(title('史/甲.md'));
  await page.keyboard.press('Alt+ArrowRight');
  await page.waitForSelector(title('史/乙.md'));
  await page.goBack();
  await page.waitForSelector(title('史/甲.md'));
  assert.ok(page.url().startsWith(app.url));
  await page.reload();
  await page.waitForSelector(title('史/甲.md'));
  await page.context().close();
});

test('a save that fails keeps the text, says so, and a retry saves it', async () => {
  app.write('存/稿.md', '开头\n');
  const page = await br.page(app.url);
  await open_note(page, '存/稿.md');
  await page.route('**/api/files/save', (r) => r.abort());
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('不能丢');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="doc-bar"][data-kind="save_failed"]');
  assert.match(await page.textContent('.cm-content'), /不能丢/);
  assert.equal(await page.getAttribute('[data-testid="save-state"]', 'class'), 'st-save error');
  assert.equal(app.read('存/稿.md'), '开头\n');
  await page.unroute('**/api/files/save');
  await page.click('[data-testid="doc-bar"] .btn-primary');
  await page.waitForSelector('[data-testid="save-state"].clean');
  assert.equal(app.read('存/稿.md'), '开头\n不能丢');
  assert.ok(await page.locator('[data-testid="doc-bar"]').isHidden());
  await page.context().close();
});

test('rename onto an existing name asks before replacing', async () => {
  app.write('重名/旧.md', '旧的\n');
  app.write('重名/新.md', '已有的\n');
  const page = await br.page(app.url);
  await reveal(page, '重名/旧.md');
  await page.click(row('重名/旧.md'), { button: 'right' });
  await page.click('.menu-item:has-text("重命名")');
  await page.fill('.modal input', '新.md');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal .confirm-text');
  await page.click('.modal .btn-secondary');
  assert.equal(app.read('重名/新.md'), '已有的\n');
  assert.ok(app.exists('重名/旧.md'));
  await page.context().close();
});

test('uploading onto an existing name can keep both', async () => {
  app.write('传/图.png', 'old');
  const dir = temp_dir('upload-twice');
  const file = path.join(dir, '图.png');
  fs.writeFileSync(file, 'new');
  const page = await br.page(app.url);
  await reveal(page, '传/图.png');
  await page.click(row('传'), { button: 'right' });
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.click('.menu-item:has-text("上传到此文件夹")'),
  ]);
  await chooser.setFiles(file);
  await page.click('.modal .btn-primary'); // keep both
  await page.waitForSelector(row('传/图 (2).png'));
  assert.equal(app.read('传/图.png'), 'old');
  assert.equal(app.read('传/图 (2).png'), 'new');
  fs.rmSync(dir, { recursive: true, force: true });
  await page.context().close();
});

test('an edit on disk during unsaved typing brings the conflict bar, and both texts survive', async (t) => {
  if (!(await needs(t, 'GET', '/api/files/changes'))) return;
  app.write('冲突/笔记.md', '原文\n');
  const page = await br.page(app.url);
  await open_note(page, '冲突/笔记.md');
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('我的修改');
  app.write('冲突/笔记.md', '别处的修改\n');
  await page.waitForSelector('[data-testid="doc-bar"][data-kind="changed"]', { timeout: 5000 });
  // Autosave waits: the disk keeps the other program's text.
  await page.waitForTimeout(2000);
  assert.equal(app.read('冲突/笔记.md'), '别处的修改\n');
  await page.click('[data-testid="doc-bar"] button:has-text("对比")');
  assert.match(await page.textContent('[data-testid="compare-disk"]'), /别处的修改/);
  assert.match(await page.textContent('[data-testid="compare-mine"]'), /我的修改/);
  await shot(page, 'conflict-compare');
  await page.click('.modal .btn-primary'); // keep mine
  await page.waitForSelector('[data-testid="save-state"].clean');
  assert.match(app.read('冲突/笔记.md'), /我的修改/);
  await page.context().close();
});

test('an edit on disk without local edits reloads the note', async (t) => {
  if (!(await needs(t, 'GET', '/api/files/changes'))) return;
  app.write('外改/笔记.md', '第一版\n');
  const page = await br.page(app.url);
  await open_note(page, '外改/笔记.md');
  app.write('外改/笔记.md', '第二版\n');
  await page.waitForFunction(() => document.querySelector('.cm-content')?.textContent.includes('第二版'), null, {
    timeout: 5000,
  });
  assert.ok(await page.locator('[data-testid="doc-bar"]').isHidden());
  await page.context().close();
});

test('a two-way link shows in both notes’ backlinks', async (t) => {
  if (!(await needs(t, 'GET', '/api/files/links?path=x'))) return;
  app.write('双向/东.md', '# 东\n\n见 [[西]]\n');
  app.write('双向/西.md', '# 西\n\n见 [[东]]\n');
  const page = await br.page(app.url);
  for (const [me, other] of [
    ['双向/东.md', '西.md'],
    ['双向/西.md', '东.md'],
  ]) {
    await open_note(page, me);
    // The panel stays as the user left it: open it only when it is closed.
    if (!(await page.locator('[data-testid="backlinks"]').isVisible())) await page.click('.links-toggle');
    await page.locator('[data-testid="backlinks"] .mention-name', { hasText: other }).waitFor({ timeout: 5000 });
  }
  await page.context().close();
});

test('renaming a linked note offers to update the links and rewrites the linking notes', async (t) => {
  if (!(await needs(t, 'GET', '/api/files/links?path=x'))) return;
  app.write('改名/目标.md', '# 目标\n');
  app.write('改名/引用.md', '指向 [[目标]] 和 [[目标#小节|别名]]\n');
  const page = await br.page(app.url);
  await reveal(page, '改名/目标.md');
  await page.click(row('改名/目标.md'), { button: 'right' });
  await page.click('.menu-item:has-text("重命名")');
  await page.fill('.modal input', '新目标.md');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal .link-updates');
  assert.match(await page.textContent('.modal .confirm-text'), /2/);
  await page.click('.modal .btn-primary');
  await page.waitForSelector(row('改名/新目标.md'));
  assert.equal(app.read('改名/引用.md'), '指向 [[新目标]] 和 [[新目标#小节|别名]]\n');
  await page.context().close();
});

test('content search finds words inside note bodies, in Chinese and in English', async (t) => {
  if (!(await needs(t, 'GET', '/api/files/search?q=x'))) return;
  app.write('搜索/甲.md', '# 甲\n\n今天讨论了量子纠缠的实验。\n');
  app.write('搜索/乙.md', '# 乙\n\nThe photosynthesis chapter starts here.\n');
  const page = await br.page(app.url);
  await page.waitForSelector('.tree-row');
  for (const [q, file] of [
    ['量子纠缠', '搜索/甲.md'],
    ['photosynthesis', '搜索/乙.md'],
  ]) {
    await page.keyboard.press('Control+Shift+F');
    await page.fill('.search-input', q);
    await page.waitForSelector(`.search-group[data-path="${file}"] mark`);
    await page.keyboard.press('Enter');
    await page.waitForSelector(title(file));
    const selected = await page.evaluate(() => getSelection()?.toString() ?? '');
    assert.equal(selected, q);
  }
  await page.context().close();
});

test('content search says how many notes match and shows them all on request', async () => {
  for (let i = 0; i < 63; i++) app.write(`多/第${String(i).padStart(2, '0')}.md`, `# ${i}\n\nzebracrossing ${i}\n`);
  const page = await br.page(app.url);
  await open_note(page, '多/第00.md');
  await page.click('.cm-content');
  await page.keyboard.press('Control+Shift+F');
  // The layout height: the dialog's opening animation scales what getBoundingClientRect reports.
  const height = await page.evaluate(() => document.querySelector('.search-input').offsetHeight);
  await page.fill('.search-input', 'zebracrossing');
  await page.waitForFunction(() => document.querySelectorAll('.search-group').length === 50);
  assert.match(await page.textContent('.search-status'), /50 \/ 63/);
  assert.equal(await page.evaluate(() => document.querySelector('.search-input').offsetHeight), height);
  // No find panel of the editor under the search dialog.
  assert.equal(await page.locator('.cm-search').count(), 0);
  await page.click('.search-more');
  await page.waitForFunction(() => document.querySelectorAll('.search-group').length === 63);
  assert.equal(await page.isHidden('.search-more'), true);
  assert.equal(new Set(await page.$$eval('.search-group', (g) => g.map((x) => x.dataset.path))).size, 63);
  await page.selectOption('.search-sort', 'name');
  await page.waitForFunction(() => document.querySelector('.search-group')?.dataset.path === '多/第00.md');
  await page.context().close();
});

test('a task box ticked in the preview changes and saves the note', async () => {
  app.write('任务.md', '# 任务\n\n- [ ] 买菜\n- [x] 写周报\n');
  const page = await br.page(app.url);
  await open_note(page, '任务.md');
  await page.click('.seg-btn[data-mode="preview"]');
  const boxes = page.locator('[data-testid="preview"] .task-box');
  assert.equal(await boxes.count(), 2);
  assert.equal(await boxes.nth(0).getAttribute('aria-checked'), 'false');
  await boxes.nth(0).click();
  await page.waitForSelector('[data-testid="save-state"].clean');
  await page.waitForFunction(
    () => document.querySelector('[data-testid="preview"] .task-box')?.getAttribute('aria-checked') === 'true',
  );
  assert.equal(app.read('任务.md'), '# 任务\n\n- [x] 买菜\n- [x] 写周报\n');
  await page.context().close();
});

test('a note cannot paint over the app', async () => {
  app.write(
    '覆盖.md',
    '# 覆盖\n\n<div style="position:fixed;inset:0;z-index:99999;background:red" id="cover">盖住</div>\n',
  );
  const page = await br.page(app.url);
  await open_note(page, '覆盖.md');
  await page.click('.seg-btn[data-mode="preview"]');
  await page.waitForSelector('[data-testid="preview"] h1');
  const cover = page.locator('[data-testid="preview"] #cover');
  assert.equal(await cover.getAttribute('style'), null);
  // The top bar is still what is at its own place on screen.
  const hit = await page.evaluate(() => {
    const r = document.querySelector('.topbar').getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.topbar') !== null;
  });
  assert.ok(hit);
  await page.context().close();
});

test('an AI error text shows as an error with Retry and is never offered for insertion', async () => {
  app.write('润色.md', '# 润色\n\n一段文字。\n');
  // A service on a port where nothing listens: the client's "network failure" text comes back.
  const probe = net.createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const port = probe.address().port;
  await new Promise((r) => probe.close(r));
  set_ai_service(app, `http://127.0.0.1:${port}/v1`);
  const page = await br.page(app.url);
  await open_note(page, '润色.md');
  await page.click('.ai-btn');
  await page.click('.menu-item:has-text("润色")');
  await page.waitForSelector('.modal [data-testid="ai-error"]');
  assert.equal(await page.locator('.modal button:has-text("替换")').count(), 0);
  assert.equal(await page.locator('.modal textarea').count(), 0);
  assert.equal(await page.locator('.modal [data-testid="ai-retry"]').count(), 1);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+j');
  await page.fill('.chat-input', '你好');
  await page.keyboard.press('Enter');
  const msg = page.locator('[data-testid="ai-message"]').last();
  await msg.locator('[data-testid="ai-error"]').waitFor();
  assert.equal(await msg.locator('[data-testid="sources"]').count(), 0);
  await page.context().close();
});

test('remote images load only on request; ==highlight== is marked', async () => {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits++;
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/pic.png`;
  try {
    app.write('远程.md', `# 远程\n\n![图](${url})\n\n<img src="${url}?raw">\n\n这是 ==重点== 文字\n`);
    const page = await br.page(app.url);
    await open_note(page, '远程.md');
    await page.click('.seg-btn[data-mode="preview"]');
    await page.waitForSelector('[data-testid="preview"] mark:has-text("重点")');
    await page.waitForTimeout(300);
    assert.equal(hits, 0);
    assert.equal(await page.locator('[data-testid="preview"] img[src^="http"]').count(), 0);
    await page.click('[data-testid="load-remote"]');
    await page.waitForSelector('[data-testid="preview"] img[src^="http"]');
    // The browser asks for the image on its own time.
    await until(() => hits >= 1);
    await page.context().close();
  } finally {
    await new Promise((r) => server.close(r));
  }
});

test('footnotes, heading links and callouts render as such', async () => {
  app.write('标题/目标.md', '# 目标\n\n' + '填充\n\n'.repeat(80) + '## 第二节\n\n到了。\n');
  app.write(
    '标题/起点.md',
    '# 起点\n\n见 [[目标#第二节]]。脚注在此[^1]。\n\n> [!warning] 小心\n> 地滑\n\n[^1]: 这是脚注。\n',
  );
  const page = await br.page(app.url);
  await open_note(page, '标题/起点.md');
  await page.click('.seg-btn[data-mode="preview"]');
  const preview = page.locator('[data-testid="preview"]');
  await preview.locator('blockquote.callout-warning .callout-title:has-text("小心")').waitFor();
  assert.equal(await preview.locator('.footnotes li').count(), 1);
  assert.equal(await preview.locator('a.wikilink.missing').count(), 0);
  await preview.locator('a.wikilink[data-heading="第二节"]').click();
  await page.waitForSelector(title('标题/目标.md'));
  await page.waitForFunction(() => {
    const h = [...document.querySelectorAll('[data-testid="preview"] h2')].find((x) => x.textContent === '第二节');
    const pane = document.querySelector('.preview-pane');
    return h && pane.scrollTop > 0;
  });
  await page.context().close();
});

test('typing [[ offers note names and completes the link', async () => {
  app.write('补全/目的地笔记.md', '# 目的地笔记\n');
  app.write('补全/写作.md', '# 写作\n\n');
  const page = await br.page(app.url);
  await open_note(page, '补全/写作.md');
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('去 [[目的地');
  await page.waitForSelector('.cm-tooltip-autocomplete li:has-text("目的地笔记")');
  // The list takes Enter only after a short delay, so that a fast typist's Enter is a new line.
  await page.waitForTimeout(200);
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="save-state"].clean');
  assert.equal(app.read('补全/写作.md'), '# 写作\n\n去 [[目的地笔记]]');
  await page.context().close();
});

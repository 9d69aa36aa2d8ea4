// The app in a real browser against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  start_app,
  start_browser,
  start_fake_ai,
  shot,
  temp_dir,
  reveal,
  until,
  open_note,
  set_ai_service,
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

async function reload_tree(page) {
  await page.click('.side-tools button[title="刷新"]');
}

test('the shell renders and keeps working when endpoints are missing', async () => {
  const page = await br.page(app.url);
  await page.waitForSelector('.topbar .brand-name');
  await page.waitForSelector('.ws-card .ws-name');
  assert.equal(await page.title(), '笔记桌面客户端');
  // Every part of the shell stands even when an answer is an error envelope.
  for (const sel of ['.sidebar', '.main', '.statusbar', '.filter-input']) assert.ok(await page.$(sel), sel);
  await page.keyboard.press('Control+/');
  await page.waitForSelector('.shortcut-table');
  await page.keyboard.press('Escape');
  await page.click('.theme-toggle');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await shot(page, 'shell-dark');
  await page.click('.theme-toggle');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('create a note, type, save, reload and see it', async () => {
  const page = await br.page(app.url);
  await page.click('.side-tools button[title="新建笔记"]');
  await page.fill('.modal input', '第一篇');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.doc-title[title="第一篇.md"]');
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('你好，世界 hello');
  await page.waitForSelector('[data-testid="save-state"].dirty');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="save-state"].clean');
  assert.match(app.read('第一篇.md'), /你好，世界 hello/);
  await page.reload();
  await page.waitForSelector('.doc-title[title="第一篇.md"]');
  assert.match(await page.textContent('.cm-content'), /你好，世界 hello/);
  await shot(page, 'note-saved');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a wiki link opens its target; a missing one is offered for creation', async () => {
  app.write('链接/起点.md', '# 起点\n\n去 [[终点]] 看看，还有 [[不存在的页]]。 #旅行\n');
  app.write('终点.md', '# 终点\n\n到了。\n');
  const page = await br.page(app.url);
  await open_note(page, '链接/起点.md');
  await page.click('.seg-btn[data-mode="split"]');
  await page.click('[data-testid="preview"] a.wikilink[data-target="终点"]');
  await page.waitForSelector('.doc-title[title="终点.md"]');
  await open_note(page, '链接/起点.md');
  await page.click('[data-testid="preview"] a.wikilink.missing');
  await page.click('.modal .btn-primary');
  await page.waitForSelector('.doc-title[title="链接/不存在的页.md"]');
  assert.ok(app.exists('链接/不存在的页.md'));
  await page.context().close();
});

test('rename through the menu and move by drag and drop', async () => {
  app.write('整理/.keep', '');
  app.write('草稿.md', '草稿内容\n');
  const page = await br.page(app.url);
  await page.click(row('草稿.md'), { button: 'right' });
  await page.click('.menu-item:has-text("重命名")');
  await page.fill('.modal input', '定稿.md');
  await page.keyboard.press('Enter');
  await page.waitForSelector(row('定稿.md'));
  assert.ok(app.exists('定稿.md') && !app.exists('草稿.md'));
  await page.dragAndDrop(row('定稿.md'), row('整理'));
  await until(() => app.exists('整理/定稿.md'));
  await reveal(page, '整理/定稿.md');
  assert.equal(app.read('整理/定稿.md'), '草稿内容\n');
  await shot(page, 'tree-after-move');
  await page.context().close();
});

test('delete asks first, then removes the file', async () => {
  app.write('删除我.md', 'x');
  const page = await br.page(app.url);
  await page.click(row('删除我.md'), { button: 'right' });
  await page.click('.menu-item.danger');
  await page.click('.modal .btn-secondary');
  assert.ok(app.exists('删除我.md'));
  await page.click(row('删除我.md'), { button: 'right' });
  await page.click('.menu-item.danger');
  await page.click('.modal .btn-danger');
  await page.waitForSelector(row('删除我.md'), { state: 'detached' });
  assert.ok(!app.exists('删除我.md'));
  await page.context().close();
});

test('upload through the picker writes the file into the vault', async () => {
  const dir = temp_dir('upload');
  const file = path.join(dir, 'photo.png');
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64',
  );
  fs.writeFileSync(file, png);
  const page = await br.page(app.url);
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.click('.side-tools button[title="上传文件"]'),
  ]);
  await chooser.setFiles(file);
  await page.waitForSelector(row('photo.png'));
  assert.deepEqual(fs.readFileSync(path.join(app.vault, 'photo.png')), png);
  assert.match(await page.textContent('.ws-usage-text'), /已用 \d/);
  fs.rmSync(dir, { recursive: true, force: true });
  await page.context().close();
});

test('an export shows that it is working until the archive downloads', async () => {
  app.write('export/a.md', '# A\n');
  const page = await br.page(app.url);
  await page.waitForSelector('.tree-row');
  // The real answer, held back the way packing a large vault holds it.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/api/files/export_zip', async (route) => {
    const response = await route.fetch();
    await held;
    await route.fulfill({ response });
  });
  const download = page.waitForEvent('download');
  const button = '[data-testid="export-zip"]';
  await page.click(button);
  await page.waitForSelector(`${button}.busy[aria-busy="true"]:disabled`);
  await page.waitForFunction(() =>
    /正在打包工作区… 已用 [1-9]\d* 秒/.test(document.querySelector('[data-testid="progress-text"]')?.textContent),
  );
  await shot(page, 'export-busy');
  release();
  const file = await (await download).path();
  assert.equal(fs.readFileSync(file).subarray(0, 2).toString(), 'PK');
  await page.waitForSelector(`${button}:not(.busy):enabled`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a PDF opens in the preview with ranged reads', async () => {
  app.write('资料/手册.pdf', minimal_pdf('Hello PDF'));
  const page = await br.page(app.url);
  const [res] = await Promise.all([
    page.waitForResponse((r) => r.url().includes('/api/files/preview')),
    reveal(page, '资料/手册.pdf').then(() => page.click(row('资料/手册.pdf'))),
  ]);
  assert.ok([200, 206].includes(res.status()));
  assert.equal(res.headers()['content-type'], 'application/pdf');
  await page.waitForSelector('[data-testid="pdf-frame"]');
  await shot(page, 'pdf-preview');
  await page.context().close();
});

test('the graph draws the vault and opens a note on click', async () => {
  app.write('图/甲.md', '# 甲\n[[乙]] #图谱\n');
  app.write('图/乙.md', '# 乙\n[[甲]]\n');
  const page = await br.page(app.url);
  await page.keyboard.press('Control+g');
  await page.waitForSelector('[data-testid="graph-canvas"][data-settled="1"]', { timeout: 20000 });
  assert.ok(Number(await page.getAttribute('[data-testid="graph-canvas"]', 'data-nodes')) >= 2);
  await shot(page, 'graph');
  await page.fill('.graph-search', '乙');
  const box = await page.locator('[data-testid="graph-canvas"] canvas').first().boundingBox();
  // The focus glides the node to the centre; on a busy machine frames come
  // late, so focus and click again until the note opens.
  let opened = false;
  for (let attempt = 0; attempt < 8 && !opened; ++attempt) {
    await page.focus('.graph-search');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(800 + attempt * 400);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    opened = await page.waitForSelector('.doc-title[title="图/乙.md"]', { timeout: 3000 }).then(
      () => true,
      () => false,
    );
  }
  assert.ok(opened, 'clicking the focused node opens its note');
  await page.context().close();
});

test('AI chat shows the reply, its sources and an action card that creates the note', async () => {
  app.write('知识/番茄工作法.md', '# 番茄工作法\n\n番茄工作法把时间切成二十五分钟的专注段。\n');
  const block =
    '```action\n{"action": "create", "path": "AI/学习计划.md", "content": "# 学习计划\\n\\n每天两个番茄。", "description": "新建学习计划"}\n```';
  const ai = await start_fake_ai(() => `好的，这是根据**番茄工作法**整理的计划。\n\n${block}`);
  set_ai_service(app, ai.base_url, { auto_execute_actions: false });
  try {
    const page = await br.page(app.url);
    await page.keyboard.press('Control+j');
    await page.fill('.chat-input', '番茄工作法 学习计划');
    await page.keyboard.press('Enter');
    const msg = page.locator('[data-testid="ai-message"]').last();
    await msg.locator('strong:has-text("番茄工作法")').waitFor();
    await msg.locator('[data-testid="sources"] .source:has-text("番茄工作法.md")').waitFor();
    const card = msg.locator('[data-testid="action-card"][data-path="AI/学习计划.md"]');
    await card.waitFor();
    await shot(page, 'ai-chat');
    assert.ok(!app.exists('AI/学习计划.md'));
    await card.locator('[data-testid="run-action"]').click();
    await card.locator('.action-done').waitFor();
    assert.equal(app.read('AI/学习计划.md'), '# 学习计划\n\n每天两个番茄。');
    await reveal(page, 'AI/学习计划.md');
    assert.equal(ai.requests.length, 1);
    await page.context().close();
  } finally {
    await ai.close();
  }
});

test('a hostile note renders inert', async () => {
  app.write(
    'xss.md',
    [
      '# 危险',
      '<script>window.__pwned = "script"</script>',
      '<img src="nope.png" onerror="window.__pwned = \'onerror\'">',
      "[点我](javascript:window.__pwned='link')",
      '<a href="javascript:window.__pwned=\'html-link\'">也点我</a>',
      '<iframe src="javascript:window.parent.__pwned=\'frame\'"></iframe>',
      '[[<img src=x onerror="window.__pwned=\'wiki\'">]]',
    ].join('\n\n'),
  );
  const page = await br.page(app.url);
  await open_note(page, 'xss.md');
  await page.click('.seg-btn[data-mode="preview"]');
  await page.waitForSelector('[data-testid="preview"] h1');
  await page.waitForTimeout(300);
  const preview = page.locator('[data-testid="preview"]');
  assert.equal(await preview.locator('script, iframe, [onerror]').count(), 0);
  for (const href of await preview.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href') ?? ''))) {
    assert.ok(!/^\s*javascript:/i.test(href), href);
  }
  for (const a of await preview.locator('a:not(.wikilink)').all()) await a.click().catch(() => {});
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});

// A one-page PDF with the given text in Helvetica.
function minimal_pdf(text) {
  const stream = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`;
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// The assistant panel: conversations kept per vault across reloads, sources and their [n] markers,
// cards that can be dismissed, Undo of actions the server ran at once, the way to the settings, the
// streamed answer with Stop and Retry, the service's own error message, and the connection test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start_app, start_browser, start_fake_ai, set_ai_service, has_endpoint, shot, until } from './harness.mjs';

let app;
let br;
let ai;
let reply = () => 'ok';

before(async () => {
  app = await start_app();
  br = await start_browser();
  ai = await start_fake_ai((body) => reply(body));
});

after(async () => {
  await ai?.close();
  await br?.close();
  await app?.stop();
});

const last_msg = (page) => page.locator('[data-testid="ai-message"]').last();

async function ask(page, question) {
  const before_count = await page.locator('[data-testid="ai-message"]').count();
  await page.fill('.chat-input', question);
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => {
    const all = document.querySelectorAll('[data-testid="ai-message"]');
    const last = all[all.length - 1];
    return all.length > n && !last.querySelector('.typing') && !last.dataset.streaming;
  }, before_count);
  return last_msg(page);
}

// The page takes the new language by reloading, after it has set it: waiting for the reload
// keeps the next steps off the page that is going.
async function switch_language(page) {
  await Promise.all([page.waitForEvent('load'), page.click('.lang-btn')]);
}

async function open_chat(page) {
  await page.waitForSelector('.ws-path');
  if (!(await page.locator('.chat-input').isVisible())) await page.keyboard.press('Control+j');
  await page.waitForSelector('.chat-input');
}

async function choose_vault(page, dir) {
  await page.click('button[aria-label="切换工作区文件夹"], button[aria-label="Choose vault folder"]');
  await page.fill('.vault-chooser input.input', dir);
  await page.press('.vault-chooser input.input', 'Enter');
  await page.waitForFunction((d) => document.querySelector('.vault-chooser input.input')?.value === d, dir);
  await page.click('.vault-chooser .modal-footer .btn-primary');
  await page.waitForSelector(`.ws-path[title="${dir}"]`);
}

const bubbles = async (page) => (await page.locator('.chat-log .bubble').allTextContents()).map((s) => s.trim());

test('the conversation survives a language switch and is kept per vault', async (t) => {
  if (!(await has_endpoint(app.url, 'GET', '/api/desktop/page_state'))) return t.skip('no page state endpoint');
  set_ai_service(app, ai.base_url);
  reply = (body) => `回答：${body.messages.at(-1).content.split('用户指令：').pop()}`;
  const page = await br.page(app.url);
  await open_chat(page);
  await ask(page, '第一问');
  await switch_language(page);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await open_chat(page);
  await page.waitForSelector('.chat-log .msg-user:has-text("第一问")');
  assert.deepEqual(await bubbles(page), ['第一问', '回答：第一问']);
  // The restored turns are the conversation the assistant sees next.
  await ask(page, '第二问');
  const history = ai.requests.at(-1).body.messages.map((m) => m.content);
  assert.ok(history.includes('第一问') && history.includes('回答：第一问'));

  // Another vault has a conversation of its own; going back brings the first one back.
  const other = path.join(app.home, '另一个库');
  fs.mkdirSync(other);
  await choose_vault(page, other);
  await page.waitForSelector('.chat-intro');
  await ask(page, '别处的问题');
  await choose_vault(page, app.vault);
  await page.waitForSelector('.chat-log .msg-user:has-text("第二问")');
  assert.deepEqual(await bubbles(page), ['第一问', '回答：第一问', '第二问', '回答：第二问']);
  await choose_vault(page, other);
  await page.waitForSelector('.chat-log .msg-user:has-text("别处的问题")');
  assert.equal((await bubbles(page)).length, 2);
  await choose_vault(page, app.vault);
  await switch_language(page);
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('sources are one entry per file without scores, and [n] leads to the file of hit n', async () => {
  set_ai_service(app, ai.base_url);
  const para = (n) => `番茄钟第${n}段：番茄 专注 计时。${'说明文字'.repeat(70)}`;
  app.write('源/长文.md', `${para(1)}\n\n${para(2)}\n`);
  app.write('源/短文.md', '番茄 专注 短文。\n');
  reply = () => '按 [3] 的做法，另见 [1]；[9] 不是资料。`[2]` 是代码。';
  const page = await br.page(app.url);
  await open_chat(page);
  const msg = await ask(page, '番茄 专注');
  // The prompt numbers the reference documents as always.
  const prompt = ai.requests.at(-1).body.messages.at(-1).content;
  assert.match(prompt, /--- 关联文档 1: .+ \(源\/.+\) ---\n/);
  assert.match(prompt, /--- 关联文档 3: /);

  const entries = msg.locator('[data-testid="sources"] .source');
  const paths = await entries.evaluateAll((els) => els.map((e) => e.dataset.path));
  assert.deepEqual([...paths].sort(), ['源/短文.md', '源/长文.md']);
  assert.equal(await msg.locator('.source-score').count(), 0);
  assert.doesNotMatch(await msg.locator('[data-testid="sources"]').textContent(), /\d\.\d{2}/);
  assert.match(await entries.first().locator('.source-passage').textContent(), /番茄/);

  // Markers within the hits become links; others stay text, code stays code.
  assert.deepEqual(await msg.locator('a.cite').allTextContents(), ['[3]', '[1]']);
  const hits = await entries.evaluateAll((els) => Object.fromEntries(els.map((e) => [e.dataset.path, e.dataset.hits])));
  const file_of = (n) => Object.keys(hits).find((p) => hits[p].split(' ').includes(String(n)));
  await msg.locator('a.cite[data-cite="3"]').click();
  await msg.locator(`.source.flash[data-path="${file_of(3)}"]`).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.path), file_of(3));
  assert.equal(await msg.locator('.bubble code').textContent(), '[2]');
  await shot(page, 'ai-sources');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

const action = (a) => '```action\n' + JSON.stringify(a) + '\n```';

test('an action the server ran shows what changed and Undo restores the previous text', async () => {
  set_ai_service(app, ai.base_url, { auto_execute_actions: true });
  app.write('撤销/计划.md', '# 计划\n\n旧的安排\n');
  reply = () =>
    `已修改并新建。\n\n${action({ action: 'modify', path: '撤销/计划.md', content: '# 计划\n\n新的安排\n' })}\n` +
    action({ action: 'create', path: '撤销/新建.md', content: '新笔记' });
  const page = await br.page(app.url);
  await open_chat(page);
  const msg = await ask(page, '改一下计划');
  assert.equal(app.read('撤销/计划.md'), '# 计划\n\n新的安排\n');
  assert.equal(app.read('撤销/新建.md'), '新笔记');
  const modified = msg.locator('[data-testid="action-card"][data-path="撤销/计划.md"]');
  await modified.locator('.action-done').waitFor();
  const diff = await modified.locator('.action-detail').textContent();
  assert.match(diff, /旧的安排/);
  assert.match(diff, /新的安排/);
  await shot(page, 'ai-auto-undo');

  await modified.locator('[data-testid="undo-action"]').click();
  await modified.locator('.action-undone').waitFor();
  assert.equal(app.read('撤销/计划.md'), '# 计划\n\n旧的安排\n');

  // A file changed after the action is left alone; otherwise the created note goes away.
  const created = msg.locator('[data-testid="action-card"][data-path="撤销/新建.md"]');
  app.write('撤销/新建.md', '后来改的');
  await created.locator('[data-testid="undo-action"]').click();
  await page.waitForSelector('.toast:has-text("未撤销")');
  assert.equal(app.read('撤销/新建.md'), '后来改的');
  assert.equal(await created.locator('.action-undone').count(), 0);

  // The undone state is part of the kept conversation.
  await page.reload();
  await open_chat(page);
  await page.locator('[data-testid="action-card"][data-path="撤销/计划.md"] .action-undone').waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('action cards can be dismissed, for good', async () => {
  set_ai_service(app, ai.base_url, { auto_execute_actions: false });
  reply = () => `好的。\n\n${action({ action: 'create', path: '忽略/不要.md', content: 'x' })}`;
  const page = await br.page(app.url);
  await open_chat(page);
  const msg = await ask(page, '建一个');
  const card = msg.locator('[data-testid="action-card"]');
  await card.locator('[data-testid="dismiss-action"]').click();
  await card.waitFor({ state: 'detached' });
  assert.ok(!app.exists('忽略/不要.md'));
  await page.reload();
  await open_chat(page);
  await page.waitForSelector('.chat-log .msg-user:has-text("建一个")');
  assert.equal(await page.locator('[data-testid="action-card"]').count(), 0);
  await page.context().close();
});

test('without a key the assistant opens the AI settings', async () => {
  const page = await br.page(app.url);
  await open_chat(page);
  // An empty key clears the stored one as well.
  await page.evaluate(() =>
    fetch('/api/ai/config', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"api_key": ""}',
    }),
  );
  const msg = await ask(page, '你好');
  await msg.locator('[data-testid="ai-error"]').waitFor();
  await msg.locator('.ai-error-text').click();
  await page.waitForSelector('.settings-modal');
  await page.keyboard.press('Escape');
  await msg.locator('[data-testid="ai-open-settings"]').click();
  await page.waitForSelector('.settings-modal');
  await page.context().close();
});

test('the answer grows as it streams; Stop keeps its text, stops the service and runs nothing', async () => {
  set_ai_service(app, ai.base_url, { auto_execute_actions: true });
  const words = Array.from({ length: 150 }, (_, i) => `词${i} `);
  reply = () => ({
    pieces: ['**开始**：', ...words, action({ action: 'create', path: '停止/不要.md', content: 'x' })],
    gap_ms: 40,
  });
  const page = await br.page(app.url);
  await open_chat(page);
  await page.click('.chat-new');
  await page.fill('.chat-input', '慢慢说');
  await page.keyboard.press('Enter');
  const msg = last_msg(page);
  await msg.locator('.bubble strong:has-text("开始")').waitFor();
  const length_now = async () => (await msg.locator('.bubble').textContent()).length;
  const first = await length_now();
  await until(async () => (await length_now()) > first + 10);
  assert.equal(await msg.getAttribute('data-streaming'), '1');
  await page.click('[data-testid="ai-stop"]');
  await msg.locator('[data-testid="ai-stopped"]').waitFor();
  const kept = (await msg.locator('.bubble').textContent()).trim();
  assert.match(kept, /^开始：词0 词1 /);
  // The service saw its client go long before the end of its answer.
  const log = ai.streams.at(-1);
  await until(() => log.left_early);
  assert.ok(log.sent < log.total / 2, `${log.sent} of ${log.total} sent`);
  assert.ok(!app.exists('停止/不要.md'));
  assert.equal(await msg.locator('[data-testid="action-card"]').count(), 0);

  // The stopped answer stays in the conversation, marked, and the next question goes on from it.
  await page.reload();
  await open_chat(page);
  await last_msg(page).locator('[data-testid="ai-stopped"]').waitFor();
  assert.equal((await last_msg(page).locator('.bubble').textContent()).trim(), kept);
  reply = () => '继续。';
  await ask(page, '接着说');
  const earlier = ai.requests.at(-1).body.messages.find((m) => m.role === 'assistant');
  assert.ok(earlier.content.startsWith('**开始**：词0 词1 ') && !earlier.content.includes('```'), earlier.content);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("in English the service's refusal shows its own message; Retry asks again; Test connection", async () => {
  set_ai_service(app, ai.base_url);
  reply = () => ({ status: 401, body: { error: { message: 'Incorrect API key provided', type: 'invalid_request' } } });
  const page = await br.page(app.url);
  await open_chat(page);
  if ((await page.evaluate(() => document.documentElement.lang)) !== 'en') await switch_language(page);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await open_chat(page);
  await page.click('.chat-new');
  const msg = await ask(page, 'hello');
  const error = (await msg.locator('.ai-error-text').textContent()).trim();
  assert.equal(error, 'The AI service refused the request (HTTP 401): Incorrect API key provided');

  reply = () => 'Second time lucky.';
  await msg.locator('[data-testid="ai-retry"]').click();
  await page.waitForFunction(() => {
    const last = [...document.querySelectorAll('[data-testid="ai-message"]')].at(-1);
    return last && !last.dataset.streaming && last.textContent.includes('Second time lucky.');
  });
  assert.deepEqual(await bubbles(page), ['hello', 'Second time lucky.']);

  // The settings dialog tests the service with what is being edited.
  await page.click('button[aria-label="AI settings"]');
  await page.click('[data-testid="ai-test"]');
  await page.locator('[data-testid="ai-test-result"].ok').waitFor();
  assert.equal((await page.locator('[data-testid="ai-test-result"]').textContent()).trim(), 'Connected');
  reply = () => ({ status: 401, body: { error: { message: 'Incorrect API key provided' } } });
  await page.click('[data-testid="ai-test"]');
  await page.locator('[data-testid="ai-test-result"].failed').waitFor();
  assert.equal(
    (await page.locator('[data-testid="ai-test-result"]').textContent()).trim(),
    'The AI service refused the request (HTTP 401): Incorrect API key provided',
  );
  await page.keyboard.press('Escape');
  await switch_language(page);
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

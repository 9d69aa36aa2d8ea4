// Retrieval by meaning in the page: the embedding model set in the AI settings with the embedding's
// progress (Pause/Resume), search in meaning mode finding a note that shares no word with the
// query, and the related notes of the Links tab listing the open note's neighbours by meaning but not its links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  start_app,
  start_browser,
  start_fake_ai,
  set_ai_service,
  has_endpoint,
  open_note,
  shot,
  until,
} from './harness.mjs';

let app;
let br;
let ai;
// While set, the service holds its embeddings answers until `release()`.
let gate = null;
let release = () => undefined;

before(async () => {
  app = await start_app();
  br = await start_browser();
  ai = await start_fake_ai(() => 'ok', { embeddings: () => (gate ? { wait: gate } : {}) });
  set_ai_service(app, ai.base_url);
  app.write('车/car repair.md', '# Car repair\n\nHow to fix a car: change the oil and mend the brakes.\n');
  app.write('车/garage.md', '# Garage\n\nThe vehicle goes in for service on Monday. See [[auto log]].\n');
  app.write('车/auto log.md', '# Auto log\n\nAuto service and repair notes.\n');
  app.write('dogs.md', '# Dog walking\n\nTake the puppy out twice a day.\n');
  app.write('bread.md', '# Bread\n\nBake the loaf: a recipe from the kitchen.\n');
});

after(async () => {
  release();
  await ai?.close();
  await br?.close();
  await app?.stop();
});

const retrieval_ready = () => has_endpoint(app.url, 'GET', '/api/ai/retrieval');

async function embedding_status(page) {
  return page.evaluate(() => fetch('/api/ai/embedding_status').then((r) => r.json()));
}

async function open_ai_settings(page) {
  await page.click('button[aria-label="AI 配置"], button[aria-label="AI settings"]');
  await page.waitForSelector('[data-testid="emb-model"]');
}

test('without an embedding model: no mode switch in search, and the related notes say how to turn it on', async (t) => {
  if (!(await retrieval_ready())) return t.skip('no retrieval endpoints');
  const page = await br.page(app.url, { width: 1280, height: 800 });
  await open_note(page, '车/garage.md');
  await page.click('.panel-tab[data-tab="links"]');
  await page.click('[data-testid="related-turn-on"]');
  await page.waitForSelector('[data-testid="emb-progress"][data-state="off"]');
  assert.equal(await page.inputValue('[data-testid="retrieval"]'), 'bm25');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+Shift+F');
  await page.fill('.search-input', 'car');
  await page.waitForSelector('.search-group');
  assert.equal(await page.isHidden('[data-testid="search-mode"]'), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a model set in the AI settings embeds the notes: progress, Pause and Resume, then ready', async (t) => {
  if (!(await retrieval_ready())) return t.skip('no retrieval endpoints');
  gate = new Promise((r) => {
    release = r;
  });
  const page = await br.page(app.url, { width: 1280, height: 800 });
  await page.waitForSelector('.tree-row');
  await open_ai_settings(page);
  await page.fill('[data-testid="emb-model"]', 'embed-test');
  // A first model brings retrieval by words and meaning, unless another was picked.
  assert.equal(await page.inputValue('[data-testid="retrieval"]'), 'both');
  await page.click('[data-testid="emb-apply"]');
  const progress = page.locator('[data-testid="emb-progress"]');
  await page.waitForSelector('[data-testid="emb-progress"][data-state="embedding"] .emb-bar');
  const saved = await page.evaluate(() => fetch('/api/ai/retrieval').then((r) => r.json()));
  assert.equal(saved.ai_embedding_model, 'embed-test');
  assert.equal(saved.ai_retrieval, 'both');

  await page.click('[data-testid="emb-pause"]');
  await page.waitForSelector('[data-testid="emb-pause"]:has-text("继续")');
  assert.match(await progress.locator('.emb-text').textContent(), /已暂停/);
  assert.equal((await embedding_status(page)).paused, true);
  await shot(page, 'retrieval-settings-paused');
  await page.click('[data-testid="emb-pause"]');
  await page.waitForSelector('[data-testid="emb-pause"]:has-text("暂停")');
  assert.equal((await embedding_status(page)).paused, false);

  gate = null;
  release();
  await page.waitForSelector('[data-testid="emb-progress"][data-state="ready"]', { timeout: 30000 });
  const status = await embedding_status(page);
  assert.ok(status.total > 0 && status.done === status.total, JSON.stringify(status));
  assert.match(await progress.textContent(), new RegExp(`已就绪：${status.total} 个片段`));
  assert.equal(await page.isHidden('[data-testid="emb-pause"]'), true);
  assert.ok(ai.requests.some((r) => r.url.endsWith('/embeddings') && r.body.model === 'embed-test'));
  await shot(page, 'retrieval-settings-ready');

  // Once ready, the page stops asking for the status.
  const asked = [];
  page.on('request', (r) => r.url().includes('/api/ai/embedding_status') && asked.push(r.url()));
  await new Promise((r) => setTimeout(r, 2500));
  assert.deepEqual(asked, []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('meaning mode finds the note that shares no word with the query', async (t) => {
  if (!(await retrieval_ready())) return t.skip('no retrieval endpoints');
  await until(async () => (await (await fetch(`${app.url}/api/ai/embedding_status`)).json()).state === 'ready');
  for (const [width, height] of [
    [1280, 800],
    [900, 700],
  ]) {
    const page = await br.page(app.url, { width, height, locale: 'en-US' });
    await page.waitForSelector('.tree-row');
    await page.keyboard.press('Control+Shift+F');
    await page.waitForSelector('[data-testid="search-mode"]:not([hidden])');
    await page.selectOption('[data-testid="search-mode"]', 'words');
    await page.fill('.search-input', 'automobile maintenance');
    await page.waitForSelector('.search-status:has-text("No matching files")');
    await page.selectOption('[data-testid="search-mode"]', 'meaning');
    const hit = page.locator('.search-group[data-path="车/car repair.md"]');
    await hit.waitFor();
    // The notes about cars come before the others.
    const paths = await page.$$eval('.search-group', (gs) => gs.map((g) => g.dataset.path));
    const last_car = paths.findLastIndex((p) => p.startsWith('车/'));
    assert.ok(
      paths.slice(0, last_car).every((p) => p.startsWith('车/')),
      paths.join(', '),
    );
    assert.equal(await hit.locator('mark').count(), 0);
    await shot(page, `retrieval-search-meaning-${width}`);
    await hit.locator('.search-hit').first().click();
    await page.waitForSelector('.doc-title[title="车/car repair.md"]');
    // The mode chosen is kept for the next search.
    await page.keyboard.press('Control+Shift+F');
    assert.equal(await page.inputValue('[data-testid="search-mode"]'), 'meaning');
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('related notes list the neighbours by meaning, not the notes linked, and opens them', async (t) => {
  if (!(await retrieval_ready())) return t.skip('no retrieval endpoints');
  await until(async () => (await (await fetch(`${app.url}/api/ai/embedding_status`)).json()).state === 'ready');
  for (const [width, height] of [
    [1280, 800],
    [900, 700],
  ]) {
    const page = await br.page(app.url, { width, height, locale: 'en-US', state: { 'notedesk.panel': '1' } });
    await open_note(page, '车/garage.md');
    await page.click('.panel-tab[data-tab="links"]');
    const list = page.locator('[data-testid="related"]');
    const row = list.locator('.related-row[data-path="车/car repair.md"]');
    await row.waitFor();
    const paths = await list.locator('.related-row').evaluateAll((els) => els.map((e) => e.dataset.path));
    assert.equal(paths[0], '车/car repair.md');
    assert.ok(!paths.includes('车/auto log.md'), 'a linked note is not listed');
    assert.ok(!paths.includes('车/garage.md'), 'nor the note itself');
    assert.match(await row.locator('.related-score').textContent(), /^0\.\d\d$/);
    await shot(page, `retrieval-related-${width}`);
    const tabs_before = await page.locator('.tab').count();
    await row.click();
    await page.waitForSelector('.doc-title[title="车/car repair.md"]');
    assert.equal(await page.locator('.tab').count(), tabs_before, 'opened in the active tab');
    // The open note's neighbours follow it.
    await list.locator('.related-row[data-path="车/garage.md"]').waitFor();
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('related notes follow a note changed on disk once it is embedded again', async (t) => {
  if (!(await retrieval_ready())) return t.skip('no retrieval endpoints');
  app.write('walks.md', '# Walks\n\nThe vehicle needs a repair.\n');
  const page = await br.page(app.url, { width: 1280, height: 800, state: { 'notedesk.panel': '1' } });
  await open_note(page, 'walks.md');
  await page.click('.panel-tab[data-tab="links"]');
  const first = page.locator('[data-testid="related"] .related-row').first();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="related"] .related-row')?.dataset.path?.startsWith('车/'),
    null,
    { timeout: 30000 },
  );
  app.write('walks.md', '# Walks\n\nThe puppy and the hound go out.\n');
  await page.waitForSelector('[data-testid="related"] .related-row[data-path="dogs.md"]:first-child', {
    timeout: 30000,
  });
  assert.equal(await first.getAttribute('data-path'), 'dogs.md');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The full graph in a real browser: orphans, search that dims the rest, filters, Escape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot } from './harness.mjs';

let app;
let br;

before(async () => {
  app = await start_app();
  br = await start_browser();
  app.write('图/甲.md', '# 甲\n[[乙]] [[丙]]\n');
  app.write('图/乙.md', '# 乙\n[[甲]]\n');
  app.write('别处/丙.md', '# 丙\n');
  app.write('孤岛.md', '# 孤岛\n');
});

after(async () => {
  await br?.close();
  await app?.stop();
});

const canvas = '[data-testid="graph-canvas"]';
const nodes = (page) => page.getAttribute(canvas, 'data-nodes').then(Number);

test('the graph hides orphans, dims what search misses, filters by folder and closes on Escape', async () => {
  const page = await br.page(app.url);
  await page.waitForSelector('.tree-row');
  await page.keyboard.press('Control+g');
  await page.waitForSelector(`${canvas}[data-settled="1"]`, { timeout: 30000 });
  // 甲, 乙, 丙 are linked; 孤岛 has no links and stays hidden until asked for.
  assert.equal(await nodes(page), 3);
  await page.click('label.chip-toggle:has-text("孤立节点")');
  assert.equal(await nodes(page), 4);

  await page.fill('.graph-search', '乙');
  await page.waitForSelector(`${canvas}[data-matches="1"]`);
  await shot(page, 'graph-search');

  await page.selectOption('[data-testid="graph-folder"]', '图');
  await page.waitForFunction((sel) => document.querySelector(sel)?.dataset.nodes === '2', canvas);

  await page.locator(canvas).click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.graph-view', { state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

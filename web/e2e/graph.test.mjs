// The full graph in a real browser: orphans, search that dims the rest, filters, clicks that open
// notes, theme repaint and Escape; drawn in a worker, and in the page where a canvas cannot be
// handed to one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot, open_note, until } from './harness.mjs';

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
const count_is = (page, n) =>
  page.waitForFunction(([sel, want]) => document.querySelector(sel)?.dataset.nodes === want, [canvas, String(n)]);

async function open_graph(page) {
  await page.keyboard.press('Control+g');
  await page.waitForSelector(`${canvas}[data-first-frame]`, { timeout: 30000 });
  await page.waitForSelector(`${canvas}[data-settled="1"]`, { timeout: 30000 });
}

// The page loses the means to hand a canvas to a worker, as in browsers without them.
const without_offscreen = () => {
  delete HTMLCanvasElement.prototype.transferControlToOffscreen;
};

for (const renderer of ['worker', 'page']) {
  test(`drawn in the ${renderer}: orphans hidden, search dims the rest, folder filter, a click opens the note, Escape closes`, async () => {
    const page = await br.page(app.url);
    if (renderer === 'page') {
      await page.addInitScript(without_offscreen);
      await page.reload();
    }
    await page.waitForSelector('.tree-row');
    await open_graph(page);
    assert.equal(await page.getAttribute(canvas, 'data-renderer'), renderer);
    // 甲, 乙, 丙 are linked; 孤岛 has no links and stays hidden until asked for.
    assert.equal(await nodes(page), 3);
    await page.click('label.chip-toggle:has-text("孤立节点")');
    await count_is(page, 4);

    await page.fill('.graph-search', '乙');
    await page.waitForSelector(`${canvas}[data-matches="1"]`);
    await shot(page, `graph-search-${renderer}`);

    await page.selectOption('[data-testid="graph-folder"]', '图');
    await count_is(page, 2);
    await page.selectOption('[data-testid="graph-folder"]', '');
    await count_is(page, 4);
    await page.waitForSelector(`${canvas}[data-settled="1"]`);

    // Enter brings the match to the middle; a click there opens it.
    await page.fill('.graph-search', '丙');
    await page.press('.graph-search', 'Enter');
    const box = await page.locator(canvas).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => document.querySelector('.graph-surface')?.style.cursor === 'pointer');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('.doc-title[title="别处/丙.md"]');
    await page.waitForSelector('.graph-view', { state: 'detached' });

    await open_graph(page);
    await page.locator(canvas).click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.graph-view', { state: 'detached' });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}

test('the graph around the open note keeps N hops, the tag filter keeps its notes, and a theme switch repaints', async () => {
  app.write('图/丁.md', '# 丁\n[[乙]] #计划\n');
  app.write('图/乙.md', '# 乙\n[[甲]] #计划\n');
  const page = await br.page(app.url);
  await open_note(page, '别处/丙.md');
  await open_graph(page);
  // 甲 乙 丙 丁 and the tag 计划.
  assert.equal(await nodes(page), 5);
  await page.selectOption('[data-testid="graph-depth"]', '1');
  await count_is(page, 2); // 丙 and 甲
  await page.selectOption('[data-testid="graph-depth"]', '2');
  await count_is(page, 3); // and 乙
  await page.selectOption('[data-testid="graph-depth"]', '0');
  await page.selectOption('[data-testid="graph-tag"]', '计划');
  await count_is(page, 3); // 乙, 丁 and their tag
  await page.waitForSelector(`${canvas}[data-settled="1"]`);

  // A corner of the canvas away from the legend and the buttons that lie over it.
  const box = await page.locator(canvas).boundingBox();
  const corner = { clip: { x: box.x + box.width - 24, y: box.y + 4, width: 16, height: 16 } };
  await page.waitForTimeout(300);
  const before = await page.screenshot(corner);
  await page.click('.theme-toggle');
  // The repaint comes with a later frame, late on a busy machine.
  await until(async () => Buffer.compare(before, await page.screenshot(corner)) !== 0).catch(() =>
    assert.fail('the canvas looks the same after the theme switch'),
  );
  await shot(page, 'graph-dark');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('unresolved targets are off until switched on, and dot-folders are no folder to filter by', async () => {
  app.write('缺/有缺.md', '# 有缺\n[[不存在的笔记]]\n');
  app.write('.隐藏/内.md', '# 内\n[[甲]]\n');
  const page = await br.page(app.url);
  await page.waitForSelector('.tree-row');
  await open_graph(page);
  const before = await nodes(page);
  const folders = await page.$$eval('[data-testid="graph-folder"] option', (os) => os.map((o) => o.value));
  assert.ok(folders.includes('缺') && !folders.some((f) => f.startsWith('.')), folders.join());
  // The note whose only link names nothing joins the picture with that name.
  await page.click('label.chip-toggle:has-text("未创建")');
  await count_is(page, before + 2);
  await page.waitForSelector(`${canvas}[data-settled="1"]`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

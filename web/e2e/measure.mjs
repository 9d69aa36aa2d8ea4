// Measures the front end on a generated 10,000-note vault in headless Chromium (not a test):
// tree visible after the file list arrives, folding a folder, keystroke-to-paint in the editor,
// quick-open results. Run with NOTEDESK_BIN and NOTEDESK_STATIC set, as for the browser tests:
//   [MODE=edit|split] node e2e/measure.mjs [NOTES]
import { start_app, start_browser } from './harness.mjs';
import { generate_vault, note_path } from './gen_vault.mjs';

const NOTES = Number(process.argv[2] ?? 10000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`;

// In the page: time from an event until the frame after it has been painted.
const PAINT_PROBE = () => {
  window.__paint = [];
  window.__after_paint = (start) =>
    requestAnimationFrame(() => setTimeout(() => window.__paint.push(performance.now() - start), 0));
};

const app = await start_app();
const br = await start_browser();
try {
  generate_vault(app.vault, NOTES);
  const page = await br.page('about:blank');
  // MODE=edit|split|preview picks the note's view mode (the default follows the window width).
  if (process.env.MODE) await page.addInitScript((m) => localStorage.setItem('notedesk.mode', m), process.env.MODE);
  await page.addInitScript(() => {
    // First tree row in the page, and when the list answer ended.
    new MutationObserver((_, obs) => {
      if (document.querySelector('.tree-row')) {
        window.__tree_at = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const list_done = page.waitForResponse((r) => r.url().includes('/api/files/list')).then((r) => r.finished());
  await page.goto(app.url);
  await list_done;
  await page.waitForSelector('.tree-row');
  const tree_ms = await page.evaluate(() => {
    const e = performance.getEntriesByType('resource').find((x) => x.name.includes('/api/files/list'));
    return window.__tree_at - e.responseEnd;
  });
  const rows_in_page = await page.locator('.tree-row').count();
  console.log(`tree visible after the list arrived: ${tree_ms.toFixed(1)} ms (${rows_in_page} rows in the page)`);

  // Folding: open and close top-level folders.
  await page.evaluate(PAINT_PROBE);
  const folders = await page.$$eval('.tree-row.is-folder', (rows) => rows.map((r) => r.dataset.path));
  for (let i = 0; i < 10; i++) {
    // Unfold then fold the same folder, so the others stay where they are.
    const folder = folders[Math.floor(i / 2) % folders.length];
    await page.evaluate((p) => {
      const start = performance.now();
      document.querySelector(`.tree-row[data-path="${p}"]`).click();
      window.__after_paint(start);
    }, folder);
    await page.waitForFunction((n) => window.__paint.length >= n, i + 1);
  }
  console.log(`fold or unfold a folder: ${fmt(await page.evaluate(() => window.__paint))}`);

  // Keystrokes in a long note: from keydown to the frame that shows the letter.
  const big = note_path(Math.floor(NOTES / 2));
  app.write(big, `${'Lorem ipsum dolor sit amet, 中文内容的一段话。\n'.repeat(2000)}`);
  await page.goto(`${app.url}/#/note/${encodeURIComponent(big).replace(/%2F/g, '/')}`);
  await page.waitForSelector('.cm-content');
  await page.click('.cm-content');
  await page.evaluate(PAINT_PROBE);
  await page.evaluate(() =>
    document.querySelector('.cm-content').addEventListener('keydown', (e) => window.__after_paint(e.timeStamp), true),
  );
  for (const ch of 'the quick brown fox jumps over the lazy dog 12345') {
    await page.keyboard.type(ch);
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(300);
  console.log(`keystroke to paint in the editor: ${fmt(await page.evaluate(() => window.__paint))}`);

  // Quick open: from each typed letter to the painted results.
  await page.keyboard.press('Control+p');
  await page.waitForSelector('.quick-input');
  await page.evaluate(PAINT_PROBE);
  await page.evaluate(() =>
    document.querySelector('.quick-input').addEventListener('keydown', (e) => window.__after_paint(e.timeStamp), true),
  );
  for (const ch of 'note-0420') {
    await page.keyboard.type(ch);
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(300);
  console.log(`quick open results: ${fmt(await page.evaluate(() => window.__paint))}`);
  if (page.errors.length) console.log('page errors:', page.errors);
} finally {
  await br.close();
  await app.stop();
}

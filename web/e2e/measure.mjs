// Measures the front end on a generated 10,000-note vault in headless Chromium (not a test):
// tree visible after the file list arrives, folding a folder, keystroke-to-paint in the editor,
// quick-open results, and a 2 MB note: opening it and keystroke-to-paint in each view mode. Run
// with NOTEDESK_BIN and NOTEDESK_STATIC set, as for the browser tests:
//   [MODE=edit|split] node e2e/measure.mjs [NOTES] [--big-note-only]
import { start_app, start_browser } from './harness.mjs';
import { generate_vault, note_path } from './gen_vault.mjs';

const BIG_ONLY = process.argv.includes('--big-note-only');
const NOTES = Number(process.argv.slice(2).find((a) => !a.startsWith('--')) ?? (BIG_ONLY ? 100 : 10000));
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
  if (!BIG_ONLY) await vault_figures(page);
  await big_note_figures(page);
  if (page.errors.length) console.log('page errors:', page.errors);
} finally {
  await br.close();
  await app.stop();
}

async function vault_figures(page) {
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
  await page.keyboard.press('Escape');
}

// A 2 MB note as people write them: headings, lists, tasks, links, tags, code, tables and quotes.
function big_note_text(bytes) {
  const block = (i) =>
    [
      `## Section ${i} 第 ${i} 节`,
      '',
      `Some **bold** and _italic_ text with a [[note-${String(i % 97).padStart(5, '0')}]] link, #tag-${i % 13} and \`code\`.`,
      '中文段落：学习计划与会议记录，包含一些较长的句子以便换行显示在编辑器中。'.repeat(2),
      '',
      `- item one of ${i}`,
      `- [ ] task ${i}`,
      `- [x] done ${i}`,
      '',
      '```js',
      `const x${i} = ${i} * 2;`,
      '```',
      '',
      '| a | b |',
      '| - | - |',
      `| ${i} | ${i * 2} |`,
      '',
      `> a quote ${i}`,
      '',
    ].join('\n');
  const parts = ['# A long note', ''];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const b = block(i);
    parts.push(b);
    size += Buffer.byteLength(b) + 1;
  }
  return parts.join('\n');
}

// Opening a 2 MB note from the address (each time from a small note), until its text (and in the
// preview modes its rendering) is on screen; then keystroke-to-paint while typing in it.
async function big_note_figures(page) {
  const big = 'big/two-mb.md';
  const small = 'big/small.md';
  app.write(big, big_note_text(2 * 1024 * 1024));
  app.write(small, '# small\n');
  const address = (p) => `#/note/${encodeURIComponent(p).replace(/%2F/g, '/')}`;
  await page.goto(`${app.url}/${address(small)}`);
  await page.waitForSelector('.doc-title[title="big/small.md"]', { timeout: 60000 });
  for (const mode of ['edit', 'split', 'preview']) {
    const opens = [];
    for (let i = 0; i < 3; i++) {
      await page.evaluate((hash) => (location.hash = hash), address(small));
      await page.waitForSelector('.doc-title[title="big/small.md"]');
      await page.click(`.seg-btn[data-mode="${mode}"]`);
      await page.waitForTimeout(300);
      opens.push(
        await page.evaluate(
          ({ hash, mode }) =>
            new Promise((done) => {
              const start = performance.now();
              location.hash = hash;
              const shown = () => {
                const title = document.querySelector('.doc-title')?.getAttribute('title');
                const text = document.querySelector('.cm-content')?.textContent?.includes('A long note');
                const preview = document.querySelector('[data-testid="preview"]')?.textContent?.includes('A long note');
                return (
                  title === 'big/two-mb.md' && (mode === 'preview' ? preview : text && (mode === 'edit' || preview))
                );
              };
              const check = () =>
                shown() ? setTimeout(() => done(performance.now() - start), 0) : requestAnimationFrame(check);
              requestAnimationFrame(check);
            }),
          { hash: address(big), mode },
        ),
      );
    }
    let typing = '';
    if (mode !== 'preview') {
      await page.click('.cm-content');
      await page.keyboard.press('Control+End');
      await page.evaluate(PAINT_PROBE);
      await page.evaluate(() =>
        document
          .querySelector('.cm-content')
          .addEventListener('keydown', (e) => window.__after_paint(e.timeStamp), true),
      );
      for (const ch of 'the quick brown fox jumps over 12345') {
        await page.keyboard.type(ch);
        await page.waitForTimeout(40);
      }
      await page.waitForTimeout(1500);
      typing = `; keystroke to paint ${fmt(await page.evaluate(() => window.__paint))}`;
      // Back to the text on disk, so the next mode opens the same note.
      await page.keyboard.press('Control+z');
      await page.keyboard.press('Control+s');
      await page.waitForTimeout(500);
    }
    console.log(`2 MB note in ${mode} mode: open ${fmt(opens)}${typing}`);
  }
}

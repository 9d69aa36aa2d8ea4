// Code colouring, diagrams, foldable callouts, players and inline icons in the preview, under the
// page's security policy (a refused script or style shows as a console error).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot, open_note } from './harness.mjs';

let app;
let br;

const RICH = [
  '# Rich',
  '',
  '```python',
  'def greet(name):',
  '    return "hi " + name',
  '```',
  '',
  '```mermaid',
  'graph TD',
  '  A[Start] --> B[End]',
  '```',
  '',
  '> [!tip]- Hidden tip',
  '> folded text',
  '',
  '> [!note]+ Open note',
  '> shown text',
  '',
  'Status ![[dot.svg#icon]] all good',
  '',
  '![[song.mp3]]',
  '![[clip.mp4]]',
  '',
].join('\n');

before(async () => {
  app = await start_app();
  br = await start_browser();
  app.write('Plain.md', '# Plain\n\nNo code here.\n');
  app.write('Rich.md', RICH);
  app.write(
    'dot.svg',
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5"/></svg>',
  );
  app.write('song.mp3', 'not really audio');
  app.write('clip.mp4', 'not really video');
});

after(async () => {
  await br?.close();
  await app?.stop();
});

test('the preview colours code, draws diagrams, folds callouts and embeds media; libraries load only when needed', async () => {
  const page = await br.page(app.url, { state: { 'notedesk.mode': 'preview' } });
  const loaded = () =>
    page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => e.name)
        .filter((n) => /\/(common|mermaid\.core)-[\w-]+\.js$/.test(n)),
    );
  await open_note(page, 'Plain.md');
  await page.waitForSelector('[data-testid="preview"] h1');
  assert.deepEqual(await loaded(), []);

  await open_note(page, 'Rich.md');
  const preview = '[data-testid="preview"]';
  await page.waitForSelector(`${preview} pre code.hljs .hljs-keyword:has-text("def")`);
  await page.waitForSelector(`${preview} .mermaid-diagram svg text:has-text("Start"), ${preview} .mermaid-diagram svg`);
  assert.equal(await page.locator(`${preview} .mermaid-diagram script`).count(), 0);
  assert.equal((await loaded()).length, 2);

  // "-" starts folded, "+" open; a click on the title turns it.
  const hidden = page.locator(`${preview} p:has-text("folded text")`);
  const shown = page.locator(`${preview} p:has-text("shown text")`);
  assert.equal(await hidden.isVisible(), false);
  assert.equal(await shown.isVisible(), true);
  await page.click(`${preview} .callout-title:has-text("Hidden tip")`);
  assert.equal(await hidden.isVisible(), true);
  await page.click(`${preview} .callout-title:has-text("Open note")`);
  assert.equal(await shown.isVisible(), false);

  assert.equal(await page.locator(`${preview} audio[controls][src*="song.mp3"]`).count(), 1);
  assert.equal(await page.locator(`${preview} video[controls][src*="clip.mp4"]`).count(), 1);
  // The icon stands in its line: as tall as the text, between the words around it.
  const boxes = await page.evaluate(() => {
    const img = document.querySelector('[data-testid="preview"] img.embed-icon');
    const p = img.closest('p');
    return {
      img: img.getBoundingClientRect().height,
      line: 2 * parseFloat(getComputedStyle(p).fontSize),
      text: p.textContent,
    };
  });
  assert.ok(boxes.img > 0 && boxes.img <= boxes.line, JSON.stringify(boxes));
  assert.match(boxes.text, /Status\s+all good/);
  await shot(page, 'markdown-extras');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a note exports as one self-contained HTML file and prints without the app around it', async () => {
  app.write('pics/p.png', Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex'));
  app.write(
    'Share.md',
    '---\ntitle: Shared copy\ntags: [draft]\n---\n# Share\n\n![p](pics/p.png)\n\n$x^2$\n\n# Second part\n\nMore.\n',
  );
  const page = await br.page(app.url);
  await open_note(page, 'Share.md');
  await page.click('.doc-actions button[aria-label="more"]');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('.menu button:has-text("导出为 HTML")'),
  ]);
  assert.equal(download.suggestedFilename(), 'Share.html');
  const html = await (await import('node:fs')).promises.readFile(await download.path(), 'utf8');
  assert.match(html, /^<!doctype html>/);
  assert.match(html, /<img[^>]+src="data:image\/png;base64,/);
  assert.match(html, /<style>[\s\S]*\.markdown-body[\s\S]*<\/style>/);
  assert.match(html, /font-face[^}]*url\("data:[^"]*;base64,/);
  assert.doesNotMatch(html, /\/api\/files\/|<script/);
  assert.doesNotMatch(html, /Shared copy|<hr/); // the front matter stays out of the document

  // Printing: the rendered copy alone, a new page before the second top-level heading.
  await page.evaluate(() => (window.print = () => undefined));
  await page.keyboard.press('Control+Alt+p');
  await page.waitForSelector('#print-root .markdown-body h1', { state: 'attached' });
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.isVisible('.topbar'), false);
  assert.equal(await page.isVisible('#print-root h1:has-text("Share")'), true);
  const breaks = await page.$$eval('#print-root h1', (hs) => hs.map((el) => getComputedStyle(el).breakBefore));
  assert.deepEqual(breaks, ['auto', 'page']);
  await page.emulateMedia({ media: 'screen' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Several notes at once: tabs (new-tab clicks, switching, closing and reopening, pinning, what
// survives a switch and a reload) and two notes side by side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot, reveal, until } from './harness.mjs';

let app;
let br;

before(async () => {
  app = await start_app();
  for (const n of ['alpha', 'beta', 'gamma', 'delta']) app.write(`${n}.md`, `# ${n}\n\n${n} body\n`);
  br = await start_browser();
});

after(async () => {
  await br?.close();
  await app?.stop();
});

const tabs = (page) =>
  page.$$eval('[data-testid="tabs"] .tab', (els) =>
    els.map(
      (e) =>
        `${e.getAttribute('aria-selected') === 'true' ? '*' : ''}${e.classList.contains('pinned') ? '^' : ''}${e.dataset.path}`,
    ),
  );
const shown = (page) => page.$eval('.doc-title', (e) => e.getAttribute('title')).catch(() => null);
const editor_text = (page) => page.$eval('.cm-content', (e) => e.innerText);

async function type_at_end(page, text) {
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('tabs open by Ctrl and middle click, keep unsaved text and conflicts across switches, and come back after a reload', async () => {
  const page = await br.page(app.url);
  await reveal(page, 'alpha.md');
  await page.click('.tree-row[data-path="alpha.md"]');
  await page.click('.tree-row[data-path="beta.md"]', { modifiers: ['Control'] });
  await page.click('.tree-row[data-path="gamma.md"]', { button: 'middle' });
  // The strip is drawn before the note has arrived: the note showing is what to wait for.
  await page.waitForSelector('.doc-title[title="gamma.md"]');
  assert.deepEqual(await tabs(page), ['alpha.md', 'beta.md', '*gamma.md']);

  // A plain open replaces the shown tab's note.
  await page.click('.tree-row[data-path="delta.md"]');
  await page.waitForSelector('.doc-title[title="delta.md"]');
  assert.deepEqual(await tabs(page), ['alpha.md', 'beta.md', '*delta.md']);

  // Unsaved text goes along with a switch and is there on return.
  await page.click('.tab[data-path="alpha.md"]');
  await page.waitForSelector('.doc-title[title="alpha.md"]');
  await type_at_end(page, 'typed in alpha');
  await page.keyboard.press('Control+Tab');
  await page.waitForSelector('.doc-title[title="beta.md"]');
  await page.keyboard.press('Control+Shift+Tab');
  await page.waitForSelector('.doc-title[title="alpha.md"]');
  assert.match(await editor_text(page), /typed in alpha/);

  // A conflict with the disk survives switching away and back: the text and the question stay.
  await type_at_end(page, ' and more');
  app.write('alpha.md', '# alpha\n\nchanged on disk\n');
  await page.waitForSelector('[data-testid="doc-bar"]:not([hidden])');
  await page.click('.tab[data-path="beta.md"]');
  await page.waitForSelector('.doc-title[title="beta.md"]');
  assert.equal(await page.isHidden('[data-testid="doc-bar"]'), true);
  await until(async () => (await page.getAttribute('.tab[data-path="alpha.md"]', 'class')).includes('problem'));
  await page.click('.tab[data-path="alpha.md"]');
  await page.waitForSelector('.doc-title[title="alpha.md"]');
  assert.match(await editor_text(page), /typed in alpha and more/);
  assert.equal(await page.isVisible('[data-testid="doc-bar"]'), true);
  assert.equal(app.read('alpha.md'), '# alpha\n\nchanged on disk\n');
  await page.click('[data-testid="doc-bar"] .btn-primary');
  await until(() => app.read('alpha.md').includes('typed in alpha and more'));

  // Text typed in one tab is on disk once another shows, and the tabs outlive a reload.
  // The switch waits for alpha's save to be answered; keys pressed before beta shows go to alpha.
  await page.click('.tab[data-path="beta.md"]');
  await page.waitForSelector('.doc-title[title="beta.md"]');
  await type_at_end(page, 'typed in beta');
  await page.click('.tab[data-path="delta.md"]');
  await page.waitForSelector('.doc-title[title="delta.md"]');
  await until(() => app.read('beta.md').includes('typed in beta'));
  // The strip's state goes to the server half a second after a change; reload once it is there.
  await until(async () => {
    const kept = await fetch(`${app.url}/api/desktop/page_state`).then((r) => r.json());
    return JSON.parse(kept.state?.['notedesk.tabs'] ?? 'null')?.active === 2;
  });
  await page.reload();
  await page.waitForSelector('.doc-title[title="delta.md"]');
  assert.deepEqual(await tabs(page), ['alpha.md', 'beta.md', '*delta.md']);
  await page.click('.tab[data-path="beta.md"]');
  await page.waitForSelector('.doc-title[title="beta.md"]');
  assert.match(await editor_text(page), /typed in beta/);
  await shot(page, 'tabs');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Ctrl+W closes, Ctrl+Shift+T reopens in place, and a pinned tab keeps its note', async () => {
  const page = await br.page(app.url, {
    state: {
      'notedesk.tabs': JSON.stringify({
        tabs: [{ path: 'alpha.md' }, { path: 'beta.md' }, { path: 'gamma.md' }],
        active: 1,
      }),
    },
  });
  await page.waitForSelector('.doc-title[title="beta.md"]');
  assert.deepEqual(await tabs(page), ['alpha.md', '*beta.md', 'gamma.md']);
  await page.click('.cm-content');
  await page.keyboard.press('Control+w');
  await page.waitForSelector('.doc-title[title="gamma.md"]');
  assert.deepEqual(await tabs(page), ['alpha.md', '*gamma.md']);
  await page.keyboard.press('Control+Shift+T');
  await page.waitForSelector('.doc-title[title="beta.md"]');
  assert.deepEqual(await tabs(page), ['alpha.md', '*beta.md', 'gamma.md']);

  // Pinned: first in the strip, and a plain open goes to a tab of its own.
  await page.click('.tab[data-path="gamma.md"]', { button: 'right' });
  await page.click('.menu-item:has-text("固定标签页")');
  assert.deepEqual(await tabs(page), ['^gamma.md', 'alpha.md', '*beta.md']);
  await page.click('.tab[data-path="gamma.md"]');
  await page.waitForSelector('.doc-title[title="gamma.md"]');
  await reveal(page, 'delta.md');
  await page.click('.tree-row[data-path="delta.md"]');
  await page.waitForSelector('.doc-title[title="delta.md"]');
  assert.deepEqual(await tabs(page), ['^gamma.md', '*delta.md', 'alpha.md', 'beta.md']);
  // A middle click on a tab closes it.
  await page.click('.tab[data-path="alpha.md"]', { button: 'middle' });
  assert.deepEqual(await tabs(page), ['^gamma.md', '*delta.md', 'beta.md']);
  // Deleting the shown note closes its tab; the next one shows.
  await page.click('.tree-row[data-path="delta.md"]', { button: 'right' });
  await page.click('.menu-item.danger');
  await page.click('.modal .btn-danger');
  await page.waitForSelector('.doc-title[title="beta.md"]');
  assert.deepEqual(await tabs(page), ['^gamma.md', '*beta.md']);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a click on a tab holds while the strip redraws under the pointer', async () => {
  const page = await br.page(app.url, {
    state: { 'notedesk.tabs': JSON.stringify({ tabs: [{ path: 'alpha.md' }, { path: 'beta.md' }], active: 0 }) },
  });
  await page.waitForSelector('.doc-title[title="alpha.md"]');
  await page.hover('.tab[data-path="beta.md"]');
  await page.mouse.down();
  // A note made elsewhere reloads the file list, and the strip redraws with it.
  app.write('epsilon.md', '# epsilon\n');
  await reveal(page, 'epsilon.md');
  await page.mouse.up();
  await page.waitForSelector('.doc-title[title="beta.md"]', { timeout: 5000 });
  assert.deepEqual(await tabs(page), ['alpha.md', '*beta.md']);

  // The shown note changes on disk and is shown again while a tab is pressed.
  await page.hover('.tab[data-path="alpha.md"]');
  await page.mouse.down();
  app.write('beta.md', '# beta\n\nnew on disk\n');
  await until(async () => (await editor_text(page)).includes('new on disk'));
  await page.mouse.up();
  await page.waitForSelector('.doc-title[title="alpha.md"]', { timeout: 5000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('two notes side by side, each in its own mode; a click swaps the live side, closing one leaves one pane', async () => {
  const page = await br.page(app.url);
  await reveal(page, 'alpha.md');
  await page.click('.tree-row[data-path="alpha.md"]');
  await page.waitForSelector('.doc-title[title="alpha.md"]');
  await page.click('.seg-btn[data-mode="preview"]');
  await page.click('.tree-row[data-path="beta.md"]', { button: 'right' });
  await page.click('.menu-item:has-text("在右侧打开")');
  await page.waitForSelector('.split-pane.live .doc-title[title="beta.md"]');
  await page.click('.split-pane.live .seg-btn[data-mode="edit"]');
  const side = (i) =>
    page.$eval(`.split-pane[data-pane="${i}"]`, (p) => ({
      title: p.querySelector('.doc-title')?.getAttribute('title'),
      mode: p.querySelector('.doc-body')?.dataset.mode,
      live: p.classList.contains('live'),
      right: p.getBoundingClientRect().left,
    }));
  let [left, right] = [await side(0), await side(1)];
  assert.deepEqual([left.title, left.mode, left.live], ['alpha.md', 'preview', false]);
  assert.deepEqual([right.title, right.mode, right.live], ['beta.md', 'edit', true]);
  assert.ok(right.right > left.right);
  assert.match(await page.textContent('.split-pane[data-pane="0"] .preview'), /alpha body/);

  // A click on the other side makes it live, in the mode it had.
  await page.click('.split-pane[data-pane="0"]', { position: { x: 200, y: 300 } });
  await page.waitForSelector('.split-pane.live[data-pane="0"] .doc-title[title="alpha.md"]');
  [left, right] = [await side(0), await side(1)];
  assert.deepEqual([left.mode, left.live, right.title, right.mode], ['preview', true, 'beta.md', 'edit']);
  await shot(page, 'split');

  // Closing one side: one pane again, with the live note.
  await page.click('.split-pane[data-pane="1"] .pane-close');
  await page.waitForSelector('.split-pane', { state: 'detached' });
  assert.equal(await shown(page), 'alpha.md');
  assert.deepEqual(await tabs(page), ['*alpha.md', 'beta.md']);

  // A tab dragged to the right edge opens beside.
  const tab = await page.locator('.tab[data-path="beta.md"]').boundingBox();
  const area = await page.locator('[data-testid="doc-area"]').boundingBox();
  await page.mouse.move(tab.x + tab.width / 2, tab.y + tab.height / 2);
  await page.mouse.down();
  await page.mouse.move(tab.x + tab.width / 2 + 20, tab.y + tab.height / 2 + 20, { steps: 4 });
  await page.mouse.move(area.x + area.width - 40, area.y + area.height / 2, { steps: 8 });
  await page.mouse.up();
  await page.waitForSelector('.split-pane.live .doc-title[title="beta.md"]');
  assert.equal(await page.$eval('.split-pane[data-pane="0"] .doc-title', (e) => e.getAttribute('title')), 'alpha.md');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

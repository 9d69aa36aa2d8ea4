// Writing and reading notes in a real browser: math, embedded notes, the outline and tag panes,
// resizable columns, new notes, and files dragged, dropped or pasted into the editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start_app, start_browser, shot, reveal, open_note } from './harness.mjs';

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

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const row = (p) => `.tree-row[data-path="${p}"]`;
const preview = '[data-testid="preview"]';

async function split(page) {
  await page.click('.seg-btn[data-mode="split"]');
}

// Drops a PNG from outside the page at a point, as a file manager would.
async function drop_png(page, name, { x, y }) {
  await page.evaluate(
    ({ b64, name, x, y }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], name, { type: 'image/png' }));
      const target = document.elementFromPoint(x, y);
      for (const type of ['dragover', 'drop'])
        target.dispatchEvent(
          new DragEvent(type, { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }),
        );
    },
    { b64: PNG.toString('base64'), name, x, y },
  );
}

test('math is typeset with bundled fonts, prices stay text, and formulas cannot carry links or styles', async () => {
  app.write(
    'math.md',
    [
      '# Math',
      '',
      'Energy $E=mc^2$ and costs $5 and $10.',
      '',
      '$$',
      '\\int_0^1 x\\,dx = \\frac12',
      '$$',
      '',
      'Bad: $\\href{javascript:alert(1)}{click}$ and $\\htmlStyle{position:fixed;inset:0}{x}$ and $\\frac{1}{$',
      '',
      '`$not math$`',
    ].join('\n'),
  );
  const page = await br.page(app.url);
  const foreign = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(app.url)) foreign.push(r.url());
  });
  await open_note(page, 'math.md');
  await split(page);
  await page.waitForSelector(`${preview} .math-inline .katex`);
  await page.waitForSelector(`${preview} .math-display .katex-display`);
  const facts = await page.evaluate(async (sel) => {
    await document.fonts.ready;
    const p = document.querySelector(sel);
    return {
      inline: p.querySelectorAll('.math-inline').length,
      text: p.textContent,
      hrefs: [...p.querySelectorAll('[href]')].map((a) => a.getAttribute('href')),
      fixed: [...p.querySelectorAll('[style]')]
        .map((e) => e.getAttribute('style'))
        .filter((s) => /position:(?!relative)|inset|z-index/.test(s)),
      code: p.querySelector('code')?.textContent,
      font: [...document.fonts].some((f) => f.family.includes('KaTeX_Main') && f.status === 'loaded'),
    };
  }, preview);
  assert.equal(facts.inline, 4); // E=mc^2, the two refused commands, the broken fraction
  assert.match(facts.text, /costs \$5 and \$10\./);
  assert.deepEqual(facts.hrefs, []);
  assert.deepEqual(facts.fixed, []);
  assert.equal(facts.code, '$not math$');
  assert.ok(facts.font, 'KaTeX fonts come with the app');
  assert.deepEqual(foreign, []);
  await shot(page, 'math');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('embeds show the other note, nest, stop at a loop, and show images', async () => {
  app.write('emb/A.md', '# A\n\nTop of A.\n\n![[B]]\n\n![[pic.png|40]]\n');
  app.write('emb/B.md', '# B\n\nText of B.\n\n- [ ] task in B\n\n![[A]]\n\n![[C#Part two]]\n');
  app.write(
    'emb/C.md',
    '# C\n\n## Part one\n\nnot this\n\n## Part two\n\nonly this part\n\n## Part three\n\nnor this\n',
  );
  fs.writeFileSync(path.join(app.vault, 'emb/pic.png'), PNG);
  const page = await br.page(app.url);
  await open_note(page, 'emb/A.md');
  await split(page);
  const b = `${preview} .note-embed[data-embed="emb/B.md"]`;
  await page.waitForSelector(`${b} .embed-body`);
  await page.waitForSelector(`${b} .embed-loop`);
  await page.waitForSelector(`${b} .note-embed[data-embed="emb/C.md"] .embed-body`);
  const text = await page.textContent(preview);
  assert.match(text, /Text of B\./);
  assert.match(text, /only this part/);
  assert.doesNotMatch(text, /not this|nor this/);
  // A appears once: as the note itself, never again inside B.
  assert.equal((text.match(/Top of A\./g) ?? []).length, 1);
  const img = await page.waitForSelector(`${preview} img.embed`);
  await page.waitForFunction((el) => el.complete && el.naturalWidth === 1, img);
  assert.equal(await img.evaluate((el) => el.getBoundingClientRect().width), 40);
  // A box inside an embed belongs to B: ticking it changes neither note.
  await page.click(`${b} .task-box`, { force: true });
  await page.waitForTimeout(300);
  assert.equal(app.read('emb/A.md'), '# A\n\nTop of A.\n\n![[B]]\n\n![[pic.png|40]]\n');
  assert.match(app.read('emb/B.md'), /- \[ \] task in B/);
  await shot(page, 'embeds');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('outline scrolls to a heading; tags list counts and filter the tree; columns keep their width', async () => {
  const filler = Array.from({ length: 60 }, (_, i) => `Line ${i} of filler text.`).join('\n\n');
  app.write(
    'out/long.md',
    `# Start\n\n${filler}\n\n## Middle #alpha\n\n${filler}\n\n### Deep end\n\nbye #beta\n\n${filler}\n`,
  );
  app.write('out/other.md', 'also #alpha here\n');
  const page = await br.page(app.url);
  await open_note(page, 'out/long.md');
  await split(page);
  await page.click('.panel-tab[data-tab="outline"]');
  const rows = page.locator('.outline-row');
  await rows.first().waitFor();
  assert.deepEqual(await rows.allTextContents(), ['Start', 'Middle #alpha', 'Deep end']);
  await rows.nth(2).click();
  await page.waitForFunction(() => {
    const h = document.querySelector('[data-testid="preview"] h3');
    const pane = document.querySelector('.preview-pane').getBoundingClientRect();
    const r = h.getBoundingClientRect();
    return r.top >= pane.top - 2 && r.top < pane.top + 80;
  });
  assert.match(await page.textContent('.cm-activeLine'), /### Deep end/);
  assert.equal(await page.textContent('.outline-row.current'), 'Deep end');

  await page.click('.panel-tab[data-tab="tags"]');
  const alpha = page.locator('.tag-row[data-tag="alpha"]');
  await alpha.waitFor();
  assert.equal(await alpha.locator('.tag-row-count').textContent(), '2');
  await alpha.hover();
  await alpha.locator('.tag-row-search').click();
  assert.equal(await page.inputValue('.search-input'), 'tag:alpha ');
  await page.waitForSelector('[data-testid="search-results"] :text("other")');
  await page.keyboard.press('Escape');
  await alpha.locator('.tag-row-main').click();
  await page.waitForSelector('.tag-filter-head');
  await page.waitForSelector('[data-testid="file-tree"] .tree-row[data-path="out/other.md"]');

  // Drag the left column 100px wider; the width survives a reload.
  const side = page.locator('.sidebar');
  const before = (await side.boundingBox()).width;
  const handle = await page.locator('.pane-handle.left').boundingBox();
  await page.mouse.move(handle.x + 3, handle.y + 200);
  await page.mouse.down();
  await page.mouse.move(handle.x + 53, handle.y + 200, { steps: 4 });
  await page.mouse.move(handle.x + 103, handle.y + 200, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(300);
  const wider = (await side.boundingBox()).width;
  assert.ok(Math.abs(wider - before - 100) <= 4, `${before} -> ${wider}`);
  await page.reload();
  await page.waitForSelector('.sidebar .tree-row');
  await page.waitForTimeout(300);
  assert.ok(Math.abs((await side.boundingBox()).width - wider) <= 2);
  await shot(page, 'outline-tags');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a tag clicked in a note or in the links panel shows the hidden sidebar with the filter', async () => {
  app.write('tagging/a.md', '# A\n\nabout #gamma\n');
  app.write('tagging/b.md', 'more #gamma\n');
  const page = await br.page(app.url);
  await open_note(page, 'tagging/a.md');
  await split(page);
  const sidebar_shown = () => page.evaluate(() => !document.getElementById('app').classList.contains('no-sidebar'));
  for (const click of [
    () => page.click(`${preview} a.tag[data-tag="gamma"]`),
    async () => {
      await page.click('.panel-tab[data-tab="links"]');
      await page.click('.chip-btn:has-text("#gamma")');
    },
  ]) {
    await page.keyboard.press('Control+b');
    assert.equal(await sidebar_shown(), false);
    await click();
    await page.waitForSelector('.tag-filter-head');
    assert.equal(await sidebar_shown(), true);
    await page.waitForSelector('[data-testid="file-tree"] .tree-row[data-path="tagging/b.md"]');
  }
  await page.context().close();
});

test('Alt+N and Ctrl+N create the note beside the open one, with the cursor below its heading', async () => {
  app.write('proj/plan.md', '# Plan\n');
  const page = await br.page(app.url);
  await open_note(page, 'proj/plan.md');
  for (const [key, name] of [
    ['Alt+n', 'alt note'],
    ['Control+n', 'ctrl note'],
  ]) {
    await page.keyboard.press(key);
    await page.fill('.modal input', name);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`.doc-title[title="proj/${name}.md"]`);
    await page.keyboard.type('first words');
    await page.keyboard.press('Control+s');
    await page.waitForSelector('[data-testid="save-state"].clean');
    assert.equal(app.read(`proj/${name}.md`), `# ${name}\n\nfirst words`);
  }
  assert.ok(!app.exists('alt note.md') && !app.exists('ctrl note.md'));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a drop on the editor's margin beside the text is handled like a drop on the text", async () => {
  app.write('margin/host.md', '# Host\n\nbody\n');
  app.write('margin/beside note.md', 'other\n');
  const page = await br.page(app.url, { width: 1600 });
  await open_note(page, 'margin/host.md');
  await page.click('.seg-btn[data-mode="edit"]');
  await reveal(page, 'margin/beside note.md');
  // A point left of the text column, inside the editor.
  const at = await page.evaluate(() => {
    const r = document.querySelector('.cm-content').getBoundingClientRect();
    const p = { x: r.left - 20, y: r.top + 40 };
    const hit = document.elementFromPoint(p.x, p.y);
    return { ...p, inside: !!hit.closest('.cm-editor'), on_text: !!hit.closest('.cm-content') };
  });
  assert.deepEqual([at.inside, at.on_text], [true, false], 'the point is not on the margin');
  await page.dragAndDrop(row('margin/beside note.md'), '.cm-editor', {
    targetPosition: await page.evaluate(({ x, y }) => {
      const r = document.querySelector('.cm-editor').getBoundingClientRect();
      return { x: x - r.left, y: y - r.top };
    }, at),
  });
  await page.waitForFunction(() => document.querySelector('.cm-content').textContent.includes('[[beside note]]'));
  await drop_png(page, 'margin.png', at);
  await page.waitForFunction(() => document.querySelector('.cm-content').textContent.includes('![[margin.png]]'));
  assert.deepEqual(fs.readFileSync(path.join(app.vault, 'attachments/margin.png')), PNG);
  assert.ok(!app.exists('margin.png'), 'the margin drop went to the top level');
  assert.ok(app.exists('margin/beside note.md'), 'the dragged note moved');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a tree file dropped on the editor is linked; a pasted or dropped image becomes an attachment', async () => {
  app.write('drop/host.md', '# Host\n\n');
  app.write('drop/target note.md', 'target\n');
  fs.writeFileSync(path.join(app.vault, 'drop/shot.png'), PNG);
  const page = await br.page(app.url);
  await open_note(page, 'drop/host.md');
  await reveal(page, 'drop/target note.md');
  await page.dragAndDrop(row('drop/target note.md'), '.cm-content .cm-line:last-child');
  await page.dragAndDrop(row('drop/shot.png'), '.cm-content .cm-line:last-child');
  let text = await page.textContent('.cm-content');
  assert.match(text, /\[\[target note\]\]/);
  assert.match(text, /!\[\[shot\.png\]\]/);
  assert.ok(app.exists('drop/target note.md'), 'the dragged note did not move');

  // Paste an image, then drop another from outside the page.
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
    const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
    document.querySelector('.cm-content').dispatchEvent(ev);
  }, PNG.toString('base64'));
  await page.waitForFunction(() =>
    /!\[\[Pasted image \d{14}\.png\]\]/.test(document.querySelector('.cm-content').textContent),
  );
  const box = await page.locator('.cm-content .cm-line').first().boundingBox();
  await drop_png(page, 'shot.png', { x: box.x + 5, y: box.y + box.height / 2 });
  // "shot.png" is taken (in drop/), but the attachment folder is its own: the name is free there.
  await page.waitForFunction(() =>
    /!\[\[attachments\/shot\.png\]\]/.test(document.querySelector('.cm-content').textContent),
  );
  text = await page.textContent('.cm-content');
  const pasted = /!\[\[(Pasted image \d{14}\.png)\]\]/.exec(text)[1];
  assert.deepEqual(fs.readFileSync(path.join(app.vault, 'attachments', pasted)), PNG);
  assert.deepEqual(fs.readFileSync(path.join(app.vault, 'attachments/shot.png')), PNG);
  assert.ok(!app.exists('shot.png'), 'the drop did not also land at the top level');
  await split(page);
  await page.waitForSelector(`${preview} img.embed[alt="${pasted}"]`);
  await shot(page, 'attachments');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

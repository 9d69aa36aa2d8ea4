// Vaults as other editors write them: front matter as a properties block, links that open the
// file the server resolves (shared names by folder, headings, blocks, Markdown links), embeds of
// a section or block, link completion with folders, aliases and headings, and "link it" with its
// preview and Undo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot, open_note, until, has_endpoint } from './harness.mjs';

let app;
let br;
const preview = '[data-testid="preview"]';

const filler = Array.from({ length: 40 }, (_, i) => `Filler line ${i}.`).join('\n\n');

before(async () => {
  app = await start_app();
  br = await start_browser();
  app.write(
    'en/Guide.md',
    [
      '---',
      'title: Guide',
      'tags: [docs, area/ui]',
      'aliases: [Handbook]',
      'permalink: /guide',
      '---',
      '# Guide',
      '',
      'Open [[Canvas]] or [[Canvas#Deep Part|the deep part]] or [the Swedish one](../sv/Canvas.md).',
      '',
      'Missing: [[Nowhere]]. Jump [[#Later]].',
      '',
      '![[Canvas#Intro]]',
      '',
      '![[Canvas#^b1]]',
      '',
      filler,
      '',
      '## Later',
      '',
      filler,
    ].join('\n'),
  );
  app.write(
    'en/Canvas.md',
    `## Intro\n\nIntro text of en.\n\nThe block line ^b1\n\n## Deep Part\n\nDeep text.\n\n${filler}\n`,
  );
  app.write('sv/Canvas.md', '# Intro\n\nSvensk text.\n');
  app.write('Broken.md', '---\ntags: [oops\n---\nStill a note.\n');
  app.write('Engelbart.md', '# Engelbart\n');
  app.write(
    'People.md',
    '# People\n\n![Engelbart](https://e.org/Engelbart.jpg) and [[Canvas]]\n\nDoug Engelbart showed the mouse.\n',
  );
  app.write('list.txt', 'Engelbart in a text file\n');
});

after(async () => {
  await br?.close();
  await app?.stop();
});

async function needs(t) {
  if (await has_endpoint(app.url, 'GET', '/api/files/resolve?from=x.md&target=x')) return true;
  t.skip('this server has no link resolver');
  return false;
}

test('front matter shows as an editable properties block, never as body text', async (t) => {
  if (!(await needs(t))) return;
  const page = await br.page(app.url, { state: { 'notedesk.mode': 'split' } });
  await open_note(page, 'en/Guide.md');
  const block = page.locator('[data-testid="properties"]');
  await block.locator('.prop-value[data-key="permalink"]').waitFor();
  assert.equal(await block.locator('.prop-value[data-key="tags"]').inputValue(), 'docs, area/ui');
  // "permalink: /guide" above "---" is no heading, in the preview or the outline.
  assert.deepEqual(await page.locator(`${preview} > h1, ${preview} > h2`).allTextContents(), ['Guide', 'Later']);
  await page.click('.panel-tab[data-tab="outline"]');
  await page.locator('.outline-row').first().waitFor();
  assert.deepEqual(await page.locator('.outline-row').allTextContents(), ['Guide', 'Later']);

  // An edit writes YAML into the note's text and saves it; the body stays as it was.
  const body_before = app.read('en/Guide.md').split('\n---\n')[1];
  await block.locator('.prop-value[data-key="title"]').fill('A new: title');
  await block.locator('.prop-value[data-key="title"]').press('Enter');
  await block.locator('.prop-value[data-key="tags"]').fill('docs, area/ui, more');
  await block.locator('.prop-value[data-key="tags"]').press('Enter');
  await until(() => app.read('en/Guide.md').includes('more'));
  const written = app.read('en/Guide.md');
  assert.match(written, /^---\ntitle: "A new: title"\ntags: \[docs, area\/ui, more\]\naliases: \[Handbook\]\n/);
  assert.equal(written.split('\n---\n')[1], body_before);
  await page.locator('.prop-remove[aria-label$="permalink"]').click();
  await until(() => !app.read('en/Guide.md').includes('permalink'));

  // Broken YAML: the note says why and offers nothing to edit.
  await open_note(page, 'Broken.md');
  await page.waitForSelector('[data-testid="frontmatter-error"]');
  assert.equal(await block.locator('.prop-value').count(), 0);
  assert.equal(await page.locator(`${preview} p`).first().textContent(), 'Still a note.');
  await shot(page, 'dialect-properties');

  // A note without front matter gets its first property from the note's menu, in edit mode too.
  await open_note(page, 'sv/Canvas.md');
  await page.click('.seg-btn[data-mode="edit"]');
  assert.equal(await block.isHidden(), true);
  await page.click('.doc-actions button[aria-label="more"]');
  await page.click('.menu button:has-text("添加属性")');
  await page.keyboard.type('status');
  await block.locator('.prop-new-value').fill('draft');
  await block.locator('.prop-new-value').press('Enter');
  await until(() => app.read('sv/Canvas.md').startsWith('---\nstatus: draft\n---\n# Intro\n'));
  await block.locator('.prop-value[data-key="status"]').waitFor();
  // The editor reads the fences as front matter, not as a rule under a heading.
  const size = (text) =>
    page.$$eval(
      '.cm-line',
      (lines, want) => {
        const line = lines.find((l) => l.textContent === want);
        return Math.max(...[line, ...line.querySelectorAll('*')].map((e) => parseFloat(getComputedStyle(e).fontSize)));
      },
      text,
    );
  assert.equal(await size('status: draft'), await size('Svensk text.'));
  await shot(page, 'dialect-first-property');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('links open what the server resolves and scroll to headings; embeds show only their part', async (t) => {
  if (!(await needs(t))) return;
  const page = await br.page(app.url, { state: { 'notedesk.mode': 'preview' } });
  await open_note(page, 'en/Guide.md');
  // Section and block embeds show that part alone.
  const section = page.locator(`${preview} .note-embed[data-heading="Intro"] .embed-body`);
  await section.waitFor();
  assert.match(await section.textContent(), /Intro text of en\./);
  assert.doesNotMatch(await section.textContent(), /Deep text|Filler/);
  const block = page.locator(`${preview} .note-embed[data-block="b1"] .embed-body`);
  await block.waitFor();
  assert.equal((await block.textContent()).trim(), 'The block line');
  assert.equal(
    await page
      .locator(`${preview} a.wikilink.missing`)
      .allTextContents()
      .then((x) => x.join()),
    'Nowhere',
  );

  const in_view = (text) =>
    page.waitForFunction((want) => {
      const el = [...document.querySelectorAll('[data-testid="preview"] h2')].find((h) => h.textContent === want);
      const pane = document.querySelector('.preview-pane').getBoundingClientRect();
      return el && el.getBoundingClientRect().top >= pane.top - 2 && el.getBoundingClientRect().top < pane.top + 80;
    }, text);
  const cases = [
    { link: 'a.wikilink:text-is("Canvas")', opens: 'en/Canvas.md' },
    { link: 'a.internal:has-text("the Swedish one")', opens: 'sv/Canvas.md' },
    { link: 'a.wikilink:has-text("the deep part")', opens: 'en/Canvas.md', heading: 'Deep Part' },
    { link: 'a.wikilink:has-text("Later")', opens: 'en/Guide.md', heading: 'Later' },
  ];
  for (const c of cases) {
    await open_note(page, 'en/Guide.md');
    await page.locator(`${preview} ${c.link}`).first().click();
    await page.waitForSelector(`.doc-title[title="${c.opens}"]`);
    if (c.heading) await in_view(c.heading).catch((e) => assert.fail(`${c.link}: ${e.message}`));
  }

  // The vault's unresolved links, each with the notes that use it.
  await page.click('.panel-tab[data-tab="tags"]');
  await page.locator('[data-testid="unresolved"] summary').click();
  const nowhere = page.locator('.unresolved-name[data-name="Nowhere"]');
  await nowhere.waitFor();
  await nowhere.locator('button.link-row').click();
  await page.waitForSelector('.doc-title[title="en/Guide.md"]');
  await shot(page, 'dialect-links');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('link completion offers folders of shared names, aliases, headings and blocks', async (t) => {
  if (!(await needs(t))) return;
  app.write('Scratch.md', '');
  const page = await br.page(app.url, { state: { 'notedesk.mode': 'edit' } });
  await open_note(page, 'Scratch.md');
  await page.click('.cm-content');
  const options = () => page.locator('.cm-tooltip-autocomplete li').evaluateAll((els) => els.map((e) => e.textContent));
  const cases = [
    { type: '[[Canv', offers: ['Canvasen', 'Canvassv'] },
    { type: '[[Handb', offers: ['Handbook→ en/Guide'] },
    { type: '[[sv/Canvas#', offers: ['Intro'] },
    { type: '[[en/Canvas#De', offers: ['Deep Part'] },
    { type: '[[en/Canvas#^', offers: ['b1'] },
  ];
  for (const c of cases) {
    await page.keyboard.type(c.type);
    await until(async () => (await options()).length > 0);
    assert.deepEqual((await options()).filter((o) => c.offers.includes(o)).sort(), c.offers, c.type);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
  }
  // Choosing a shared name writes its path, so the link names that one file.
  await page.keyboard.type('[[Canv');
  await page.locator('.cm-tooltip-autocomplete li:has-text("sv")').click();
  await until(async () => (await page.textContent('.cm-content')).includes('[[sv/Canvas]]'));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('"link it" shows the line it writes, saves it, and Undo puts the text back', async (t) => {
  if (!(await needs(t))) return;
  const page = await br.page(app.url);
  await open_note(page, 'Engelbart.md');
  await page.click('.panel-tab[data-tab="links"]');
  const unlinked = page.locator('[data-testid="unlinked"]');
  await unlinked.locator('.mention-group').first().waitFor();
  // The name in an image's alt text and in a URL is no mention; a .txt list is no place for a link.
  assert.deepEqual((await unlinked.locator('.mention-group-name .mention-name').allTextContents()).sort(), [
    'People.md',
    'list.txt',
  ]);
  assert.equal(await unlinked.locator('.mention-group[data-path="list.txt"] .link-it').count(), 0);
  const before_text = app.read('People.md');
  const button = unlinked.locator('.mention-group[data-path="People.md"] button.link-it');
  await button.click();
  assert.equal(await page.textContent('[data-testid="link-it-preview"]'), 'Doug [[Engelbart]] showed the mouse.');
  assert.equal(app.read('People.md'), before_text);
  await button.click();
  await until(() => app.read('People.md').includes('Doug [[Engelbart]] showed'));
  assert.equal(app.read('People.md'), before_text.replace('Doug Engelbart', 'Doug [[Engelbart]]'));
  await page.click('[data-testid="link-it-undo"]');
  await until(() => app.read('People.md') === before_text);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

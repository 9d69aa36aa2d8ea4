// Daily notes and templates in a real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start_app, start_browser, shot, open_note, until } from './harness.mjs';

let app;
let br;

const TEMPLATE = '# {{title}}\n\nWritten {{date:DD.MM.YYYY}} at {{time}}\n\n## Tasks\n- {{cursor}}\n';

before(async () => {
  app = await start_app();
  br = await start_browser();
  app.write('Templates/Day.md', TEMPLATE);
  app.write('Templates/Meeting.md', '## Meeting {{date}}\n\nWith: {{cursor}}\n');
  app.write('notes/Plan.md', '# Plan\n\nAgenda\n');
});

after(async () => {
  await br?.close();
  await app?.stop();
});

// A day as the page's own clock names it, `offset` days from today.
const day_name = (page, offset, format) =>
  page.evaluate(
    ([offset, format]) => {
      const d = new Date();
      d.setDate(d.getDate() + offset);
      const p = (n) => String(n).padStart(2, '0');
      return format
        .replace('YYYY', String(d.getFullYear()))
        .replace('MM', p(d.getMonth() + 1))
        .replace('DD', p(d.getDate()));
    },
    [offset, format],
  );

test("today's note is made from the daily template, the cursor where it says, and opened again later", async () => {
  const page = await br.page(app.url, {
    state: { 'notedesk.daily_template': 'Templates/Day.md', 'notedesk.daily_folder': 'Journal' },
  });
  await page.click('.daily-btn');
  const today = await day_name(page, 0, 'YYYY-MM-DD');
  const rel = `Journal/${today}.md`;
  await page.waitForSelector(`.doc-title[title="${rel}"]`);
  await page.keyboard.type('water the plants');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="save-state"].clean');
  const text = app.read(rel);
  const written = await day_name(page, 0, 'DD.MM.YYYY');
  assert.match(
    text,
    new RegExp(`^# ${today}\\n\\nWritten ${written} at \\d\\d:\\d\\d\\n\\n## Tasks\\n- water the plants\\n$`),
  );
  await shot(page, 'daily-note');

  // The day before comes from the same template; today's is opened, never written over.
  await page.keyboard.press('Alt+PageUp');
  const yesterday = `Journal/${await day_name(page, -1, 'YYYY-MM-DD')}.md`;
  await page.waitForSelector(`.doc-title[title="${yesterday}"]`);
  await until(() => app.exists(yesterday));
  assert.match(app.read(yesterday), /## Tasks\n- \n$/);
  await page.keyboard.press('Alt+PageDown');
  await page.waitForSelector(`.doc-title[title="${rel}"]`);
  assert.equal(app.read(rel), text);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a template goes in at the cursor, and a new note is made from one', async () => {
  const page = await br.page(app.url);
  await open_note(page, 'notes/Plan.md');
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Alt+t');
  await page.fill('.template-modal .quick-input', 'meet');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.cm-content:has-text("With:")');
  await page.keyboard.type('Ann');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-testid="save-state"].clean');
  const today = await day_name(page, 0, 'YYYY-MM-DD');
  assert.equal(app.read('notes/Plan.md'), `# Plan\n\nAgenda\n## Meeting ${today}\n\nWith: Ann\n`);

  await page.click('.top-actions button[title="设置"]');
  await page.click('.menu button:has-text("从模板新建笔记…")');
  await page.click('.template-modal .quick-item:has-text("Day")');
  await page.fill('.modal input', 'Review');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.doc-title[title="notes/Review.md"]');
  assert.match(app.read('notes/Review.md'), /^# Review\n\nWritten /);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

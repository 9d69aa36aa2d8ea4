import { test } from 'node:test';
import assert from 'node:assert/strict';
import { add_days, date_format_setting, expand_template, format_date, parse_date } from './templates';

const at = new Date(2026, 2, 5, 7, 4, 9); // 5 March 2026, 07:04:09 local

test('dates are written in a format and read back from it', () => {
  const cases: [string, string][] = [
    ['YYYY-MM-DD', '2026-03-05'],
    ['YYYY/MM/YYYY-MM-DD', '2026/03/2026-03-05'],
    ['D.M.YY', '5.3.26'],
    ['[Week of] YYYY-MM-DD', 'Week of 2026-03-05'],
    ['YYYYMMDD', '20260305'],
  ];
  for (const [format, text] of cases) {
    assert.equal(format_date(at, format), text, format);
    assert.equal(parse_date(text, format)?.getTime(), new Date(2026, 2, 5).getTime(), format);
  }
  assert.equal(format_date(at, 'HH:mm:ss H'), '07:04:09 7');
});

test('names that are no day in the format are refused', () => {
  const cases: [string, string][] = [
    ['2026-02-30', 'YYYY-MM-DD'],
    ['2026-13-01', 'YYYY-MM-DD'],
    ['2026-03-05 copy', 'YYYY-MM-DD'],
    ['2026.03.05', 'YYYY-MM-DD'],
    ['notes', 'YYYY-MM-DD'],
    ['07:04', 'HH:mm'],
  ];
  for (const [text, format] of cases) assert.equal(parse_date(text, format), null, `${text} ${format}`);
  // A format that names no whole day falls back to the default; one that does is kept.
  for (const format of ['', 'YYYY-MM', 'HH:mm', 'MM-DD'])
    assert.equal(date_format_setting(format), 'YYYY-MM-DD', format);
  assert.equal(date_format_setting(' YYYY/MM/DD '), 'YYYY/MM/DD');
});

test('days move across month ends and years', () => {
  assert.equal(format_date(add_days(new Date(2026, 0, 31), 1), 'YYYY-MM-DD'), '2026-02-01');
  assert.equal(format_date(add_days(new Date(2026, 0, 1), -1), 'YYYY-MM-DD'), '2025-12-31');
});

test('templates fill their placeholders and say where the cursor goes', () => {
  const cases: [string, string, number | null][] = [
    ['# {{title}}\n\n{{cursor}}\n\n{{date}} {{time}}', '# Plan\n\n\n\n2026-03-05 07:04', 8],
    ['{{ date:DD.MM.YYYY }} {{time:HH}}', '05.03.2026 07', null],
    ['a {{cursor}}b{{cursor}}', 'a b', 2],
    // Unknown or malformed placeholders stay as written.
    ['{{author}} {{title:x}} {{date', '{{author}} {{title:x}} {{date', null],
    ['', '', null],
  ];
  for (const [template, text, cursor] of cases) {
    const got = expand_template(template, { title: 'Plan', date: at });
    assert.deepEqual(got, { text, cursor: cursor ?? text.length }, template);
  }
});

// Dates as daily notes name them and templates as new notes start from them; pure, so both run
// in node. A date format is made of the tokens YYYY, YY, MM, M, DD, D, HH, H, mm and ss; text in
// [brackets] and every other character stand as written.

export const DEFAULT_DATE_FORMAT = 'YYYY-MM-DD';
export const DEFAULT_TIME_FORMAT = 'HH:mm';

const TOKEN = /\[([^\]]*)\]|YYYY|YY|MM|M|DD|D|HH|H|mm|ss/g;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

// `date` written in `format` (local time).
export function format_date(date: Date, format: string): string {
  return format.replace(TOKEN, (token, literal?: string) => {
    if (literal !== undefined) return literal;
    switch (token) {
      case 'YYYY':
        return pad(date.getFullYear(), 4);
      case 'YY':
        return pad(date.getFullYear() % 100);
      case 'MM':
        return pad(date.getMonth() + 1);
      case 'M':
        return String(date.getMonth() + 1);
      case 'DD':
        return pad(date.getDate());
      case 'D':
        return String(date.getDate());
      case 'HH':
        return pad(date.getHours());
      case 'H':
        return String(date.getHours());
      case 'mm':
        return pad(date.getMinutes());
      default:
        return pad(date.getSeconds());
    }
  });
}

// The day `text` names when written in `format` (local midnight), or null when it is not such a
// name or names no real day (2026-02-30). A format without year, month and day names no day.
export function parse_date(text: string, format: string): Date | null {
  const parts: string[] = [];
  let pattern = '';
  let last = 0;
  for (const m of format.matchAll(TOKEN)) {
    pattern += escape(format.slice(last, m.index));
    last = m.index! + m[0].length;
    if (m[1] !== undefined) {
      pattern += escape(m[1]);
      continue;
    }
    parts.push(m[0]);
    pattern += m[0] === 'YYYY' ? '(\\d{4})' : m[0].length === 2 ? '(\\d{2})' : '(\\d{1,2})';
  }
  pattern += escape(format.slice(last));
  const found = new RegExp(`^${pattern}$`).exec(text);
  if (!found) return null;
  let year = NaN;
  let month = NaN;
  let day = NaN;
  parts.forEach((p, i) => {
    const n = Number(found[i + 1]);
    if (p === 'YYYY') year = n;
    else if (p === 'YY') year = 2000 + n;
    else if (p === 'MM' || p === 'M') month = n;
    else if (p === 'DD' || p === 'D') day = n;
  });
  if (!Number.isFinite(year) || !Number.isFinite(month) || !Number.isFinite(day)) return null;
  const date = new Date(year, month - 1, day);
  return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day ? date : null;
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// `date` moved by whole days, kept at its time of day across daylight-saving changes.
export function add_days(date: Date, days: number): Date {
  const next = new Date(date);
  next.setDate(next.getDate() + days);
  return next;
}

export interface TemplateValues {
  title: string;
  date: Date;
}

// A template's text with its placeholders filled: {{title}}, {{date}} (YYYY-MM-DD), {{time}}
// (HH:mm), {{date:FORMAT}} and {{time:FORMAT}}. The first {{cursor}} marks where writing
// starts (`cursor`, an offset into `text`); without one it is the end. Unknown placeholders
// stay as written.
export function expand_template(template: string, values: TemplateValues): { text: string; cursor: number } {
  let cursor = -1;
  let text = '';
  let last = 0;
  for (const m of template.matchAll(/\{\{\s*(title|date|time|cursor)\s*(?::([^}]*))?\}\}/g)) {
    text += template.slice(last, m.index);
    last = m.index! + m[0].length;
    const [, name, format] = m;
    if (name === 'cursor') {
      if (cursor < 0 && format === undefined) cursor = text.length;
      else if (format !== undefined) text += m[0];
    } else if (name === 'title') text += format === undefined ? values.title : m[0];
    else {
      const fallback = name === 'date' ? DEFAULT_DATE_FORMAT : DEFAULT_TIME_FORMAT;
      text += format_date(values.date, format?.trim() || fallback);
    }
  }
  text += template.slice(last);
  return { text, cursor: cursor < 0 ? text.length : cursor };
}

// The daily-note format setting as it is kept: trimmed; the default when it names no whole day
// (every day's note would then share one name).
export function date_format_setting(text: string | null | undefined): string {
  const format = (text ?? '').trim();
  const sample = new Date(2031, 10, 23);
  return format && parse_date(format_date(sample, format), format)?.getTime() === sample.getTime()
    ? format
    : DEFAULT_DATE_FORMAT;
}

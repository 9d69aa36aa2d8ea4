// The texts of the status bar under the open note: its save state and its size.
import { t, current_lang } from '../../core/i18n';

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/g;

// Words and characters: each CJK character counts as a word, as do runs of Latin letters and digits.
export function count_text(text: string): string {
  return count_label(count_words(text), text.length);
}

// The words of a text, as count_text counts them.
export function count_words(text: string): number {
  const cjk = (text.match(CJK) ?? []).length;
  return cjk + (text.replace(CJK, ' ').match(/[A-Za-z0-9_'’-]+/g) ?? []).length;
}

export function count_label(words: number, chars: number): string {
  return `${t('words', { n: words })} · ${t('chars', { n: chars })}`;
}

// Counts a long text in slices cut at line ends (no word spans one), a task each, so the count
// never holds the page; `done` gets the label unless `cancelled()` says it is no longer wanted.
export function count_text_in_slices(text: string, done: (label: string) => void, cancelled: () => boolean): void {
  const SLICE = 64 * 1024;
  let words = 0;
  let pos = 0;
  const step = () => {
    if (cancelled()) return;
    const cut = text.indexOf('\n', pos + SLICE);
    const end = cut < 0 ? text.length : cut + 1;
    words += count_words(text.slice(pos, end));
    pos = end;
    if (pos < text.length) setTimeout(step, 0);
    else done(count_label(words, text.length));
  };
  step();
}

// A time of day as the interface's language writes it (24-hour in Chinese).
function clock_time(d: Date): string {
  return current_lang() === 'zh'
    ? d.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
    : d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });
}

export interface SaveFacts {
  saving: unknown;
  error: string | null;
  dirty: boolean;
  saved_at: Date | null;
}

// The save state's text and its CSS class (saving, error, dirty or clean).
export function save_state(d: SaveFacts): { text: string; cls: string } {
  if (d.saving) return { text: t('saving'), cls: 'saving' };
  if (d.error && d.dirty) return { text: t('save_failed', { msg: d.error }), cls: 'error' };
  if (d.dirty) return { text: t('unsaved'), cls: 'dirty' };
  return { text: d.saved_at ? t('saved_at', { time: clock_time(d.saved_at) }) : t('saved'), cls: 'clean' };
}

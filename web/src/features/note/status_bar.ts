// The texts of the status bar under the open note: its save state and its size.
import { t, current_lang } from '../../core/i18n';

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/g;

// Words and characters: each CJK character counts as a word, as do runs of Latin letters and digits.
export function count_text(text: string): string {
  const cjk = (text.match(CJK) ?? []).length;
  const words = (text.replace(CJK, ' ').match(/[A-Za-z0-9_'’-]+/g) ?? []).length;
  return `${t('words', { n: cjk + words })} · ${t('chars', { n: text.length })}`;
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

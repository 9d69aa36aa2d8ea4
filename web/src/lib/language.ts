// Which interface language a page starts in.

export type Lang = 'zh' | 'en';

// The person's stored choice when there is one; else the browser's first language when the
// interface has it; else Chinese (the default for Chinese and for every language without a
// translation).
export function choose_lang(stored: string | null, browser: readonly string[]): Lang {
  if (stored === 'zh' || stored === 'en') return stored;
  const first = (browser[0] ?? '').toLowerCase();
  return first === 'en' || first.startsWith('en-') ? 'en' : 'zh';
}

// The note syntax the vault's index reads: wiki-links and tags. The preview, the links panel and
// the editor's completion all use these, so a tag is a tag in each of them or in none.

// The vault's own white-space set; note that U+FEFF and U+200B are not in it.
const WS = '\\t\\n\\x0B\\f\\r\\x1C-\\x1F \\x85\\xA0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
// Characters that end a tag's name (besides white space).
const TAG_STOP = "#\\[\\](){}<>，。！？、；：'【】《》*`|";

// One white-space character.
export const IS_WS = new RegExp(`[${WS}]`);
// A tag's name at the start of a text (the text after its "#").
export const TAG_BODY = new RegExp(`^[^${WS}${TAG_STOP}]+`);
// A tag being typed: "#" at the start or after white space, then part of a name, at the end.
export const TAG_BEFORE = new RegExp(`(?:^|[${WS}])#[^${WS}${TAG_STOP}]+$`);
// What may follow while a tag's name is completed.
export const TAG_CONTINUES = new RegExp(`^[^${WS}${TAG_STOP}]*$`);

const TAG_RE = new RegExp(`(?:^|[${WS}])#([^${WS}${TAG_STOP}]+)`, 'g');

// The tags of a text, each once, in order of first use.
export function tags_of(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(TAG_RE)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

// Targets of [[...]] on one line: the part before "|" and any "#heading", trimmed; each once.
export function wikilink_targets(text: string): string[] {
  const out: string[] = [];
  const re = /\[\[([^\n]*?)\]\]/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    const target = m[1].split('|')[0].split('#')[0].trim();
    if (target && !out.includes(target)) out.push(target);
  }
  return out;
}

// A long note's text cut into pieces the preview can render one at a time: cuts fall only on a
// blank line outside fenced code and display maths, so each piece renders as it would inside
// the whole. No DOM.

export interface TextChunk {
  text: string;
  line: number; // the note's line (0-based) the piece starts on
}

// Cuts `text` into pieces of about `size` characters or more (the last may be shorter).
export function split_chunks(text: string, size: number): TextChunk[] {
  const out: TextChunk[] = [];
  let start = 0; // offset of the current piece
  let start_line = 0;
  let line = 0;
  let fence: string | null = null; // the open fence's marker, or "$$"
  let pos = 0;
  while (pos <= text.length) {
    const end = text.indexOf('\n', pos);
    const stop = end < 0 ? text.length : end;
    const row = text.slice(pos, stop);
    const bare = row.trimStart();
    if (fence) {
      if (bare.startsWith(fence) && bare.slice(fence.length).trim() === '') fence = null;
      else if (fence === '$$' && bare.trimEnd().endsWith('$$')) fence = null;
    } else {
      const m = /^(`{3,}|~{3,})/.exec(bare);
      if (m) fence = m[1];
      else if (bare.startsWith('$$') && !(bare.length > 2 && bare.trimEnd().endsWith('$$'))) fence = '$$';
      else if (bare.trim() === '' && stop - start >= size && end >= 0) {
        out.push({ text: text.slice(start, stop), line: start_line });
        start = stop + 1;
        start_line = line + 1;
      }
    }
    if (end < 0) break;
    pos = end + 1;
    line++;
  }
  if (start < text.length || out.length === 0) out.push({ text: text.slice(start), line: start_line });
  return out;
}

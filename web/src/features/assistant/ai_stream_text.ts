// The part of a streamed reply worth showing: action blocks are the server's to parse once the
// reply is whole, so they never show as text, complete or still arriving.
const OPEN = '```action';
const CLOSE = '```';

// `raw` without its action blocks, cut at a block still open. `live`: the reply is still
// growing, so a tail that may be the start of a block's opening marker waits for the next piece.
export function shown_reply(raw: string, live: boolean): string {
  let out = '';
  let at = 0;
  for (;;) {
    const open = raw.indexOf(OPEN, at);
    if (open < 0) break;
    out += raw.slice(at, open);
    const close = raw.indexOf(CLOSE, open + OPEN.length);
    if (close < 0) return out.trim();
    at = close + CLOSE.length;
  }
  let rest = raw.slice(at);
  if (live) {
    for (let n = Math.min(OPEN.length - 1, rest.length); n > 0; n--)
      if (rest.endsWith(OPEN.slice(0, n))) {
        rest = rest.slice(0, rest.length - n);
        break;
      }
  }
  return (out + rest).trim();
}

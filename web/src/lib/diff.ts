// Line diff for previews of AI changes: common prefix and suffix, then an LCS of the middle.
// Past MAX_CELLS (lines before × lines after) the middle is shown as all removed, then all added.

export type DiffLine = { op: ' ' | '+' | '-'; text: string };

const MAX_CELLS = 4_000_000;

// The lines of `after` against `before`, in order: kept (' '), removed ('-') and added ('+').
export function diff_lines(before: string, after: string): DiffLine[] {
  const a = before.split('\n');
  const b = after.split('\n');
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end_a = a.length,
    end_b = b.length;
  while (end_a > start && end_b > start && a[end_a - 1] === b[end_b - 1]) {
    end_a--;
    end_b--;
  }
  const out: DiffLine[] = a.slice(0, start).map((text) => ({ op: ' ', text }));
  const mid_a = a.slice(start, end_a),
    mid_b = b.slice(start, end_b);
  const n = mid_a.length,
    m = mid_b.length;
  if (n * m > MAX_CELLS) {
    for (const text of mid_a) out.push({ op: '-', text });
    for (const text of mid_b) out.push({ op: '+', text });
  } else {
    // lcs[i][j]: longest common subsequence of mid_a[i..] and mid_b[j..]
    const lcs = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--)
      for (let j = m - 1; j >= 0; j--)
        lcs[i][j] = mid_a[i] === mid_b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
    let i = 0,
      j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && mid_a[i] === mid_b[j]) {
        out.push({ op: ' ', text: mid_a[i] });
        i++;
        j++;
      } else if (j < m && (i === n || lcs[i][j + 1] >= lcs[i + 1][j])) {
        out.push({ op: '+', text: mid_b[j] });
        j++;
      } else {
        out.push({ op: '-', text: mid_a[i] });
        i++;
      }
    }
  }
  for (const text of a.slice(end_a)) out.push({ op: ' ', text });
  return out;
}

// Line diff for previews of AI changes: common prefix and suffix, then an LCS of the middle.
import { h } from '../ui/dom';
import { t } from '../core/i18n';

export type DiffLine = { op: ' ' | '+' | '-'; text: string };

const MAX_CELLS = 4_000_000;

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

// Renders changed lines with up to `context` unchanged lines around them.
export function render_diff(lines: DiffLine[], context = 3): HTMLElement {
  const keep = new Array(lines.length).fill(false);
  lines.forEach((l, i) => {
    if (l.op !== ' ')
      for (let k = Math.max(0, i - context); k <= Math.min(lines.length - 1, i + context); k++) keep[k] = true;
  });
  const box = h('div.diff', { 'data-testid': 'diff' });
  if (!lines.some((l) => l.op !== ' ')) {
    box.append(h('div.diff-same', t('no_changes')));
    return box;
  }
  let skipped = false;
  lines.forEach((l, i) => {
    if (!keep[i]) {
      if (!skipped) box.append(h('div.diff-gap', '⋯'));
      skipped = true;
      return;
    }
    skipped = false;
    box.append(
      h(
        'div',
        { class: `diff-line ${l.op === '+' ? 'add' : l.op === '-' ? 'del' : ''}` },
        h('span.diff-op', l.op),
        h('span.diff-text', l.text || ' '),
      ),
    );
  });
  return box;
}

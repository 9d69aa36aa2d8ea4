// A line diff drawn as rows, with the unchanged stretches between changes folded.
import { h } from './dom';
import { t } from '../core/i18n';
import type { DiffLine } from '../lib/diff';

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

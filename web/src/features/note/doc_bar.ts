// The warning bar above the open note: a save that failed, a change on disk, a deletion elsewhere.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t, type TextKey } from '../../core/i18n';

export type DocProblem = { kind: 'save_failed'; message: string } | { kind: 'changed' } | { kind: 'deleted' };

export interface BarAction {
  label: TextKey;
  run: () => void;
  primary?: boolean;
}

// Fills `bar` for the problem (or hides it) with one button per action.
export function render_doc_bar(bar: HTMLElement, problem: DocProblem | null, actions: BarAction[]): void {
  bar.hidden = !problem;
  if (!problem) {
    bar.replaceChildren();
    delete bar.dataset.kind;
    return;
  }
  bar.dataset.kind = problem.kind;
  const text =
    problem.kind === 'save_failed'
      ? t('save_failed_kept', { msg: problem.message })
      : problem.kind === 'changed'
        ? t('changed_on_disk')
        : t('deleted_elsewhere');
  bar.replaceChildren(
    icon('alert', 16),
    h('span.doc-bar-text', text),
    h(
      'span.doc-bar-actions',
      actions.map((a) =>
        h(
          'button',
          { type: 'button', class: `btn btn-sm ${a.primary ? 'btn-primary' : 'btn-secondary'}`, onclick: a.run },
          t(a.label),
        ),
      ),
    ),
  );
}

// The Outline tab: the open note's headings, indented by level; a click scrolls the note there.
import { h } from '../../ui/dom';
import { t } from '../../core/i18n';
import { hooks } from '../../core/hooks';
import { note_headings } from '../markdown';
import { blank_front_matter } from '../../lib/vault_dialect';

export function build_outline_pane(): { el: HTMLElement; render: () => void } {
  const el = h('div.outline-pane', { 'data-testid': 'outline' });

  function render(): void {
    const d = hooks.current_doc();
    if (!d || d.kind !== 'markdown') {
      el.replaceChildren(h('div.panel-empty', t('outline_no_note')));
      return;
    }
    const headings = note_headings(blank_front_matter(d.text()));
    if (!headings.length) {
      el.replaceChildren(h('div.panel-empty', t('outline_empty')));
      return;
    }
    // Indent relative to the note's top level, so a note that starts at "##" is not pushed right.
    const top = Math.min(...headings.map((x) => x.level));
    // The section the cursor is in is marked.
    const text = d.text();
    const at = d.selection().from;
    let cursor_line = 0;
    for (let i = text.indexOf('\n'); i >= 0 && i < at; i = text.indexOf('\n', i + 1)) cursor_line++;
    const current = headings.filter((x) => x.line <= cursor_line).pop();
    el.replaceChildren(
      ...headings.map((x) =>
        h(
          'button',
          {
            type: 'button',
            class: x === current ? 'outline-row current' : 'outline-row',
            style: `--level:${x.level - top}`,
            dataset: { line: String(x.line), level: String(x.level) },
            title: x.text,
            onclick: () => {
              hooks.reveal_line(x.line);
              render();
            },
          },
          x.text,
        ),
      ),
    );
  }

  return { el, render };
}

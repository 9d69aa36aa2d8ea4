// Two versions of a note side by side, the differing lines marked.
import { h } from '../../ui/dom';
import { t } from '../../core/i18n';
import { open_modal, button } from '../../ui/modal';
import { diff_lines } from '../../lib/diff';

// Shows the disk's text beside the page's; resolves with the user's choice.
export function compare_versions(name: string, disk: string, mine: string): Promise<'reload' | 'keep' | null> {
  return new Promise((resolve) => {
    let answer: 'reload' | 'keep' | null = null;
    const m = open_modal(t('compare_title', { name }), { wide: true, cls: 'compare-modal' });
    const left = h('div.compare-col', { 'data-testid': 'compare-disk' });
    const right = h('div.compare-col', { 'data-testid': 'compare-mine' });
    // Lines only one side has are marked on that side; a blank stands opposite.
    for (const line of diff_lines(disk, mine)) {
      const text = line.text || '\u00a0';
      if (line.op === ' ') {
        left.append(h('div.cmp-line', text));
        right.append(h('div.cmp-line', text));
      } else if (line.op === '-') {
        left.append(h('div.cmp-line.cmp-del', text));
        right.append(h('div.cmp-line.cmp-gap', '\u00a0'));
      } else {
        left.append(h('div.cmp-line.cmp-gap', '\u00a0'));
        right.append(h('div.cmp-line.cmp-add', text));
      }
    }
    m.body.append(
      h('div.compare-grid', h('div', h('h3', t('version_disk')), left), h('div', h('h3', t('version_mine')), right)),
    );
    const choose = (a: 'reload' | 'keep') => () => {
      answer = a;
      m.close();
    };
    m.footer.append(
      button(t('cancel'), 'secondary', m.close),
      button(t('reload_disk'), 'secondary', choose('reload')),
      button(t('keep_mine'), 'primary', choose('keep')),
    );
    m.closed.then(() => resolve(answer));
  });
}

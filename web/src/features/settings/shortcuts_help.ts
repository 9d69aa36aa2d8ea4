// The list of keyboard shortcuts (Ctrl+/).
import { h } from '../../ui/dom';
import { t } from '../../core/i18n';
import { open_modal, button } from '../../ui/modal';

export function open_shortcuts(): void {
  const m = open_modal(t('shortcuts'), { cls: 'settings-modal' });
  const rows: [string, string][] = [
    ['Ctrl+S', t('sc_save')],
    ['Ctrl+N / Alt+N', t('sc_new')],
    ['Ctrl+P', t('sc_quick')],
    ['Ctrl+Shift+F', t('sc_search')],
    ['Ctrl+Shift+E', t('sc_filter')],
    ['Ctrl+F', t('sc_find')],
    ['Ctrl+E', t('sc_mode')],
    ['Ctrl+G', t('sc_graph')],
    ['Ctrl+J', t('sc_ai')],
    ['Ctrl+B', t('sc_sidebar')],
    ['F2', t('sc_rename')],
    ['Alt+D', t('daily_today')],
    ['Alt+PageUp', t('daily_previous')],
    ['Alt+PageDown', t('daily_next')],
    ['Alt+T', t('template_insert')],
    ['Ctrl+Alt+P', t('print_note')],
    ['Ctrl+/', t('sc_help')],
  ];
  m.body.append(
    h(
      'table.shortcut-table',
      rows.map(([k, label]) =>
        h(
          'tr',
          h('td', label),
          h(
            'td',
            k.split('+').map((x) => h('kbd', x)),
          ),
        ),
      ),
    ),
  );
  m.footer.append(button(t('close'), 'primary', m.close));
}

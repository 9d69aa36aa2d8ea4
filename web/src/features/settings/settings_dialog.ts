// The settings dialog: every change is stored and applied at once.
import { h } from '../../ui/dom';
import { t } from '../../core/i18n';
import { open_modal, button } from '../../ui/modal';
import { field, toggle } from '../../ui/form';
import { settings, update_settings, DEFAULTS, FONT_SIZE, LINE_WIDTH, type DefaultMode } from '../../core/settings';

export function open_settings(): void {
  const m = open_modal(t('settings'), { cls: 'settings-modal' });
  const s = settings();
  const number = (value: number, r: { min: number; max: number }, step: number, label: string) =>
    h('input.input', { type: 'number', min: r.min, max: r.max, step, value, 'aria-label': label });
  const font = number(s.font_size, FONT_SIZE, 0.5, t('set_font_size'));
  const width = number(s.line_width, LINE_WIDTH, 20, t('set_line_width'));
  const modes: [DefaultMode, string][] = [
    ['remember', t('set_mode_remember')],
    ['edit', t('edit')],
    ['split', t('split')],
    ['preview', t('preview')],
  ];
  const mode = h(
    'select.input',
    { 'aria-label': t('set_default_mode'), 'data-testid': 'set-default-mode' },
    modes.map(([v, label]) => h('option', { value: v, selected: v === s.default_mode }, label)),
  );
  const folder = h('input.input', {
    type: 'text',
    value: s.attachment_folder,
    spellcheck: false,
    'aria-label': t('set_attachments'),
  });
  const numbers = toggle(t('set_line_numbers'), s.line_numbers);
  const spell = toggle(t('set_spell_check'), s.spell_check);
  const dots = toggle(t('set_dot_folders'), s.show_dot_folders);
  // Daily notes and templates: kept as typed once whole, then shown as the store keeps them.
  const text_setting = (
    key: 'daily_folder' | 'daily_format' | 'daily_template' | 'templates_folder',
    label: string,
  ) => {
    const el = h('input.input', { type: 'text', value: s[key], spellcheck: false, 'aria-label': label });
    el.addEventListener('change', () => {
      update_settings({ [key]: el.value });
      el.value = settings()[key];
    });
    return el;
  };
  const daily_folder = text_setting('daily_folder', t('set_daily_folder'));
  const daily_format = text_setting('daily_format', t('set_daily_format'));
  const daily_template = text_setting('daily_template', t('set_daily_template'));
  const templates_folder = text_setting('templates_folder', t('set_templates_folder'));

  // Numbers apply once they are whole entries, not on every keystroke of "1" on the way to "18".
  const apply_number = (el: HTMLInputElement, key: 'font_size' | 'line_width') =>
    el.addEventListener('change', () => {
      update_settings({ [key]: Number(el.value) });
      el.value = String(settings()[key]);
    });
  apply_number(font, 'font_size');
  apply_number(width, 'line_width');
  mode.addEventListener('change', () => update_settings({ default_mode: mode.value as DefaultMode }));
  folder.addEventListener('change', () => {
    update_settings({ attachment_folder: folder.value });
    folder.value = settings().attachment_folder;
  });
  numbers.input.addEventListener('change', () => update_settings({ line_numbers: numbers.input.checked }));
  spell.input.addEventListener('change', () => update_settings({ spell_check: spell.input.checked }));
  dots.input.addEventListener('change', () => update_settings({ show_dot_folders: dots.input.checked }));

  m.body.append(
    h(
      'div.form',
      h('div.form-pair', field(t('set_font_size'), font), field(t('set_line_width'), width)),
      field(t('set_default_mode'), mode),
      numbers.el,
      spell.el,
      field(t('set_attachments'), folder, t('attachment_folder_hint')),
      dots.el,
      h(
        'div.form-pair',
        field(t('set_daily_folder'), daily_folder),
        field(t('set_templates_folder'), templates_folder),
      ),
      field(t('set_daily_format'), daily_format, t('set_daily_format_hint')),
      field(t('set_daily_template'), daily_template),
    ),
  );
  m.footer.append(
    button(t('set_reset'), 'ghost', () => {
      update_settings(DEFAULTS);
      m.close();
      open_settings();
    }),
    button(t('done'), 'primary', m.close),
  );
}

// Settings dialogs: AI service, sync account, and the shortcut help.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t, type TextKey } from '../../core/i18n';
import { api, error_text, type AiConfig } from '../../core/api';
import { open_modal, button } from '../../ui/modal';
import { toast } from '../../ui/toast';
import { server_text } from '../../core/server_text';
import { load_me } from '../../core/store';
import { mount_sync_panel } from '../sync/sync_panel';

const PROVIDERS: { id: string; label: TextKey; base_url: string; model: string }[] = [
  { id: 'custom', label: 'prov_custom', base_url: '', model: '' },
  { id: 'openai', label: 'prov_openai', base_url: 'https://api.openai.com/v1', model: 'gpt-4o-mini' },
  { id: 'deepseek', label: 'prov_deepseek', base_url: 'https://api.deepseek.com/v1', model: 'deepseek-chat' },
  { id: 'moonshot', label: 'prov_moonshot', base_url: 'https://api.moonshot.cn/v1', model: 'moonshot-v1-8k' },
  {
    id: 'qwen',
    label: 'prov_qwen',
    base_url: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    model: 'qwen-plus',
  },
  {
    id: 'zhipu',
    label: 'prov_zhipu',
    base_url: 'https://open.bigmodel.cn/api/paas/v4/chat/completions',
    model: 'glm-4-flash',
  },
  { id: 'ollama', label: 'prov_ollama', base_url: 'http://127.0.0.1:11434/v1', model: 'qwen2.5' },
];

export function field(label: string, input: HTMLElement, hint?: string): HTMLElement {
  return h('label.field', h('span.field-label', label), input, hint ? h('span.field-hint', hint) : null);
}

export function toggle(label: string, checked: boolean, hint?: string): { el: HTMLElement; input: HTMLInputElement } {
  const input = h('input', { type: 'checkbox', checked, role: 'switch' });
  return {
    input,
    el: h(
      'label.switch-row',
      h('span.switch', input, h('span.switch-track')),
      h('span.switch-text', h('span', label), hint ? h('span.field-hint', hint) : null),
    ),
  };
}

export async function open_ai_settings(): Promise<void> {
  const m = open_modal(t('ai_settings'), { cls: 'settings-modal' });
  m.body.append(h('div.ai-wait', h('span.spinner'), t('loading')));
  m.footer.append(button(t('cancel'), 'secondary', m.close));
  let cfg: AiConfig;
  try {
    cfg = await api.ai_config();
  } catch (e) {
    m.body.replaceChildren(h('div.ai-error', icon('alert', 18), error_text(e)));
    return;
  }
  const provider = h(
    'select.input',
    { 'aria-label': t('provider') },
    PROVIDERS.map((p) => h('option', { value: p.id, selected: p.id === String(cfg.provider ?? 'custom') }, t(p.label))),
  );
  if (!PROVIDERS.some((p) => p.id === String(cfg.provider)))
    provider.append(h('option', { value: String(cfg.provider), selected: true }, String(cfg.provider)));
  const base_url = h('input.input', {
    type: 'url',
    value: cfg.base_url ?? '',
    placeholder: 'https://api.example.com/v1',
    spellcheck: false,
    'aria-label': t('base_url'),
  });
  const model = h('input.input', {
    type: 'text',
    value: cfg.model_name ?? '',
    placeholder: 'gpt-4o-mini',
    spellcheck: false,
    'aria-label': t('model'),
  });
  const key = h('input.input', {
    type: 'password',
    value: cfg.api_key ?? '',
    placeholder: 'sk-…',
    spellcheck: false,
    autocomplete: 'off',
    'aria-label': t('api_key'),
  });
  const reveal = h(
    'button.icon-btn.input-addon',
    {
      type: 'button',
      title: t('preview'),
      onclick: () => {
        key.type = key.type === 'password' ? 'text' : 'password';
      },
    },
    icon('eye', 16),
  );
  const auto = toggle(t('auto_actions'), !!cfg.auto_execute_actions, t('auto_actions_hint'));
  provider.addEventListener('change', () => {
    const p = PROVIDERS.find((x) => x.id === provider.value);
    if (p && p.id !== 'custom') {
      base_url.value = p.base_url;
      model.value = p.model;
    }
  });
  m.body.replaceChildren(
    h(
      'div.form',
      field(t('provider'), provider),
      field(t('base_url'), base_url),
      field(t('model'), model),
      field(t('api_key'), h('div.input-group', key, reveal), t('api_key_hint')),
      auto.el,
    ),
  );
  const save = button(t('save'), 'primary', async () => {
    save.disabled = true;
    try {
      const r = await api.save_ai_config({
        provider: provider.value,
        api_key: key.value.trim(),
        base_url: base_url.value.trim(),
        model_name: model.value.trim(),
        auto_execute_actions: auto.input.checked,
      });
      toast(server_text(r.message) || t('settings_saved'), 'success');
      m.close();
    } catch (e) {
      toast(error_text(e), 'error');
      save.disabled = false;
    }
  });
  m.footer.replaceChildren(button(t('cancel'), 'secondary', m.close), save);
}

export function open_sync_dialog(): void {
  const m = open_modal(t('sync_title'), { cls: 'settings-modal' });
  const server = h('input.input', {
    type: 'url',
    placeholder: 'https://sync.example.com',
    spellcheck: false,
    'aria-label': t('sync_server'),
  });
  const user = h('input.input', { type: 'text', spellcheck: false, 'aria-label': t('sync_user') });
  const token = h('input.input', {
    type: 'password',
    autocomplete: 'off',
    spellcheck: false,
    'aria-label': t('sync_token'),
  });
  m.body.append(
    h(
      'div.form',
      h('p.dialog-intro', icon('cloud', 16), t('sync_title')),
      field(t('sync_server'), server),
      field(t('sync_user'), user),
      field(t('sync_token'), token, t('sync_token_hint')),
    ),
  );
  const save = button(t('save'), 'primary', async () => {
    save.disabled = true;
    try {
      const r = await api.sync_login(server.value, user.value, token.value);
      toast(server_text(r.message) || t('settings_saved'), 'success');
      load_me();
      m.close();
    } catch (e) {
      toast(error_text(e), 'error');
      save.disabled = false;
    }
  });
  m.footer.append(button(t('cancel'), 'secondary', m.close), save);
  mount_sync_panel(m.body, m.footer, { server, user, token, close: m.close });
  server.focus();
}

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

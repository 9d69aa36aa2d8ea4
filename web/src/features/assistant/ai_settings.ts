// The assistant's service settings: provider, address, model and key.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t, current_lang, type TextKey } from '../../core/i18n';
import { error_text } from '../../core/error_texts';
import { api, failure_text, type AiConfig, type Retrieval, type RetrievalSettings } from '../../core/api';
import { optional } from '../../core/features';
import { bus } from '../../core/store';
import { open_modal, button } from '../../ui/modal';
import { field, toggle } from '../../ui/form';
import { toast } from '../../ui/toast';
import { embedding_progress } from './embedding_status';
import { retrieval_change } from './retrieval_choice';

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

// Opens the dialog; a save closes it, a failed save keeps it open with the toast's reason.
export async function open_ai_settings(): Promise<void> {
  const m = open_modal(t('ai_settings'), { cls: 'settings-modal' });
  m.body.append(h('div.ai-wait', h('span.spinner'), t('loading')));
  m.footer.append(button(t('cancel'), 'secondary', m.close));
  let cfg: AiConfig;
  let retrieval: RetrievalSettings | null;
  try {
    [cfg, retrieval] = await Promise.all([
      api.ai_config(),
      optional('retrieval', () => api.ai_retrieval()).catch(() => null),
    ]);
  } catch (e) {
    m.body.replaceChildren(h('div.ai-error', icon('alert', 18), failure_text(e)));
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
  // The settings as edited; the saved key (masked here) goes only to the saved address.
  const edited = () => ({
    api_key: key.value.trim(),
    base_url: base_url.value.trim(),
    model_name: model.value.trim(),
  });
  const test_result = h('div.ai-test-result', { 'data-testid': 'ai-test-result', 'aria-live': 'polite' });
  const test = h(
    'button.btn.btn-secondary.btn-sm',
    {
      type: 'button',
      'data-testid': 'ai-test',
      onclick: async () => {
        test.disabled = true;
        test_result.className = 'ai-test-result';
        test_result.textContent = t('ai_testing');
        try {
          const r = await api.ai_test(edited());
          test_result.classList.add(r.ok ? 'ok' : 'failed');
          test_result.textContent = r.ok ? t('ai_test_ok') : error_text(r.code, r.message, current_lang());
        } catch (e) {
          test_result.classList.add('failed');
          test_result.textContent = failure_text(e);
        } finally {
          test.disabled = false;
        }
      },
    },
    icon('refresh', 14),
    t('ai_test'),
  );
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
      h('div.ai-test', test, test_result),
    ),
  );
  const by_meaning = retrieval ? retrieval_section(retrieval) : null;
  if (by_meaning) m.body.append(by_meaning.el);
  const save = button(t('save'), 'primary', async () => {
    save.disabled = true;
    try {
      await api.save_ai_config({
        provider: provider.value,
        ...edited(),
        auto_execute_actions: auto.input.checked,
      });
      await by_meaning?.apply();
      toast(t('settings_saved'), 'success');
      m.close();
    } catch (e) {
      toast(failure_text(e), 'error');
      save.disabled = false;
    }
  });
  m.footer.replaceChildren(button(t('cancel'), 'secondary', m.close), save);
}

// The embedding model and what the assistant's sources follow, with the embedding's progress
// under them. Apply saves them at once, so the progress shows here; `apply` saves what is pending.
function retrieval_section(initial: RetrievalSettings): { el: HTMLElement; apply: () => Promise<void> } {
  let saved = initial;
  // The retrieval the person picked since the last save (null: the one shown follows the model).
  let chosen: Retrieval | null = null;
  const model = h('input.input', {
    type: 'text',
    value: saved.ai_embedding_model,
    placeholder: 'text-embedding-3-small',
    spellcheck: false,
    'aria-label': t('emb_model'),
    'data-testid': 'emb-model',
  });
  const choice = h(
    'select.input',
    { 'aria-label': t('retrieval'), 'data-testid': 'retrieval' },
    (['bm25', 'vector', 'both'] as const).map((v) => h('option', { value: v }, t(`retrieval_${v}`))),
  ) as HTMLSelectElement;
  const progress = embedding_progress();
  const applied = h('span.emb-applied', { 'aria-live': 'polite' });
  const pending = () => retrieval_change(saved, model.value, chosen);
  const update = () => {
    choice.value = chosen ?? pending()?.ai_retrieval ?? saved.ai_retrieval;
    apply_btn.disabled = !pending();
    applied.textContent = '';
  };
  const apply = async () => {
    const change = pending();
    if (!change) return;
    saved = await api.save_ai_retrieval(change);
    chosen = null;
    bus.emit('retrieval');
    update();
    progress.refresh(!!saved.ai_embedding_model);
  };
  const apply_btn = h(
    'button.btn.btn-secondary.btn-sm',
    {
      type: 'button',
      'data-testid': 'emb-apply',
      onclick: async () => {
        apply_btn.disabled = true;
        try {
          await apply();
          applied.textContent = t('emb_applied');
        } catch (e) {
          toast(failure_text(e), 'error');
          apply_btn.disabled = false;
        }
      },
    },
    t('emb_apply'),
  );
  model.addEventListener('input', update);
  choice.addEventListener('change', () => {
    chosen = choice.value as Retrieval;
    update();
  });
  update();
  const el = h(
    'section.form.emb-settings',
    h('h3.emb-title', t('emb_section')),
    field(t('emb_model'), model, t('emb_model_hint')),
    field(t('retrieval'), choice),
    h('div.emb-actions', apply_btn, applied),
    progress.el,
  );
  return { el, apply };
}

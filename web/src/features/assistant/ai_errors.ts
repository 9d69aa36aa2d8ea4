// The assistant's service failures arrive as ordinary reply text with one of four fixed openings;
// the page shows such a text as an error and never offers to write it into a note.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { open_ai_settings } from './ai_settings';

const NO_KEY = '提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。';
// The endpoints' own refusal when no key is set (an error answer, not a reply text).
const NO_KEY_REFUSAL = '请先在顶部【AI配置】中填入 API Key';
const PREFIXES = [NO_KEY, 'AI调用失败 (HTTP ', 'AI网络连接失败: ', 'AI调用发生异常: '];

export function is_ai_error(text: unknown): text is string {
  if (typeof text !== 'string') return false;
  const s = text.trimStart();
  return PREFIXES.some((p) => s.startsWith(p));
}

// The error (a reply text or a failed request) with a Retry button; when no key is set, the
// message itself opens the AI settings.
export function ai_error_view(text: string, retry: () => void): HTMLElement {
  const no_key = text.trim() === NO_KEY || text.includes(NO_KEY_REFUSAL);
  return h(
    'div.ai-error',
    { 'data-testid': 'ai-error' },
    icon('alert', 16),
    no_key
      ? h('button.link-btn.ai-error-text', { type: 'button', onclick: () => open_ai_settings() }, t('ai_no_key'))
      : h('span.ai-error-text', text.trim()),
    h(
      'span.ai-error-actions',
      no_key
        ? h(
            'button.btn.btn-secondary.btn-sm',
            { type: 'button', 'data-testid': 'ai-open-settings', onclick: () => open_ai_settings() },
            icon('settings', 14),
            t('ai_open_settings'),
          )
        : null,
      h('button.btn.btn-primary.btn-sm', { type: 'button', 'data-testid': 'ai-retry', onclick: retry }, t('retry')),
    ),
  );
}

// The assistant's service failures: a failed request, or an answer whose reply text reports a
// failure (its code says so). The page shows them as errors and never offers to write one into a note.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t, current_lang } from '../../core/i18n';
import { ApiError, failure_text } from '../../core/api';
import { error_text, is_ai_failure } from '../../core/error_texts';
import { open_ai_settings } from './ai_settings';

// The code of the failure an answer reports (its error code); null when it reports none.
export function failure_code(code: string | null): string | null {
  return code !== null && is_ai_failure(code) ? code : null;
}

// The error of a request that failed: the service's failure, or the page's "AI failed" around
// any other reason.
export function request_failure_view(e: unknown, retry: () => void): HTMLElement {
  const code = e instanceof ApiError ? failure_code(e.code) : null;
  const text = code ? (e as ApiError).message : t('ai_failed', { msg: failure_text(e) });
  return ai_error_view(code, text, retry);
}

// The error with a Retry button; `text` is the server's message (shown in the interface's
// language) or the page's own. Without a key the message itself opens the AI settings.
export function ai_error_view(code: string | null, text: string, retry: () => void): HTMLElement {
  const no_key = code === 'ai_no_key';
  return h(
    'div.ai-error',
    { 'data-testid': 'ai-error' },
    icon('alert', 16),
    no_key
      ? h('button.link-btn.ai-error-text', { type: 'button', onclick: () => open_ai_settings() }, t('ai_no_key'))
      : h('span.ai-error-text', error_text(code, text.trim(), current_lang())),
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

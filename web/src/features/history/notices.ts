// The server's lasting notices (the history cannot be written, ...): a warning bar that stays
// while they last, refreshed with the change feed and on a timer.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { current_lang } from '../../core/i18n';
import { error_text } from '../../core/error_texts';
import { api, ApiError, type Notice } from '../../core/api';

const POLL_MS = 30_000;

let current: Notice[] = [];
let bar: HTMLElement | null = null;
let asking: Promise<void> | null = null;

function render(): void {
  if (!bar) return;
  bar.hidden = current.length === 0;
  bar.replaceChildren(
    ...current.map((n) =>
      h(
        'div.notice-line',
        { 'data-code': n.code },
        icon('alert', 16),
        h('span', error_text(n.code, n.message, current_lang())),
      ),
    ),
  );
}

// Asks the server for its notices now (one request at a time).
export function refresh_notices(): Promise<void> {
  asking ??= (async () => {
    try {
      current = (await api.notices()).notices;
    } catch (e) {
      // An older server has no notices; a failed request keeps what was shown.
      if (e instanceof ApiError && e.missing_endpoint) current = [];
    } finally {
      asking = null;
    }
    render();
  })();
  return asking;
}

// Whether the history cannot be written now, as last heard.
export function history_failing(): boolean {
  return current.some((n) => n.code === 'history_not_written');
}

// The bar, placed by the caller; starts the timer.
export function build_notice_bar(): HTMLElement {
  bar = h('div.notice-bar', { role: 'alert', 'data-testid': 'notice-bar', hidden: true });
  void refresh_notices();
  window.setInterval(() => void refresh_notices(), POLL_MS);
  return bar;
}

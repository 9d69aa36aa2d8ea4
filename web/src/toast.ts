// Short notices in the lower right corner.
import { h } from './dom';
import { icon } from './icons';

let host: HTMLElement | null = null;

export type ToastKind = 'info' | 'success' | 'error';

export function toast(message: string, kind: ToastKind = 'info', ms = kind === 'error' ? 6000 : 2800): HTMLElement {
  if (!host) {
    host = h('div.toasts', { role: 'status', 'aria-live': 'polite' });
    document.body.append(host);
  }
  const el = h(
    'div',
    { class: `toast toast-${kind}` },
    icon(kind === 'error' ? 'alert' : kind === 'success' ? 'check' : 'sparkles', 16),
    h('span.toast-text', message),
  );
  const close = () => {
    el.classList.add('leaving');
    window.setTimeout(() => el.remove(), 200);
  };
  el.addEventListener('click', close);
  host.append(el);
  if (ms > 0) window.setTimeout(close, ms);
  return el;
}

// A notice with a progress bar, for uploads and exports.
export function progress_toast(message: string) {
  const bar = h('div.progress-fill');
  const text = h('span.toast-text', message);
  const el = toast('', 'info', 0);
  el.replaceChildren(icon('upload', 16), h('div.toast-body', text, h('div.progress', bar)));
  return {
    set(fraction: number, msg?: string) {
      bar.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
      if (msg) text.textContent = msg;
    },
    done() {
      el.classList.add('leaving');
      window.setTimeout(() => el.remove(), 200);
    },
  };
}

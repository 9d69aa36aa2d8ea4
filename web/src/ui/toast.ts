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
export function progress_toast(message: string, icon_name = 'upload') {
  const bar = h('div.progress-fill');
  const track = h('div.progress', bar);
  const text = h('span.toast-text', { 'data-testid': 'progress-text' }, message);
  const el = toast('', 'info', 0);
  el.replaceChildren(icon(icon_name, 16), h('div.toast-body', text, track));
  return {
    set(fraction: number, msg?: string) {
      bar.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
      if (msg) text.textContent = msg;
    },
    // Work whose size is not known yet: the bar sweeps instead of filling.
    busy(on: boolean) {
      track.classList.toggle('indeterminate', on);
    },
    done() {
      el.classList.add('leaving');
      window.setTimeout(() => el.remove(), 200);
    },
  };
}

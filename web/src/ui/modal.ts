// Modal dialogs: a generic one and the confirm / prompt helpers built on it.
import { h } from './dom';
import { icon } from './icons';
import { t } from '../core/i18n';

export interface ModalHandle {
  root: HTMLElement;
  body: HTMLElement;
  footer: HTMLElement;
  close: () => void;
  closed: Promise<void>;
}

export function open_modal(title: string, opts: { wide?: boolean; cls?: string } = {}): ModalHandle {
  const previous = document.activeElement as HTMLElement | null;
  const body = h('div.modal-body');
  const footer = h('div.modal-footer');
  let resolve_closed!: () => void;
  const closed = new Promise<void>((r) => (resolve_closed = r));
  const close = () => {
    if (!backdrop.isConnected) return;
    backdrop.remove();
    document.removeEventListener('keydown', on_key, true);
    previous?.focus?.();
    resolve_closed();
  };
  const dialog = h(
    'div',
    {
      class: `modal ${opts.wide ? 'modal-wide' : ''} ${opts.cls ?? ''}`,
      role: 'dialog',
      'aria-modal': 'true',
      'aria-label': title,
    },
    h(
      'div.modal-header',
      h('h2', title),
      h(
        'button.icon-btn',
        { type: 'button', title: t('close'), 'aria-label': t('close'), onclick: close },
        icon('close'),
      ),
    ),
    body,
    footer,
  );
  const backdrop = h(
    'div.modal-backdrop',
    {
      onmousedown: (e: MouseEvent) => {
        if (e.target === backdrop) close();
      },
    },
    dialog,
  );
  const on_key = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };
  document.addEventListener('keydown', on_key, true);
  document.body.append(backdrop);
  return { root: dialog, body, footer, close, closed };
}

export function button(
  label: string,
  kind: 'primary' | 'secondary' | 'danger' | 'ghost',
  onclick: () => void,
  extra: Record<string, unknown> = {},
) {
  return h('button', { type: 'button', class: `btn btn-${kind}`, onclick, ...extra }, label);
}

export function confirm_dialog(
  message: string,
  opts: { ok?: string; danger?: boolean; title?: string } = {},
): Promise<boolean> {
  return new Promise((resolve) => {
    let answer = false;
    const m = open_modal(opts.title ?? t('app_name'), { cls: 'modal-small' });
    m.body.append(h('p.confirm-text', message));
    const ok = button(opts.ok ?? t('ok'), opts.danger ? 'danger' : 'primary', () => {
      answer = true;
      m.close();
    });
    m.footer.append(button(t('cancel'), 'secondary', m.close), ok);
    m.closed.then(() => resolve(answer));
    ok.focus();
  });
}

export function prompt_dialog(
  title: string,
  opts: { label?: string; value?: string; hint?: string; ok?: string; select_stem?: boolean } = {},
): Promise<string | null> {
  return new Promise((resolve) => {
    let answer: string | null = null;
    const m = open_modal(title, { cls: 'modal-small' });
    const input = h('input.input', {
      type: 'text',
      value: opts.value ?? '',
      spellcheck: false,
      'aria-label': opts.label ?? title,
    });
    const submit = () => {
      answer = input.value;
      m.close();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        submit();
      }
    });
    m.body.append(
      h(
        'label.field',
        opts.label ? h('span.field-label', opts.label) : null,
        input,
        opts.hint ? h('span.field-hint', opts.hint) : null,
      ),
    );
    m.footer.append(button(t('cancel'), 'secondary', m.close), button(opts.ok ?? t('ok'), 'primary', submit));
    m.closed.then(() => resolve(answer));
    input.focus();
    const v = input.value;
    const dot = v.lastIndexOf('.');
    if (opts.select_stem && dot > 0) input.setSelectionRange(v.lastIndexOf('/') + 1, dot);
    else input.select();
  });
}

// AI writing tools on the open note: summary, polish, expand, fix grammar.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api } from '../../core/api';
import { open_modal, button } from '../../ui/modal';
import { toast } from '../../ui/toast';
import { diff_lines } from '../../lib/diff';
import { render_diff } from '../../ui/diff_view';
import type { MenuItem } from '../../ui/menu';
import { hooks } from '../../core/hooks';
import { failure_code, ai_error_view, request_failure_view } from './ai_errors';

const as_list = (v: unknown): string[] =>
  Array.isArray(v)
    ? v.map((x) => (typeof x === 'string' ? x : JSON.stringify(x)))
    : v == null || v === ''
      ? []
      : [String(v)];
const as_text = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : JSON.stringify(v));

function spinner(text: string): HTMLElement {
  return h('div.ai-wait', h('span.spinner'), h('span', text));
}

export async function summarize(): Promise<void> {
  const d = hooks.current_doc();
  if (!d) {
    toast(t('open_a_note'), 'error');
    return;
  }
  const m = open_modal(`${t('summary')} · ${d.name}`, { wide: true, cls: 'summary-modal' });
  m.body.append(spinner(t('ai_thinking')));
  m.footer.append(button(t('close'), 'secondary', m.close));
  try {
    const { result: r, code } = await api.summarize(d.text(), d.name);
    const tags = as_list(r.tags)
      .map((s) => s.replace(/^#/, '').trim())
      .filter(Boolean);
    const points = as_list(r.key_points);
    const summary = as_text(r.summary);
    const failed = failure_code(code);
    if (failed) {
      m.body.replaceChildren(ai_error_view(failed, summary, () => (m.close(), summarize())));
      return;
    }
    m.body.replaceChildren(
      h(
        'div.summary-view',
        { 'data-testid': 'summary' },
        h('section', h('h3', icon('list', 15), t('summary')), h('p.summary-text', summary || '—')),
        h(
          'div.summary-grid',
          h(
            'section',
            h('h3', icon('hash', 15), t('summary_tags')),
            h('div.chips', tags.length ? tags.map((x) => h('span.chip', `#${x}`)) : '—'),
          ),
          h(
            'section',
            h('h3', icon('folder', 15), t('summary_category')),
            h('div.chips', h('span.chip.chip-cat', as_text(r.category) || '—')),
          ),
        ),
        points.length
          ? h(
              'section',
              h('h3', icon('check', 15), t('summary_points')),
              h(
                'ol.points',
                points.map((p) => h('li', p)),
              ),
            )
          : null,
      ),
    );
    const add_tags =
      tags.length && d.editable
        ? button(
            t('add_tags'),
            'secondary',
            () => {
              const text = d.text();
              const line = tags.map((x) => `#${x.replace(/\s+/g, '_')}`).join(' ');
              d.replace(text.length, text.length, `${text.endsWith('\n') || !text ? '' : '\n'}\n${line}\n`);
              m.close();
            },
            { title: t('summary_tags') },
          )
        : null;
    m.footer.replaceChildren(
      ...[
        add_tags,
        button(t('copy'), 'secondary', () => {
          navigator.clipboard?.writeText(summary);
          toast(t('copied'), 'success');
        }),
        button(t('close'), 'primary', m.close),
      ].filter((x): x is HTMLButtonElement => !!x),
    );
  } catch (e) {
    m.body.replaceChildren(request_failure_view(e, () => (m.close(), summarize())));
  }
}

export async function polish(kind: 'polish' | 'expand' | 'fix_grammar'): Promise<void> {
  const d = hooks.current_doc();
  if (!d || !d.editable) {
    toast(t('open_a_note'), 'error');
    return;
  }
  const sel = d.selection();
  const whole = sel.from === sel.to;
  const from = whole ? 0 : sel.from;
  const original = whole ? d.text() : sel.text;
  const to = from + original.length;
  const m = open_modal(t('polish_preview', { kind: t(kind) }), { wide: true, cls: 'polish-modal' });
  m.body.append(
    h('p.scope-note', icon(whole ? 'note' : 'edit', 14), t(whole ? 'polish_scope_all' : 'polish_scope_sel')),
    spinner(t('ai_thinking')),
  );
  m.footer.append(button(t('cancel'), 'secondary', m.close));
  try {
    const r = await api.polish(original, kind);
    const result = typeof r.polished_text === 'string' ? r.polished_text : as_text(r.result);
    const failed = failure_code(r.code);
    if (failed) {
      m.body.replaceChildren(ai_error_view(failed, result, () => (m.close(), polish(kind))));
      return;
    }
    const area = h('textarea.input.polish-result', { spellcheck: false, 'aria-label': t('result') });
    area.value = result;
    const diff_host = h('div.polish-diff');
    const refresh = () => diff_host.replaceChildren(render_diff(diff_lines(original, area.value), 2));
    area.addEventListener('input', refresh);
    refresh();
    m.body.replaceChildren(
      h('p.scope-note', icon(whole ? 'note' : 'edit', 14), t(whole ? 'polish_scope_all' : 'polish_scope_sel')),
      h('div.polish-grid', h('div', h('h3', t('result')), area), h('div', h('h3', t('ai_diff')), diff_host)),
    );
    const replace = button(t('replace'), 'primary', () => {
      const now = hooks.current_doc();
      if (!now || now.path !== d.path) {
        m.close();
        return;
      }
      const text = now.text();
      // The note may have changed while the model worked: find the original text again.
      let at = text.slice(from, to) === original ? from : text.indexOf(original);
      if (at < 0) at = from;
      now.replace(at, at + original.length, area.value);
      m.close();
    });
    m.footer.replaceChildren(
      button(t('copy'), 'secondary', () => {
        navigator.clipboard?.writeText(area.value);
        toast(t('copied'), 'success');
      }),
      button(t('cancel'), 'secondary', m.close),
      replace,
    );
    replace.focus();
  } catch (e) {
    m.body.replaceChildren(request_failure_view(e, () => (m.close(), polish(kind))));
  }
}

export function ai_menu_items(): MenuItem[] {
  return [
    { label: t('summarize'), icon: 'list', run: summarize },
    { label: t('polish'), icon: 'wand', run: () => polish('polish') },
    { label: t('expand'), icon: 'plus', run: () => polish('expand') },
    { label: t('fix_grammar'), icon: 'check', run: () => polish('fix_grammar') },
  ];
}

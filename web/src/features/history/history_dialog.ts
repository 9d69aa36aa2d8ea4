// A file's kept versions: a timeline by source and time, each version's difference from the
// current text, and restoring one.
import { h } from '../../ui/dom';
import { t, type TextKey } from '../../core/i18n';
import { open_modal, button } from '../../ui/modal';
import { toast } from '../../ui/toast';
import { render_diff } from '../../ui/diff_view';
import { api, failure_text, history_text, type HistoryVersion } from '../../core/api';
import { diff_lines } from '../../lib/diff';
import { base_name, kind_of } from '../../lib/file_kinds';

const SOURCES: Record<string, TextKey> = {
  editor: 'source_editor',
  upload: 'source_upload',
  assistant: 'source_assistant',
  sync: 'source_sync',
  link_update: 'source_link_update',
  delete: 'source_delete',
  restore: 'source_restore',
  outside: 'source_outside',
};

// The source's name in the interface ("editor", "sync", ...); an unknown one as it came.
export function source_label(source: string): string {
  const key = SOURCES[source];
  return key ? t(key) : source;
}

export function time_label(ms: number): string {
  return new Date(ms).toLocaleString();
}

// The current text of `path`, or '' when it is gone.
async function current_text(path: string): Promise<string> {
  try {
    return (await api.get(path)).content;
  } catch {
    return '';
  }
}

// Opens the history of `path`; `on_restored` runs after a version was put back.
export async function open_history(path: string, on_restored?: () => void): Promise<void> {
  const name = base_name(path);
  const m = open_modal(t('history_title', { name }), { wide: true, cls: 'history-modal' });
  const list = h('div.history-list', { 'data-testid': 'history-list' });
  const view = h('div.history-view', { 'data-testid': 'history-view' }, h('p.muted', t('history_pick')));
  m.body.append(h('div.history-grid', list, view));
  let chosen: HistoryVersion | null = null;
  const restore = button(t('restore'), 'primary', async () => {
    if (!chosen) return;
    try {
      await api.history_restore(chosen.id);
      toast(t('restored', { name }), 'success');
      m.close();
      on_restored?.();
    } catch (e) {
      toast(failure_text(e), 'error');
    }
  });
  restore.disabled = true;
  restore.dataset.testid = 'history-restore';
  m.footer.append(button(t('close'), 'secondary', m.close), restore);

  let versions: HistoryVersion[];
  try {
    versions = (await api.history_list(path)).versions;
  } catch (e) {
    list.append(h('p.error', failure_text(e)));
    return;
  }
  if (!versions.length) list.append(h('p.muted', t('history_empty')));
  const text_kind = kind_of(path) === 'markdown' || kind_of(path) === 'text';
  for (const v of versions) {
    const row = h(
      'button.history-row',
      { type: 'button', 'data-testid': 'history-version' },
      h('span.history-source', source_label(v.source)),
      h('span.history-time', time_label(v.time)),
    );
    row.onclick = async () => {
      list.querySelectorAll('.history-row.active').forEach((el) => el.classList.remove('active'));
      row.classList.add('active');
      chosen = v;
      restore.disabled = false;
      if (!text_kind) {
        view.replaceChildren(h('p.muted', t('history_not_text')));
        return;
      }
      try {
        const [old, now] = await Promise.all([history_text(v.id), current_text(path)]);
        if (chosen === v) view.replaceChildren(render_diff(diff_lines(old, now)));
      } catch (e) {
        if (chosen === v) view.replaceChildren(h('p.error', failure_text(e)));
      }
    };
    list.append(row);
  }
}

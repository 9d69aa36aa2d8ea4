// "Recently deleted": files and whole folders the history (or sync's trash) can bring back.
import { h } from '../../ui/dom';
import { t } from '../../core/i18n';
import { open_modal, button } from '../../ui/modal';
import { toast } from '../../ui/toast';
import { api, failure_text, type DeletedFile, type DeletedFolder } from '../../core/api';
import { base_name } from '../../lib/file_kinds';
import { source_label, time_label } from './history_dialog';

async function restore_file(f: DeletedFile): Promise<void> {
  if (f.id) await api.history_restore(f.id);
  else if (f.trash_path) await api.sync_restore(f.trash_path);
}

// Opens the list; `on_restored` runs after each restore.
export function open_recently_deleted(on_restored?: () => void): void {
  const m = open_modal(t('recently_deleted'), { wide: true, cls: 'deleted-modal' });
  const body = h('div.deleted-list', { 'data-testid': 'deleted-list' });
  m.body.append(body);
  m.footer.append(button(t('close'), 'secondary', m.close));

  const row = (label: string, detail: string, run: () => Promise<void>) => {
    const b = button(t('restore'), 'secondary', async () => {
      b.disabled = true;
      try {
        await run();
        toast(t('restored', { name: base_name(label) || label }), 'success');
        on_restored?.();
        await load();
      } catch (e) {
        b.disabled = false;
        toast(failure_text(e), 'error');
      }
    });
    return h(
      'div.deleted-row',
      { 'data-testid': 'deleted-row', 'data-path': label },
      h('span.deleted-path', label),
      h('span.deleted-detail', detail),
      b,
    );
  };

  const load = async () => {
    let files: DeletedFile[], folders: DeletedFolder[];
    try {
      ({ files, folders } = await api.history_deleted());
    } catch (e) {
      body.replaceChildren(h('p.error', failure_text(e)));
      return;
    }
    body.replaceChildren();
    if (!files.length && !folders.length) body.append(h('p.muted', t('deleted_empty')));
    for (const f of folders)
      body.append(
        row(`${f.path}/`, `${t('deleted_folder_files', { count: f.count })} · ${time_label(f.time)}`, async () => {
          await api.history_restore_folder(f.path, f.time);
        }),
      );
    for (const f of files)
      body.append(row(f.path, `${source_label(f.source)} · ${time_label(f.time)}`, () => restore_file(f)));
  };
  void load();
}

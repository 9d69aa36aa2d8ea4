// The sync part of the cloud dialog (saved server, connection test, "Sync
// now", progress, summary, schedule, trash) and the sync line of the status bar.
import { h, clear, format_bytes } from '../../ui/dom';
import { t, current_lang } from '../../core/i18n';
import { api, failure_text, type SyncStatus } from '../../core/api';
import { error_text } from '../../core/error_texts';
import { button, confirm_dialog } from '../../ui/modal';
import { hooks } from '../../core/hooks';
import { refresh_all } from '../../core/store';
import { toast } from '../../ui/toast';

// A server message with no code of its own (a sync step's error, a test's outcome).
const server_message = (code: string | undefined, message: string | undefined) =>
  error_text(code, message ?? '', current_lang());

const when = (secs: number) => new Date(secs * 1000).toLocaleString();

function status_line(s: SyncStatus): string {
  if (s.running) {
    const p = s.progress;
    return t('sync_running', { done: p.files_done, total: p.files_total, bytes: format_bytes(p.bytes_done) });
  }
  if (s.last && !s.last.ok)
    return t('sync_last_failed', { message: server_message(s.last.errors[0]?.code, s.last.errors[0]?.message) });
  return s.last_success_at ? t('sync_last_ok', { time: when(s.last_success_at) }) : t('sync_never');
}

// Status bar: the last sync's time or error, and progress while one runs.
export function mount_sync_status(bar: HTMLElement): void {
  const el = h('span.st-sync', { 'data-testid': 'sync-state' });
  bar.append(el);
  const tick = async () => {
    try {
      const s = await api.sync_status();
      el.textContent = status_line(s);
      el.classList.toggle('error', !!s.last && !s.last.ok);
      setTimeout(tick, s.running ? 1000 : 15000);
    } catch {
      setTimeout(tick, 30000);
    }
  };
  tick();
}

function link(path: string, close: () => void): HTMLElement {
  return h(
    'a',
    {
      href: '#',
      onclick: (e: Event) => {
        e.preventDefault();
        close();
        hooks.open_file(path);
      },
    },
    path,
  );
}

function summary_view(s: SyncStatus, close: () => void): HTMLElement {
  const box = h('div.sync-summary');
  box.append(h('p', status_line(s)));
  if (s.last && !s.running) {
    box.append(h('p', t('sync_summary', { up: s.last.uploaded, down: s.last.downloaded, del: s.last.deleted })));
    if (s.last.conflicts.length) {
      box.append(
        h('p', t('sync_conflicts')),
        h(
          'ul',
          s.last.conflicts.map((c) => h('li', link(c.path, close), ' ↔ ', link(c.copy_path, close))),
        ),
      );
    }
    if (s.last.refused_names?.length) {
      box.append(
        h('p', t('sync_refused_names')),
        h(
          'ul',
          s.last.refused_names.map((n) => h('li', n)),
        ),
      );
    }
    if (s.last.errors.length) {
      box.append(
        h('p', t('sync_errors')),
        h(
          'ul',
          s.last.errors.map((e) => h('li', (e.path ? `${e.path}: ` : '') + server_message(e.code, e.message))),
        ),
      );
    }
  }
  return box;
}

// Fills the cloud dialog: the saved server and user, the test and sync
// buttons, the summary, the schedule and the trash.
export function mount_sync_panel(
  body: HTMLElement,
  footer: HTMLElement,
  fields: {
    server: HTMLInputElement;
    user: HTMLInputElement;
    token: HTMLInputElement;
    close: () => void;
  },
): void {
  const summary = h('div');
  const interval = h('input.input', {
    type: 'number',
    min: '0',
    step: '1',
    'aria-label': t('sync_every'),
  }) as HTMLInputElement;
  const startup = h('input', { type: 'checkbox' }) as HTMLInputElement;
  const trash = h('div.sync-trash');
  body.append(
    summary,
    h('label.field', h('span', t('sync_every')), interval),
    h('label.check-row', startup, h('span', t('sync_on_startup'))),
    h('details', h('summary', t('sync_trash')), trash),
  );

  const refresh = async () => {
    const s = await api.sync_status();
    clear(summary);
    summary.append(summary_view(s, fields.close));
    return s;
  };
  api
    .sync_status()
    .then((s) => {
      // Without a saved account the address is the built-in default, an example rather than a
      // choice: the field keeps its placeholder.
      if (!fields.server.value && s.username) fields.server.value = s.server_url;
      if (!fields.user.value) fields.user.value = s.username;
      refresh();
    })
    .catch(() => {});

  const save_schedule = () =>
    api
      .sync_schedule({
        interval_minutes: Math.max(0, Math.floor(Number(interval.value) || 0)),
        on_startup: startup.checked,
      })
      .catch((e) => toast(failure_text(e), 'error'));
  api
    .sync_schedule({})
    .then((r) => {
      interval.value = String(r.interval_minutes);
      startup.checked = r.on_startup;
    })
    .catch(() => {});
  interval.addEventListener('change', save_schedule);
  startup.addEventListener('change', save_schedule);

  const load_trash = async () => {
    const r = await api.sync_trash();
    clear(trash);
    if (!r.items.length) trash.append(h('p', t('sync_empty_trash')));
    trash.append(
      h(
        'ul',
        r.items.map((it) =>
          h(
            'li',
            `${it.path} (${format_bytes(it.size)}, ${when(it.deleted_at)}) `,
            button(t('sync_restore'), 'ghost', async () => {
              try {
                const done = await api.sync_restore(it.trash_path);
                toast(t('sync_restored', { path: done.path }), 'success');
                refresh_all();
                load_trash();
              } catch (e) {
                toast(failure_text(e), 'error');
              }
            }),
          ),
        ),
      ),
    );
  };
  trash.parentElement?.addEventListener('toggle', () => {
    load_trash().catch(() => {});
  });

  const test = button(t('sync_test'), 'secondary', async () => {
    test.disabled = true;
    test.textContent = t('sync_testing');
    try {
      const body: { server_url: string; username: string; token?: string; allow_http?: boolean } = {
        server_url: fields.server.value.trim(),
        username: fields.user.value,
      };
      if (fields.token.value.trim()) body.token = fields.token.value;
      let r = await api.sync_test(body);
      // Plain http beyond the local network: tried only after the person accepts the risk.
      if (!r.ok && r.code === 'insecure_http' && (await confirm_dialog(t('sync_http_warning'), { danger: true })))
        r = await api.sync_test({ ...body, allow_http: true });
      toast(
        r.ok
          ? t(r.code === 'connected_folder_missing' ? 'sync_test_ok_new_folder' : 'sync_test_ok')
          : `${r.stage}: ${server_message(r.code, r.message)}`,
        r.ok ? 'success' : 'error',
      );
    } catch (e) {
      toast(failure_text(e), 'error');
    }
    test.disabled = false;
    test.textContent = t('sync_test');
  });
  const cancel = button(t('sync_cancel'), 'secondary', async () => {
    cancel.disabled = true;
    await api.sync_cancel().catch((e) => toast(failure_text(e), 'error'));
  });
  cancel.dataset.testid = 'sync-cancel';
  cancel.hidden = true;
  const start = async (confirm_deletions: boolean) => {
    await api.sync_run(confirm_deletions);
    for (;;) {
      const s = await refresh();
      cancel.hidden = !s.running;
      cancel.disabled = false;
      if (!s.running) {
        if (
          s.needs_confirmation &&
          !confirm_deletions &&
          (await confirm_dialog(t('sync_confirm_deletions'), { danger: true }))
        ) {
          return start(true);
        }
        refresh_all();
        return;
      }
      await new Promise((r) => setTimeout(r, 700));
    }
  };
  const sync = button(t('sync_now'), 'secondary', async () => {
    sync.disabled = true;
    try {
      await start(false);
    } catch (e) {
      toast(failure_text(e), 'error');
    }
    sync.disabled = false;
    cancel.hidden = true;
  });
  footer.prepend(test, sync, cancel);
}

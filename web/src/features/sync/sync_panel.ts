// The sync part of the cloud dialog (saved server, connection test, "Sync
// now", progress, summary, schedule, trash) and the sync line of the status bar.
import { h, clear, format_bytes } from '../../ui/dom';
import { t, current_lang } from '../../core/i18n';
import { api, failure_text, ApiError, type SyncStatus, type SyncPlan, type SyncRunOptions } from '../../core/api';
import { error_text } from '../../core/error_texts';
import { button, confirm_dialog, open_modal } from '../../ui/modal';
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

// The status bar's words: syncing (with progress), waiting for network, the error, or
// synced with the time of the last good sync.
function bar_line(s: SyncStatus): string {
  if (s.running) return status_line(s);
  const at = (state: string) =>
    s.last_success_at ? t('sync_state_at', { state, time: when(s.last_success_at) }) : state;
  if (s.state === 'waiting_for_network') return at(t('sync_state_waiting'));
  if (s.last && !s.last.ok) return status_line(s);
  return s.last_success_at ? at(t('sync_state_synced')) : t('sync_never');
}

// Status bar: the sync's state, the last good sync's time or the error, progress while one runs.
export function mount_sync_status(bar: HTMLElement): void {
  const el = h('span.st-sync', { 'data-testid': 'sync-state' });
  bar.append(el);
  const tick = async () => {
    try {
      const s = await api.sync_status();
      el.textContent = bar_line(s);
      el.classList.toggle('error', !!s.last && !s.last.ok);
      // Sync on change starts runs by itself: look again soon.
      setTimeout(tick, s.running ? 1000 : 5000);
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
    if (s.last.too_long_names?.length) {
      box.append(
        h('p', t('sync_too_long_names')),
        h(
          'ul',
          s.last.too_long_names.map((n) => h('li', n)),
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

// Deletions past this many show the plan before the run.
const FEW_DELETIONS = 5;

// Shows `plan`; resolves with the run's options (deletions unticked go to keep), or null when
// the person cancels.
function plan_dialog(plan: SyncPlan, intro: string): Promise<SyncRunOptions | null> {
  return new Promise((resolve) => {
    const m = open_modal(t('sync_plan_title'), { wide: true });
    const keep = new Set<string>();
    const section = (key: Parameters<typeof t>[0], paths: string[], untickable: boolean) => {
      if (!paths.length) return null;
      return h(
        'details',
        { open: untickable || paths.length <= 20 },
        h('summary', `${t(key)} (${paths.length})`),
        h(
          'ul.sync-plan-list',
          paths.map((p) => {
            if (!untickable) return h('li', p);
            const box = h('input', { type: 'checkbox', checked: true }) as HTMLInputElement;
            box.addEventListener('change', () => (box.checked ? keep.delete(p) : keep.add(p)));
            return h('li', h('label.check-row', box, h('span', p)));
          }),
        ),
      );
    };
    const parts = [
      section('sync_plan_uploads', plan.uploads, false),
      section('sync_plan_downloads', plan.downloads, false),
      section('sync_plan_deletes_local', plan.deletes_local, true),
      section('sync_plan_deletes_remote', plan.deletes_remote, true),
      section('sync_plan_conflicts', plan.conflicts, false),
    ].filter((x): x is NonNullable<typeof x> => !!x);
    m.body.append(h('p', intro));
    if (!parts.length) m.body.append(h('p', t('sync_plan_nothing')));
    m.body.append(...parts);
    if (plan.too_long_names.length)
      m.body.append(
        h('p', t('sync_too_long_names')),
        h(
          'ul',
          plan.too_long_names.map((n) => h('li', n)),
        ),
      );
    let answered = false;
    const run = button(t('sync_plan_run'), 'primary', () => {
      answered = true;
      m.close();
      // The person saw the deletions: the mass-deletion stop has been answered.
      resolve({ keep: [...keep], confirm_deletions: plan.needs_confirmation });
    });
    run.dataset.testid = 'sync-plan-run';
    m.footer.append(button(t('cancel'), 'secondary', m.close), run);
    m.closed.then(() => {
      if (!answered) resolve(null);
    });
  });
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
  const on_change = h('input', { type: 'checkbox', 'data-testid': 'sync-on-change' }) as HTMLInputElement;
  const trash = h('div.sync-trash');
  const log = h('div.sync-log', { 'data-testid': 'sync-log' });
  body.append(
    summary,
    h('label.field', h('span', t('sync_every')), interval),
    h('label.check-row', startup, h('span', t('sync_on_startup'))),
    h('label.check-row', on_change, h('span', t('sync_on_change'))),
    h('details', h('summary', t('sync_trash')), trash),
    h('details', h('summary', t('sync_log')), log),
  );
  const load_log = async () => {
    const r = await api.sync_log();
    clear(log);
    if (!r.runs.length) log.append(h('p', t('sync_log_empty')));
    log.append(
      h(
        'ul',
        r.runs.map((run) => {
          const line = t('sync_log_run', {
            time: when(run.finished_at),
            up: run.uploaded,
            down: run.downloaded,
            del: run.deleted,
          });
          const paths = [
            ...run.uploads.map((p) => `↑ ${p}`),
            ...run.downloads.map((p) => `↓ ${p}`),
            ...run.deletes_local.map((p) => `✕ ${p}`),
            ...run.deletes_remote.map((p) => `✕ ${p}`),
            ...run.conflicts.map((p) => `⇄ ${p}`),
          ];
          const errors = run.errors.map((e) => (e.path ? `${e.path}: ` : '') + server_message(e.code, e.message));
          return h(
            'li',
            h(
              'details',
              h('summary', (run.ok ? '' : '⚠ ') + line),
              h(
                'ul',
                [...paths, ...errors].map((p) => h('li', p)),
              ),
            ),
          );
        }),
      ),
    );
  };
  log.parentElement?.addEventListener('toggle', () => {
    load_log().catch(() => {});
  });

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
        on_change: on_change.checked,
      })
      .catch((e) => toast(failure_text(e), 'error'));
  api
    .sync_schedule({})
    .then((r) => {
      interval.value = String(r.interval_minutes);
      startup.checked = r.on_startup;
      on_change.checked = r.on_change;
    })
    .catch(() => {});
  interval.addEventListener('change', save_schedule);
  startup.addEventListener('change', save_schedule);
  on_change.addEventListener('change', save_schedule);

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
  const start = async (options: SyncRunOptions) => {
    await api.sync_run(options);
    for (;;) {
      const s = await refresh();
      cancel.hidden = !s.running;
      cancel.disabled = false;
      if (!s.running) {
        if (
          s.needs_confirmation &&
          !options.confirm_deletions &&
          (await confirm_dialog(t('sync_confirm_deletions'), { danger: true }))
        ) {
          return start({ ...options, confirm_deletions: true });
        }
        // Encryption turned on or off for a folder that holds files: a re-upload, if wanted.
        const first = s.last?.errors[0];
        if (
          !options.reupload &&
          (first?.code === 'sync_remote_plain' || first?.code === 'sync_remote_encrypted') &&
          (await confirm_dialog(t('sync_reupload_confirm', { message: server_message(first.code, first.message) }), {
            danger: true,
          }))
        ) {
          return start({ reupload: true });
        }
        refresh_all();
        return;
      }
      await new Promise((r) => setTimeout(r, 700));
    }
  };
  // The plan first: always when asked for, else before a vault's first sync and before many
  // deletions.
  const plan_then_start = async (always: boolean) => {
    let plan: SyncPlan;
    try {
      plan = await api.sync_plan();
    } catch (e) {
      // A run already going on: follow it.
      if (e instanceof ApiError && e.code === 'sync_running') return start({});
      throw e;
    }
    // A plan that cannot be made (wrong password, mixed folder, ...) is reported by a run.
    if (!plan.ok) return start({});
    const deletions = plan.deletes_local.length + plan.deletes_remote.length;
    const intro = plan.first_sync
      ? t('sync_plan_first')
      : deletions > FEW_DELETIONS
        ? t('sync_plan_deletes')
        : t('sync_plan_title');
    if (!always && !plan.first_sync && deletions <= FEW_DELETIONS) return start({});
    const options = await plan_dialog(plan, intro);
    if (options) await start(options);
  };
  const run_button = (label: string, always: boolean) => {
    const b = button(label, 'secondary', async () => {
      sync.disabled = preview.disabled = true;
      try {
        await plan_then_start(always);
      } catch (e) {
        toast(failure_text(e), 'error');
      }
      sync.disabled = preview.disabled = false;
      cancel.hidden = true;
    });
    return b;
  };
  const sync = run_button(t('sync_now'), false);
  const preview = run_button(t('sync_preview'), true);
  preview.dataset.testid = 'sync-preview';
  footer.prepend(test, preview, sync, cancel);
}

// The sync part of the cloud dialog (saved server, connection test, "Sync
// now", progress, summary, schedule, trash) and the sync line of the status bar.
import { h, clear, format_bytes } from '../../ui/dom';
import { current_lang } from '../../core/i18n';
import { button, confirm_dialog } from '../../ui/modal';
import { hooks } from '../../core/hooks';
import { refresh_all } from '../../core/store';
import { toast } from '../../ui/toast';
import { server_text } from '../../core/server_text';

interface SyncSummary {
  ok: boolean; finished_at: number; uploaded: number; downloaded: number; deleted: number;
  conflicts: { path: string; copy_path: string }[]; errors: { path: string; message: string }[];
}
interface SyncStatus {
  running: boolean;
  progress: { files_done: number; files_total: number; bytes_done: number; bytes_total: number };
  last: SyncSummary | null; last_success_at: number | null; needs_confirmation: boolean;
  server_url: string; username: string;
}
interface TrashItem { path: string; trash_path: string; size: number; deleted_at: number; }

const TEXT: Record<string, [string, string]> = {
  test: ['测试连接', 'Test connection'],
  testing: ['正在测试…', 'Testing…'],
  test_ok: ['连接正常', 'Connection works'],
  sync_now: ['立即同步', 'Sync now'],
  running: ['同步中 {done}/{total} 个文件，{bytes}', 'Syncing {done}/{total} files, {bytes}'],
  never: ['尚未同步', 'Not synced yet'],
  last_ok: ['上次同步 {time}', 'Last sync {time}'],
  last_failed: ['同步失败: {message}', 'Sync failed: {message}'],
  summary: ['上传 {up}，下载 {down}，移入回收站/删除 {del}', '{up} up, {down} down, {del} deleted to trash'],
  conflicts: ['冲突（两个版本都已保留）', 'Conflicts (both versions kept)'],
  errors: ['错误', 'Errors'],
  confirm_deletions: ['远程文件夹几乎为空。确定要在本地也删除这些文件吗？（它们会进入回收站）',
    'The remote folder is (almost) empty. Delete these files here too? (They go to the trash.)'],
  every: ['每隔 N 分钟自动同步（0 为关闭）', 'Sync every N minutes (0: off)'],
  on_startup: ['启动时同步', 'Sync on start-up'],
  trash: ['同步回收站', 'Sync trash'],
  restore: ['恢复', 'Restore'],
  restored: ['已恢复为 {path}', 'Restored as {path}'],
  empty_trash: ['回收站为空', 'The trash is empty'],
};

function tr(key: string, params: Record<string, string | number> = {}): string {
  let s = TEXT[key][current_lang() === 'zh' ? 0 : 1];
  for (const [k, v] of Object.entries(params)) s = s.split(`{${k}}`).join(String(v));
  return s;
}

async function call<T>(method: 'GET' | 'POST', url: string, body?: unknown): Promise<T> {
  const res = await fetch(url, {
    method, cache: 'no-store',
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const data = await res.json();
  if (!res.ok || data.success === false) throw new Error(data.message || `HTTP ${res.status}`);
  return data as T;
}

const when = (secs: number) => new Date(secs * 1000).toLocaleString();

function status_line(s: SyncStatus): string {
  if (s.running) {
    const p = s.progress;
    return tr('running', { done: p.files_done, total: p.files_total, bytes: format_bytes(p.bytes_done) });
  }
  if (s.last && !s.last.ok) return tr('last_failed', { message: server_text(s.last.errors[0]?.message ?? '') });
  return s.last_success_at ? tr('last_ok', { time: when(s.last_success_at) }) : tr('never');
}

// Status bar: the last sync's time or error, and progress while one runs.
export function mount_sync_status(bar: HTMLElement): void {
  const el = h('span.st-sync', { 'data-testid': 'sync-state' });
  bar.append(el);
  const tick = async () => {
    try {
      const s = await call<SyncStatus>('GET', '/api/sync/status');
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
  return h('a', { href: '#', onclick: (e: Event) => { e.preventDefault(); close(); hooks.open_file(path); } }, path);
}

function summary_view(s: SyncStatus, close: () => void): HTMLElement {
  const box = h('div.sync-summary');
  box.append(h('p', status_line(s)));
  if (s.last && !s.running) {
    box.append(h('p', tr('summary', { up: s.last.uploaded, down: s.last.downloaded, del: s.last.deleted })));
    if (s.last.conflicts.length) {
      box.append(h('p', tr('conflicts')), h('ul', s.last.conflicts.map((c) =>
        h('li', link(c.path, close), ' ↔ ', link(c.copy_path, close)))));
    }
    if (s.last.errors.length) {
      box.append(h('p', tr('errors')), h('ul', s.last.errors.map((e) => h('li', (e.path ? `${e.path}: ` : '') + server_text(e.message)))));
    }
  }
  return box;
}

// Fills the cloud dialog: the saved server and user, the test and sync
// buttons, the summary, the schedule and the trash.
export function mount_sync_panel(body: HTMLElement, footer: HTMLElement, fields: {
  server: HTMLInputElement; user: HTMLInputElement; token: HTMLInputElement; close: () => void;
}): void {
  const summary = h('div');
  const interval = h('input.input', { type: 'number', min: '0', step: '1', 'aria-label': tr('every') }) as HTMLInputElement;
  const startup = h('input', { type: 'checkbox' }) as HTMLInputElement;
  const trash = h('div.sync-trash');
  body.append(summary,
    h('label.field', h('span', tr('every')), interval),
    h('label.field', startup, h('span', tr('on_startup'))),
    h('details', h('summary', tr('trash')), trash));

  const refresh = async () => {
    const s = await call<SyncStatus>('GET', '/api/sync/status');
    clear(summary);
    summary.append(summary_view(s, fields.close));
    return s;
  };
  call<SyncStatus>('GET', '/api/sync/status').then((s) => {
    if (!fields.server.value) fields.server.value = s.server_url;
    if (!fields.user.value) fields.user.value = s.username;
    refresh();
  }).catch(() => {});

  const save_schedule = () => call('POST', '/api/sync/schedule', {
    interval_minutes: Math.max(0, Math.floor(Number(interval.value) || 0)), on_startup: startup.checked,
  }).catch((e) => toast(server_text(String(e.message)), 'error'));
  call<{ interval_minutes: number; on_startup: boolean }>('POST', '/api/sync/schedule', {}).then((r) => {
    interval.value = String(r.interval_minutes);
    startup.checked = r.on_startup;
  }).catch(() => {});
  interval.addEventListener('change', save_schedule);
  startup.addEventListener('change', save_schedule);

  const load_trash = async () => {
    const r = await call<{ items: TrashItem[] }>('GET', '/api/sync/trash');
    clear(trash);
    if (!r.items.length) trash.append(h('p', tr('empty_trash')));
    trash.append(h('ul', r.items.map((it) => h('li', `${it.path} (${format_bytes(it.size)}, ${when(it.deleted_at)}) `,
      button(tr('restore'), 'ghost', async () => {
        try {
          const done = await call<{ path: string }>('POST', '/api/sync/trash/restore', { trash_path: it.trash_path });
          toast(tr('restored', { path: done.path }), 'success');
          refresh_all();
          load_trash();
        } catch (e) { toast(server_text(String((e as Error).message)), 'error'); }
      })))));
  };
  trash.parentElement?.addEventListener('toggle', () => { load_trash().catch(() => {}); });

  const test = button(tr('test'), 'secondary', async () => {
    test.disabled = true;
    test.textContent = tr('testing');
    try {
      const body: Record<string, string> = { server_url: fields.server.value.trim(), username: fields.user.value };
      if (fields.token.value.trim()) body.token = fields.token.value;
      const r = await call<{ ok: boolean; stage?: string; message?: string }>('POST', '/api/sync/test', body);
      toast(r.ok ? (server_text(r.message) || tr('test_ok')) : `${r.stage}: ${server_text(r.message)}`, r.ok ? 'success' : 'error');
    } catch (e) { toast(server_text(String((e as Error).message)), 'error'); }
    test.disabled = false;
    test.textContent = tr('test');
  });
  const start = async (confirm_deletions: boolean) => {
    await call('POST', '/api/sync/run', { confirm_deletions });
    for (;;) {
      const s = await refresh();
      if (!s.running) {
        if (s.needs_confirmation && !confirm_deletions && await confirm_dialog(tr('confirm_deletions'), { danger: true })) {
          return start(true);
        }
        refresh_all();
        return;
      }
      await new Promise((r) => setTimeout(r, 700));
    }
  };
  const sync = button(tr('sync_now'), 'secondary', async () => {
    sync.disabled = true;
    try { await start(false); } catch (e) { toast(server_text(String((e as Error).message)), 'error'); }
    sync.disabled = false;
  });
  footer.prepend(test, sync);
}

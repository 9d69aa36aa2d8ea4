// The page's own state (settings, recent vaults, tree state, conversations), kept by the server so that it outlives
// the page's origin, which changes with the port. Loaded once before the app starts, written back
// in batches. Where the server cannot keep it, localStorage does.
let values: Record<string, unknown> = {};
let on_server = false;
let timer: number | undefined;

// Changes the server may not have yet, also kept in this tab's sessionStorage: a reload right
// after a change can ask for the state before the old page's last write has arrived.
const PENDING_KEY = 'notedesk.pending_page_state';
let pending: Record<string, string | null> = {};

function keep_pending(): void {
  try {
    if (Object.keys(pending).length) sessionStorage.setItem(PENDING_KEY, JSON.stringify(pending));
    else sessionStorage.removeItem(PENDING_KEY);
  } catch {
    // Full or unavailable: the server write still goes out.
  }
}

function note_change(key: string, value: string | null): void {
  pending[key] = value;
  keep_pending();
  schedule();
}

// Applies what an earlier page of this tab changed but may not have sent.
function apply_pending(): void {
  let earlier: unknown;
  try {
    earlier = JSON.parse(sessionStorage.getItem(PENDING_KEY) ?? 'null');
  } catch {
    earlier = null;
  }
  if (!earlier || typeof earlier !== 'object') return;
  for (const [key, value] of Object.entries(earlier as Record<string, unknown>)) {
    if (typeof value === 'string') values[key] = value;
    else if (value === null) delete values[key];
    else continue;
    pending[key] = value;
  }
  if (Object.keys(pending).length) schedule();
}

export async function load_page_state(): Promise<void> {
  try {
    const res = await fetch('/api/desktop/page_state', { cache: 'no-store' });
    const data = (await res.json()) as { success?: boolean; state?: unknown };
    if (!res.ok || data.success !== true || !data.state || typeof data.state !== 'object') return;
    values = data.state as Record<string, unknown>;
    on_server = true;
    apply_pending();
    // First start with the server keeping state: carry over what this origin remembered.
    if (Object.keys(values).length === 0) {
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (key?.startsWith('notedesk.')) values[key] = localStorage.getItem(key);
      }
      if (Object.keys(values).length) schedule();
    }
  } catch {
    // No endpoint (an older server) or no answer: localStorage it is.
  }
}

function schedule(): void {
  window.clearTimeout(timer);
  timer = window.setTimeout(flush_page_state, 500);
}

let sending: Promise<void> = Promise.resolve();

// Sends pending changes at once; the promise settles when the server has them (or failed to take
// them). A reload should wait for it: a large state does not fit a request sent while unloading.
export function flush_page_state(): Promise<void> {
  if (timer === undefined) return sending;
  window.clearTimeout(timer);
  timer = undefined;
  const body = JSON.stringify({ state: values });
  const sent = pending;
  pending = {};
  const settle = (ok: boolean) => {
    // Kept for the next page unless the server took them; later changes stay pending anyway.
    if (!ok) pending = { ...sent, ...pending };
    keep_pending();
  };
  sending = fetch('/api/desktop/page_state', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    keepalive: body.length < 60000,
  }).then(
    (res) => settle(res.ok),
    () => settle(false),
  );
  return sending;
}

window.addEventListener('pagehide', () => void flush_page_state());

// The localStorage calls the page uses, over the server-kept state.
export const page_store = {
  getItem(key: string): string | null {
    if (!on_server) return localStorage.getItem(key);
    const v = values[key];
    return typeof v === 'string' ? v : null;
  },
  setItem(key: string, value: string): void {
    if (!on_server) return localStorage.setItem(key, value);
    if (values[key] === value) return;
    values[key] = value;
    note_change(key, value);
  },
  removeItem(key: string): void {
    if (!on_server) return localStorage.removeItem(key);
    if (!(key in values)) return;
    delete values[key];
    note_change(key, null);
  },
};

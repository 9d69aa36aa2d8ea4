// The page's own state (settings, recent vaults, tree state, conversations), kept by the server so that it outlives
// the page's origin, which changes with the port. Loaded once before the app starts, written back
// in batches. Where the server cannot keep it, localStorage does.
let values: Record<string, unknown> = {};
let on_server = false;
let timer: number | undefined;

export async function load_page_state(): Promise<void> {
  try {
    const res = await fetch('/api/desktop/page_state', { cache: 'no-store' });
    const data = (await res.json()) as { success?: boolean; state?: unknown };
    if (!res.ok || data.success !== true || !data.state || typeof data.state !== 'object') return;
    values = data.state as Record<string, unknown>;
    on_server = true;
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
  sending = fetch('/api/desktop/page_state', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    keepalive: body.length < 60000,
  }).then(
    () => undefined,
    () => undefined,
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
    schedule();
  },
  removeItem(key: string): void {
    if (!on_server) return localStorage.removeItem(key);
    if (!(key in values)) return;
    delete values[key];
    schedule();
  },
};

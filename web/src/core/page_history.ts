// The open note's address (#/note/<encoded path>): back and forward move between opened notes
// inside the page, through Alt+←/→, the mouse's side buttons and the browser's own buttons.
const PREFIX = '#/note/';

export function path_from_hash(hash: string = location.hash): string | null {
  if (!hash.startsWith(PREFIX)) return null;
  try {
    return decodeURIComponent(hash.slice(PREFIX.length)) || null;
  } catch {
    return null;
  }
}

function hash_of(path: string): string {
  return PREFIX + encodeURIComponent(path).replace(/%2F/g, '/');
}

// A note was opened: a new entry, unless the address already names it (back, forward, reload).
export function record_open(path: string): void {
  if (path_from_hash() !== path) history.pushState(null, '', hash_of(path));
}

// The open note moved or closed: the current entry changes, no new one is made.
export function record_replace(path: string | null): void {
  history.replaceState(null, '', path ? hash_of(path) : location.pathname + location.search);
}

export function install_history(open: (path: string) => Promise<void>, current: () => string | null): void {
  window.addEventListener('popstate', async () => {
    const path = path_from_hash();
    if (!path || path === current()) return;
    await open(path);
    // Opening was refused (unsaved edits kept): the address names what is shown.
    const now = current();
    if (now !== path) record_replace(now);
  });
  document.addEventListener(
    'keydown',
    (e) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (e.key === 'ArrowLeft') history.back();
      else if (e.key === 'ArrowRight') history.forward();
      else return;
      // Before the editor, whose own Alt+arrow moves by word.
      e.preventDefault();
      e.stopPropagation();
    },
    true,
  );
  // Side buttons: handled here so that they never leave the page.
  window.addEventListener('mouseup', (e) => {
    if (e.button !== 3 && e.button !== 4) return;
    e.preventDefault();
    if (e.button === 3) history.back();
    else history.forward();
  });
}

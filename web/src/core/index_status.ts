// While the open vault's index is built in the background, a line saying how far it has come
// ("indexing 3,200 of 11,000"), for the panes whose answers wait for it.
import { api } from './api';
import { t } from './i18n';

const POLL_MS = 1000;
const count = new Intl.NumberFormat('en-US');

// The progress text of a status, or null when there is nothing to wait for.
export function index_progress_text(s: { state: string; done: number; total: number }): string | null {
  if (s.state !== 'building') return null;
  if (!s.total) return t('index_starting');
  return t('index_building', { done: count.format(s.done), total: count.format(s.total) });
}

// An element that shows the build's progress while it runs (polling the status) and hides once
// the index is ready, or when the server cannot say; `instead_of` (a "loading" line) is hidden
// while it shows. Polling stops when the element leaves the page.
export function index_progress(instead_of?: HTMLElement): HTMLElement {
  const el = document.createElement('div');
  el.className = 'index-progress';
  el.dataset.testid = 'index-progress';
  el.setAttribute('role', 'status');
  el.hidden = true;
  const poll = async (first: boolean) => {
    if (!first && !el.isConnected) return;
    let text: string | null = null;
    try {
      text = index_progress_text(await api.index_status());
    } catch {
      text = null; // an older server, or none: nothing to show
    }
    el.textContent = text ?? '';
    el.hidden = !text;
    if (instead_of) instead_of.hidden = !!text;
    if (text) window.setTimeout(() => void poll(false), POLL_MS);
  };
  void poll(true);
  return el;
}

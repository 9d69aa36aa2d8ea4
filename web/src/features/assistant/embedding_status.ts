// The background embedding of the vault's notes as the page shows it: a line of text, a bar while
// it runs, and Pause/Resume. The status is asked only while something showing it is on screen and
// the embedding runs.
import { h } from '../../ui/dom';
import { t, current_lang } from '../../core/i18n';
import { error_text } from '../../core/error_texts';
import { api, failure_text, type EmbeddingStatus } from '../../core/api';
import { optional } from '../../core/features';

const POLL_MS = 1000;
// How many more times the status is asked after a setting changed, waiting for the embedding.
const SETTLE_ASKS = 5;
const count = new Intl.NumberFormat('en-US');

// The line that says where the embedding stands.
export function embedding_status_text(s: EmbeddingStatus): string {
  const n = { done: count.format(s.done), total: count.format(s.total) };
  switch (s.state) {
    case 'embedding':
      return t(s.paused ? 'emb_paused' : 'emb_embedding', n);
    case 'ready':
      return t('emb_ready', n);
    case 'failed':
      return t('emb_failed', { msg: error_text(s.code, s.message ?? '', current_lang()) });
    default:
      return t('emb_off');
  }
}

// Asks the status for `el`: `on_status` gets each answer (null: the server cannot say); while the
// state is "embedding" it asks again every second, as long as `el` is on screen. Returns a
// function that asks again at once (when `el` shows again); with `changed` (a setting was just
// saved) it also keeps asking for a few seconds until the embedding starts, since the server may
// still answer from before the change.
export function watch_embedding(
  el: HTMLElement,
  on_status: (s: EmbeddingStatus | null) => void,
): (changed?: boolean) => void {
  let timer = 0;
  let seq = 0;
  let settle = 0;
  const shown = () => el.isConnected && el.getClientRects().length > 0;
  const ask = async () => {
    window.clearTimeout(timer);
    const my = ++seq;
    let s: EmbeddingStatus | null = null;
    try {
      s = await optional('embedding_status', () => api.embedding_status());
    } catch {
      s = null;
    }
    if (my !== seq) return;
    on_status(s);
    if (s?.state === 'embedding' || s?.state === 'failed') settle = 0;
    if (s?.state === 'embedding' || (s && settle-- > 0))
      timer = window.setTimeout(() => {
        if (shown()) void ask();
      }, POLL_MS);
  };
  return (changed = false) => {
    if (changed) settle = SETTLE_ASKS;
    void ask();
  };
}

// The status line with its bar and Pause/Resume, for the AI settings. `refresh` asks again
// (`changed`: after the settings were saved).
export function embedding_progress(): { el: HTMLElement; refresh: (changed?: boolean) => void } {
  const text = h('span.emb-text');
  const fill = h('div.progress-fill');
  const bar = h('div.progress.emb-bar', { hidden: true }, fill);
  let paused = false;
  const pause = h(
    'button.btn.btn-secondary.btn-sm.emb-pause',
    {
      type: 'button',
      hidden: true,
      'data-testid': 'emb-pause',
      onclick: async () => {
        pause.disabled = true;
        try {
          show(await api.embedding_pause(!paused));
          refresh();
        } catch (e) {
          text.textContent = failure_text(e);
        } finally {
          pause.disabled = false;
        }
      },
    },
    t('emb_pause'),
  );
  const el = h('div.emb-progress', { 'data-testid': 'emb-progress', role: 'status' }, text, bar, pause);
  const show = (s: EmbeddingStatus | null) => {
    el.hidden = !s;
    if (!s) return;
    el.dataset.state = s.state;
    text.textContent = embedding_status_text(s);
    const running = s.state === 'embedding';
    bar.hidden = !running;
    fill.style.width = `${s.total ? Math.min(100, (100 * s.done) / s.total) : 0}%`;
    paused = s.paused;
    el.classList.toggle('paused', running && paused);
    pause.hidden = !running;
    pause.textContent = t(paused ? 'emb_resume' : 'emb_pause');
  };
  const refresh = watch_embedding(el, show);
  refresh();
  return { el, refresh };
}

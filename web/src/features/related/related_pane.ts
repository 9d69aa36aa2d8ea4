// The Related notes section of the Links tab: the notes nearest the open one by meaning, without
// those it already links. Off until an embedding model is set (the section says where to set it);
// while the notes are being embedded, the list comes from what is embedded so far and says so.
// A server without retrieval by meaning shows no section.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text, ApiError, type EmbeddingStatus, type RelatedNote } from '../../core/api';
import { optional, known_missing } from '../../core/features';
import { hooks } from '../../core/hooks';
import { base_name, icon_for, parent_of, stem_of } from '../../lib/file_kinds';
import { open_ai_settings, watch_embedding, embedding_status_text } from '../assistant';

type Answer = { path: string; notes: RelatedNote[] | null; off: boolean; error: string | null };

function note_row(n: RelatedNote): HTMLElement {
  return h(
    'button.link-row.related-row',
    { type: 'button', title: n.path, dataset: { path: n.path }, onclick: () => void hooks.open_file(n.path) },
    icon(icon_for(n.path), 15),
    h('span.link-name', stem_of(base_name(n.path))),
    h('span.link-hint', parent_of(n.path)),
    h('span.related-score', { title: t('related_score', { score: n.score.toFixed(2) }) }, n.score.toFixed(2)),
  );
}

export function build_related_pane() {
  const list = h('div.link-list', { 'data-testid': 'related' });
  const partial = h('p.related-partial', { 'data-testid': 'related-partial', hidden: true });
  const el = h(
    'div.panel-section.related-section',
    { 'data-testid': 'related-section' },
    h('h3.panel-h', icon('target', 14), t('related_notes')),
    partial,
    list,
  );
  let answer: Answer | null = null;
  let asking: string | null = null;
  let seq = 0;
  let embedding = false;
  let stale = false;

  // While embedding runs the list is partial; once it is done the list is asked again.
  const status = watch_embedding(el, (s: EmbeddingStatus | null) => {
    const running = s?.state === 'embedding';
    partial.hidden = !running;
    if (s && running) partial.textContent = t('related_partial', { done: s.done, total: s.total });
    else if (s?.state === 'failed') {
      partial.hidden = false;
      partial.textContent = embedding_status_text(s);
    }
    if (embedding && !running) {
      stale = true;
      render();
    }
    embedding = running;
  });

  async function fetch(path: string): Promise<void> {
    const my = ++seq;
    asking = path;
    const got: Answer = { path, notes: null, off: false, error: null };
    try {
      const r = await optional('related', () => api.related(path));
      if (!r) {
        el.hidden = true;
        return;
      }
      got.notes = r.notes;
    } catch (e) {
      if (e instanceof ApiError && e.code === 'embeddings_off') got.off = true;
      else got.error = failure_text(e);
    }
    if (my !== seq) return;
    asking = null;
    answer = got;
    show();
  }

  // What the list shows now: an unchanged answer keeps its rows, so a click half done on one
  // is not lost to a redraw.
  let shown_key = '';
  function show(): void {
    const key = JSON.stringify(answer);
    if (key === shown_key) return;
    shown_key = key;
    if (!answer) {
      list.replaceChildren(h('p.panel-empty', t('loading')));
      return;
    }
    if (answer.off) {
      partial.hidden = true;
      list.replaceChildren(
        h('p.panel-empty', t('related_off')),
        h(
          'button.btn.btn-secondary.btn-sm.related-turn-on',
          { type: 'button', 'data-testid': 'related-turn-on', onclick: () => void open_ai_settings() },
          icon('bot', 14),
          t('related_turn_on'),
        ),
      );
    } else if (answer.error) list.replaceChildren(h('p.panel-empty', answer.error));
    else if (!answer.notes?.length) list.replaceChildren(h('p.panel-empty', t('related_none')));
    else list.replaceChildren(...answer.notes.map(note_row));
  }

  // Shows the open note's neighbours, asking for them when the note changed or they went stale;
  // stale ones stay shown until the new answer comes.
  function render(): void {
    const d = hooks.current_doc();
    el.hidden = !d || known_missing('related');
    if (!d) {
      seq++;
      asking = null;
      answer = null;
      return;
    }
    if (answer?.path !== d.path) answer = null;
    if ((!answer || stale) && asking !== d.path) {
      stale = false;
      void fetch(d.path);
      status();
    }
    show();
  }

  return {
    el,
    render,
    // A note was saved or changed elsewhere, or the settings changed: asked again at the next render.
    forget: () => {
      stale = true;
      asking = null;
    },
  };
}

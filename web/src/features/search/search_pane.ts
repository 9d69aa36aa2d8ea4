// Ctrl+Shift+F: search inside every note, results as you type, grouped by file, matches marked.
// With an embedding model set, notes can be matched by meaning as well as by their words.
import { h, debounce } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { open_modal } from '../../ui/modal';
import { api, failure_text, type SearchMode, type SearchResult, type SearchSort } from '../../core/api';
import { page_store } from '../../core/page_state';
import { optional, known_missing } from '../../core/features';
import { hooks } from '../../core/hooks';
import { index_progress } from '../../core/index_status';
import { icon_for, parent_of } from '../../lib/file_kinds';

// One snippet with its matched ranges (UTF-16 offsets into the text) marked.
function marked(text: string, matches: [number, number][]): (Node | string)[] {
  const out: (Node | string)[] = [];
  let at = 0;
  for (const [start, end] of [...matches].sort((a, b) => a[0] - b[0])) {
    if (start < at || end <= start || end > text.length) continue;
    out.push(text.slice(at, start), h('mark', text.slice(start, end)));
    at = end;
  }
  out.push(text.slice(at));
  return out;
}

// Whether the server can search note contents; without it the caller falls back to the name filter.
export function content_search_missing(): boolean {
  return known_missing('search');
}

const PAGE = 50;
const MODE_KEY = 'notedesk.search_mode';

export function open_search(initial = ''): void {
  const m = open_modal(t('search_notes'), { cls: 'search-modal', wide: true });
  const input = h('input.input.search-input', {
    type: 'search',
    value: initial,
    placeholder: t('search_ph'),
    spellcheck: false,
    'aria-label': t('search_notes'),
  });
  const list = h('div.search-results', { role: 'listbox', 'data-testid': 'search-results' });
  const status = h('span.search-status');
  const sort = h(
    'select.input.search-sort',
    { 'aria-label': t('search_sort'), title: t('search_sort'), onchange: () => run() },
    (['relevance', 'modified', 'name'] as const).map((v) => h('option', { value: v }, t(`sort_${v}`))),
  ) as HTMLSelectElement;
  // Shown once the server says an embedding model is set; until then, and without one, words.
  const mode = h(
    'select.input.search-mode',
    {
      'aria-label': t('search_mode'),
      title: t('search_mode'),
      'data-testid': 'search-mode',
      hidden: true,
      onchange: () => {
        page_store.setItem(MODE_KEY, mode.value);
        run();
      },
    },
    (['words', 'meaning', 'both'] as const).map((v) => h('option', { value: v }, t(`mode_${v}`))),
  ) as HTMLSelectElement;
  mode.value = page_store.getItem(MODE_KEY) ?? 'words';
  if (!mode.value) mode.value = 'words';
  const mode_now = (): SearchMode => (mode.hidden ? 'words' : (mode.value as SearchMode));
  void optional('retrieval', () => api.ai_retrieval())
    .catch(() => null)
    .then((r) => {
      if (!r?.ai_embedding_model) return;
      mode.hidden = false;
      if (mode_now() !== 'words' && input.value.trim()) run();
    });
  const more = h(
    'button.btn.search-more',
    { type: 'button', hidden: true, onclick: () => void load_more() },
    t('search_more'),
  );
  m.body.append(input, h('div.search-bar', status, mode, sort), index_progress(), list);
  m.footer.remove();
  let seq = 0;
  let hits: { el: HTMLElement; path: string; snippet: string; match: string }[] = [];
  let sel = 0;
  // What the results show: the query and order they answer, how many files so far and in all.
  let shown = { q: '', sort: 'relevance' as SearchSort, mode: 'words' as SearchMode, files: 0, total: 0 };

  const mark_selected = () => {
    hits.forEach((x, i) => x.el.classList.toggle('active', i === sel));
    hits[sel]?.el.scrollIntoView({ block: 'nearest' });
  };
  const open_hit = (i: number) => {
    const hit = hits[i];
    if (!hit) return;
    m.close();
    hooks.open_file(hit.path).then(() => hooks.reveal_text(hit.snippet, hit.match));
  };

  // Shows `results` in place of the list, or after it when `append`.
  const show = (results: SearchResult[], total: number | undefined, append = false) => {
    if (!append) {
      hits = [];
      sel = 0;
      shown.files = 0;
    }
    const groups = results.map((r) => {
      const snippets = (r.snippets.length ? r.snippets : [{ text: '', matches: [] }]).map((s) => {
        const first = s.matches[0];
        const el = h(
          'button.search-hit',
          { type: 'button', role: 'option', onclick: () => open_hit(hits.findIndex((x) => x.el === el)) },
          s.text ? marked(s.text, s.matches) : h('span.search-name-only', r.title),
        );
        hits.push({ el, path: r.path, snippet: s.text, match: first ? s.text.slice(first[0], first[1]) : '' });
        return el;
      });
      return h(
        'section.search-group',
        { dataset: { path: r.path } },
        h(
          'div.search-file',
          icon(icon_for(r.path), 14),
          h('span.search-title', r.title),
          h('span.search-path', parent_of(r.path)),
        ),
        snippets,
      );
    });
    more.remove();
    if (append) list.append(...groups);
    else list.replaceChildren(...groups);
    shown.files += results.length;
    shown.total = total ?? shown.files;
    more.hidden = shown.files >= shown.total;
    list.append(more);
    status.textContent = !shown.files
      ? t('no_match')
      : shown.total > shown.files
        ? t('search_count_of', { n: shown.files, total: shown.total })
        : t('search_count', { n: shown.files });
    if (!append) mark_selected();
  };

  const load_more = async () => {
    const my = seq;
    more.disabled = true;
    try {
      const answer = await api.search(shown.q, PAGE, shown.files, shown.sort, shown.mode);
      if (my === seq) show(answer.results, answer.total, true);
    } catch (e) {
      if (my === seq) status.textContent = failure_text(e);
    } finally {
      more.disabled = false;
    }
  };

  const run = debounce(async () => {
    const q = input.value.trim();
    const my = ++seq;
    if (!q) {
      list.replaceChildren();
      status.textContent = t('search_hint');
      hits = [];
      return;
    }
    status.textContent = t('loading');
    const order = sort.value as SearchSort;
    const by = mode_now();
    try {
      const answer = await optional('search', () => api.search(q, PAGE, 0, order, by));
      if (my !== seq) return;
      if (!answer) {
        status.textContent = t('search_unavailable');
        return;
      }
      shown = { q, sort: order, mode: by, files: 0, total: 0 };
      show(answer.results, answer.total);
    } catch (e) {
      if (my !== seq) return;
      status.textContent = failure_text(e);
      list.replaceChildren();
      hits = [];
    }
  }, 150);

  input.addEventListener('input', run);
  input.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      sel = Math.max(0, Math.min(hits.length - 1, sel + (e.key === 'ArrowDown' ? 1 : -1)));
      mark_selected();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      open_hit(sel);
    }
  });
  status.textContent = t('search_hint');
  input.focus();
  if (initial) run();
}

// The Tags tab: every tag of the vault with its count, nested tags ("a/b") as a tree; a click
// lists the tag's notes in the sidebar, the search button looks for it in contents. Below them,
// the vault's unresolved links.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text } from '../../core/api';
import { optional } from '../../core/features';
import { state } from '../../core/store';
import { hooks } from '../../core/hooks';
import { open_search, content_search_missing } from './search_pane';
import { build_unresolved_list } from './unresolved_list';
import { tag_tree, type TagNode } from '../../lib/vault_dialect';

interface TagCount {
  name: string;
  count: number;
}

// Without the tag endpoint, the tags come from the graph's tag nodes and their notes.
function tags_from_graph(): TagCount[] {
  const counts = new Map<string, number>();
  for (const n of state.graph?.nodes ?? []) {
    if (!n.is_file) continue;
    for (const tag of n.tags ?? []) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  }
  return [...counts].map(([name, count]) => ({ name, count }));
}

export function build_tags_pane(): { el: HTMLElement; render: () => void; forget: () => void } {
  let tags: TagCount[] | null = null;
  let error: string | null = null;
  let loading: Promise<void> | null = null;
  const filter = h('input.tags-filter', {
    type: 'search',
    placeholder: t('tags_filter'),
    'aria-label': t('tags_filter'),
    spellcheck: false,
  });
  const list = h('div.tags-list', { 'data-testid': 'tags-list' });
  const unresolved = build_unresolved_list();
  // Folded above the tags, so a long tag list does not hide it.
  const el = h('div.tags-pane', h('div.tags-filter-box', icon('search', 14), filter), unresolved.el, list);
  filter.addEventListener('input', () => show());

  async function load(): Promise<void> {
    try {
      const answer = await optional('tags', () => api.tags());
      tags = answer ? answer.tags : tags_from_graph();
      error = null;
    } catch (e) {
      error = failure_text(e);
    }
  }

  function show(): void {
    if (error) {
      list.replaceChildren(h('div.panel-empty', t('tags_unavailable', { msg: error })));
      return;
    }
    if (!tags) return;
    const want = filter.value.trim().toLowerCase().replace(/^#/, '');
    const shown = tags
      .filter((x) => !want || x.name.toLowerCase().includes(want))
      .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
    if (!shown.length) {
      list.replaceChildren(h('div.panel-empty', t('tags_empty')));
      return;
    }
    const can_search = !content_search_missing();
    const row = (x: TagCount, label = x.name) =>
      h(
        'div.tag-row',
        { dataset: { tag: x.name } },
        h(
          'button.tag-row-main',
          { type: 'button', title: `#${x.name}`, onclick: () => hooks.show_tag(x.name) },
          icon('hash', 14),
          h('span.tag-row-name', label),
          h('span.tag-row-count', x.count ? String(x.count) : ''),
        ),
        can_search
          ? h(
              'button.icon-btn.tag-row-search',
              {
                type: 'button',
                title: t('tag_search_contents', { tag: `#${x.name}` }),
                'aria-label': t('tag_search_contents', { tag: `#${x.name}` }),
                onclick: () => open_search(`tag:${x.name} `),
              },
              icon('search', 13),
            )
          : null,
      );
    // Without a filter, nested tags show as a tree; a filter lists every matching tag by name.
    const nested = tags.some((x) => x.name.includes('/'));
    list.classList.toggle('tag-tree', !want && nested);
    if (want || !nested) {
      list.replaceChildren(...shown.map((x) => row(x)));
      return;
    }
    const branch = (n: TagNode): HTMLElement =>
      h(
        'div.tag-node',
        row({ name: n.path, count: n.count }, n.name),
        n.children.length ? h('div.tag-children', n.children.map(branch)) : null,
      );
    list.replaceChildren(...tag_tree(tags).map(branch));
  }

  function render(): void {
    unresolved.render();
    if (tags || error) show();
    if (loading) return;
    if (!tags && !error) list.replaceChildren(h('div.panel-empty', t('loading')));
    loading = load().then(() => {
      loading = null;
      show();
    });
  }

  // The vault changed: the next render asks again.
  function forget(): void {
    unresolved.forget();
    tags = null;
    error = null;
  }

  return { el, render, forget };
}

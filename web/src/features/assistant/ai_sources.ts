// The sources under an answer: one entry per file with its best passage, and the answer's [n]
// markers (n counts the reference documents the assistant was given) made links to them.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import type { Source } from '../../core/api';
import { base_name } from '../../lib/file_kinds';
import { loose_vault_path } from '../../lib/vault_path';
import { hooks } from '../../core/hooks';

interface FileEntry {
  path: string;
  name: string;
  passage: string;
  // 1-based numbers of the hits in this file, best first.
  hits: number[];
}

// Hits come best first, so the first hit of a file is its best passage.
export function group_sources(sources: Source[]): FileEntry[] {
  const by_path = new Map<string, FileEntry>();
  sources.forEach((s, i) => {
    const path = loose_vault_path(s.path);
    let e = by_path.get(path);
    if (!e) {
      e = { path, name: s.title || s.filename || base_name(path), passage: String(s.passage ?? ''), hits: [] };
      by_path.set(path, e);
    }
    e.hits.push(i + 1);
  });
  return [...by_path.values()];
}

const passage_line = (text: string) => {
  const one = text.replace(/\s+/g, ' ').trim();
  return one.length > 160 ? `${one.slice(0, 160)}…` : one;
};

export function render_sources(sources: Source[]): HTMLElement {
  return h(
    'div.sources',
    { 'data-testid': 'sources' },
    h('div.sources-title', icon('link', 13), t('ai_sources')),
    h(
      'div.source-list',
      group_sources(sources).map((e) =>
        h(
          'button.source',
          {
            type: 'button',
            title: e.path,
            dataset: { path: e.path, hits: e.hits.join(' ') },
            onclick: () => hooks.open_file(e.path),
          },
          h(
            'span.source-head',
            icon('note', 13),
            h('span.source-name', e.name),
            h('span.source-hits', e.hits.map((n) => `[${n}]`).join('')),
          ),
          e.passage ? h('span.source-passage', passage_line(e.passage)) : null,
        ),
      ),
    ),
  );
}

const SKIP = new Set(['CODE', 'PRE', 'A', 'BUTTON']);

// Turns each [n] of the rendered answer whose n names a hit into a link to that hit's file entry.
export function link_citations(answer: HTMLElement, sources_box: HTMLElement, count: number): void {
  if (!count) return;
  const walker = document.createTreeWalker(answer, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => {
      for (let p = n.parentElement; p && p !== answer; p = p.parentElement)
        if (SKIP.has(p.tagName)) return NodeFilter.FILTER_REJECT;
      return /\[\d+\]/.test(n.nodeValue ?? '') ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
    },
  });
  const nodes: Text[] = [];
  while (walker.nextNode()) nodes.push(walker.currentNode as Text);
  for (const node of nodes) {
    const text = node.nodeValue ?? '';
    const parts: (string | HTMLElement)[] = [];
    let last = 0;
    for (const m of text.matchAll(/\[(\d+)\]/g)) {
      const n = Number(m[1]);
      if (n < 1 || n > count) continue;
      parts.push(text.slice(last, m.index), cite(n, sources_box));
      last = m.index! + m[0].length;
    }
    if (!last) continue;
    parts.push(text.slice(last));
    node.replaceWith(...parts);
  }
}

function entry_of(n: number, sources_box: HTMLElement): HTMLElement | null {
  for (const el of sources_box.querySelectorAll<HTMLElement>('.source'))
    if ((el.dataset.hits ?? '').split(' ').includes(String(n))) return el;
  return null;
}

function cite(n: number, sources_box: HTMLElement): HTMLElement {
  const entry = entry_of(n, sources_box);
  return h(
    'a.cite',
    {
      href: '#',
      title: entry?.dataset.path ?? '',
      dataset: { cite: String(n) },
      onclick: (e: Event) => {
        e.preventDefault();
        if (!entry) return;
        entry.scrollIntoView({ block: 'nearest' });
        entry.focus();
        entry.classList.remove('flash');
        void entry.offsetWidth;
        entry.classList.add('flash');
      },
    },
    `[${n}]`,
  );
}

// Right column: links of the open note with its local graph, and the AI assistant.
import { h, clear, debounce } from './dom';
import { icon } from './icons';
import { t } from './i18n';
import { bus, state, resolve_link } from './store';
import { nav } from './nav';
import { build_local_graph } from './graph_view';
import { build_chat, focus_chat } from './ai_chat';
import { base_name, icon_for, parent_of } from './file_kinds';
import { show_tag } from './sidebar';

export type PanelTab = 'links' | 'ai';

// The same scan as the server's: targets of [[...]] on one line, the part before "|", trimmed.
export function wikilink_targets(text: string): string[] {
  const out: string[] = [];
  const re = /\[\[([^\n]*?)\]\]/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    const target = m[1].split('|')[0].trim();
    if (target && !out.includes(target)) out.push(target);
  }
  return out;
}

const WS = '\\t\\n\\x0B\\f\\r\\x1C-\\x1F \\x85\\xA0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const TAG_RE = new RegExp(`(?:^|[${WS}])#([^${WS}#\\[\\](){}<>，。！？、；：'【】《》*\`|]+)`, 'g');

export function tags_of(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(TAG_RE)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

function link_row(label: string, path: string | null, hint: string, missing = false): HTMLElement {
  return h(
    'button',
    {
      type: 'button',
      class: `link-row ${missing ? 'missing' : ''}`,
      title: path ?? label,
      onclick: () => (path ? nav.open_file(path) : nav.open_link(label)),
    },
    icon(missing ? 'file_plus' : icon_for(path ?? label), 15),
    h('span.link-name', label),
    h('span.link-hint', hint),
  );
}

export function build_side_panel() {
  let tab: PanelTab = (localStorage.getItem('notedesk.tab') as PanelTab) || 'links';
  const links_host = h('div.links-body');
  const local = build_local_graph();
  const local_section = h('div.panel-section', h('h3.panel-h', icon('graph', 14), t('local_graph')), local.el);
  const links_tab = h('div.panel-page', { dataset: { page: 'links' } }, links_host, local_section);
  const chat_tab = h('div.panel-page', { dataset: { page: 'ai' } }, build_chat());
  const tab_btn = (id: PanelTab, ic: string, label: string) =>
    h(
      'button.panel-tab',
      { type: 'button', dataset: { tab: id }, role: 'tab', onclick: () => select(id) },
      icon(ic, 15),
      h('span', label),
    );
  const root = h(
    'aside.side-panel',
    { 'aria-label': 'panel' },
    h(
      'div.panel-tabs',
      { role: 'tablist' },
      tab_btn('links', 'link', t('links')),
      tab_btn('ai', 'sparkles', t('ai_chat')),
      h(
        'button.icon-btn.panel-close',
        { type: 'button', title: t('close'), 'aria-label': t('close'), onclick: () => nav.toggle_ai(false) },
        icon('close', 15),
      ),
    ),
    links_tab,
    chat_tab,
  );

  function select(id: PanelTab) {
    tab = id;
    localStorage.setItem('notedesk.tab', id);
    root.querySelectorAll<HTMLElement>('.panel-tab').forEach((b) => b.classList.toggle('active', b.dataset.tab === id));
    root.querySelectorAll<HTMLElement>('.panel-page').forEach((p) => (p.hidden = p.dataset.page !== id));
    if (id === 'links') {
      render_links();
      local.render();
    }
    if (id === 'ai') focus_chat();
  }

  function render_links() {
    clear(links_host);
    const d = nav.current_doc();
    local_section.hidden = !d;
    if (!d) {
      links_host.append(h('p.panel-empty', t('welcome_text')));
      return;
    }
    const me = `file_${d.path}`;
    const text = d.text();
    const g = state.graph;
    const back = h('div.link-list');
    if (g) {
      const seen = new Set<string>();
      for (const l of g.links) {
        if (l.type !== 'wikilink' || l.target !== me || seen.has(l.source)) continue;
        seen.add(l.source);
        const n = g.nodes.find((x) => x.id === l.source);
        if (n) back.append(link_row(n.name, n.path, parent_of(n.path)));
      }
    }
    if (!back.childElementCount)
      back.append(h('p.panel-empty', state.graph_error && !g ? state.graph_error : t('no_backlinks')));
    const out = h('div.link-list');
    if (d.kind === 'markdown' || d.kind === 'text') {
      for (const target of wikilink_targets(text)) {
        const path = resolve_link(target);
        out.append(
          path && path !== d.path
            ? link_row(base_name(path), path, parent_of(path))
            : path
              ? link_row(target, path, '↺')
              : link_row(target, null, t('missing_note'), true),
        );
      }
    }
    if (!out.childElementCount) out.append(h('p.panel-empty', t('no_outgoing')));
    const tags = d.kind === 'markdown' || d.kind === 'text' ? tags_of(text) : [];
    links_host.append(
      ...[
        h(
          'div.panel-section',
          h(
            'h3.panel-h',
            icon('arrow_left', 14),
            t('backlinks'),
            h('span.count', String(back.querySelectorAll('.link-row').length)),
          ),
          back,
        ),
        h(
          'div.panel-section',
          h(
            'h3.panel-h',
            icon('arrow_right', 14),
            t('outgoing'),
            h('span.count', String(out.querySelectorAll('.link-row').length)),
          ),
          out,
        ),
        tags.length
          ? h(
              'div.panel-section',
              h('h3.panel-h', icon('hash', 14), t('legend_tag')),
              h(
                'div.chips',
                tags.map((x) => h('button.chip.chip-btn', { type: 'button', onclick: () => show_tag(x) }, `#${x}`)),
              ),
            )
          : null,
      ].filter((x): x is HTMLDivElement => x !== null),
    );
  }

  const soon = debounce(() => {
    if (tab === 'links' && !root.hidden) render_links();
  }, 400);
  bus.on('graph', soon);
  bus.on('doc', () => {
    if (tab === 'links') render_links();
  });
  bus.on('files', soon);
  // Outgoing links follow the text as it is typed.
  document.addEventListener('keyup', (e) => {
    if ((e.target as HTMLElement).closest?.('.cm-editor')) soon();
  });
  select(tab);
  return { root, select, current: () => tab };
}

// The Links tab: backlinks by note with the line of each mention, outgoing links, unlinked
// mentions with "link it", tags, `extra` (sections of other features), and the local graph.
// Backlinks come from the vault index when the server has one, from the whole graph otherwise.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text, type GraphData, type NoteLinks } from '../../core/api';
import { state, resolve_link, ensure_graph } from '../../core/store';
import { hooks } from '../../core/hooks';
import { build_local_graph } from '../graph';
import { base_name, icon_for, parent_of, stem_of } from '../../lib/file_kinds';
import { optional } from '../../core/features';
import { index_progress } from '../../core/index_status';
import { tags_of, wikilink_targets } from '../../lib/note_syntax';
import { by_note, link_it_button, mention_group } from './mentions';

function link_row(label: string, path: string | null, hint: string, missing = false): HTMLElement {
  return h(
    'button',
    {
      type: 'button',
      class: `link-row ${missing ? 'missing' : ''}`,
      title: path ?? label,
      onclick: () => (path ? hooks.open_file(path) : hooks.open_link(label)),
    },
    icon(missing ? 'file_plus' : icon_for(path ?? label), 15),
    h('span.link-name', label),
    h('span.link-hint', hint),
  );
}

export function build_links_panel(extra?: HTMLElement) {
  const body = h('div.links-body');
  const local = build_local_graph();
  const local_section = h('div.panel-section', h('h3.panel-h', icon('graph', 14), t('local_graph')), local.el);
  const el = h('div.links-panel', body, extra ?? null, local_section);
  type Cached = { path: string; data: NoteLinks | null; error: string | null };
  let cache: Cached | null = null;
  let shown: Cached | null = null;
  let seq = 0;
  // The path asked for and not yet answered: a render meanwhile does not ask again.
  let asking: string | null = null;

  async function fetch(path: string): Promise<void> {
    const my = ++seq;
    asking = path;
    let data: NoteLinks | null = null;
    let error: string | null = null;
    try {
      data = await optional('links', () => api.links(path));
    } catch (e) {
      error = failure_text(e);
    }
    if (my !== seq) return;
    asking = null;
    cache = { path, data, error };
    if (!data && !error) ensure_graph();
    render();
  }

  function section(ic: string, label: string, list: HTMLElement, testid: string): HTMLElement {
    return h(
      'div.panel-section',
      { 'data-testid': testid },
      h(
        'h3.panel-h',
        icon(ic, 14),
        label,
        h('span.count', String(list.querySelectorAll('.link-row, .mention').length)),
      ),
      list,
    );
  }

  function render(): void {
    const d = hooks.current_doc();
    local_section.hidden = !d;
    if (!d) {
      body.replaceChildren(h('p.panel-empty', t('welcome_text')));
      shown = null;
      local.show(null);
      return;
    }
    if (cache?.path !== d.path) {
      cache = null;
      if (asking !== d.path) void fetch(d.path);
    }
    const links = cache?.data ?? null;
    const text = d.text();
    const back = h('div.link-list');
    if (links) {
      for (const [path, lines] of by_note(links.backlinks)) back.append(mention_group(path, lines));
    } else if (cache && state.graph) {
      const me = `file_${d.path}`;
      const seen = new Set<string>();
      for (const l of state.graph.links) {
        if (l.type !== 'wikilink' || l.target !== me || seen.has(l.source)) continue;
        seen.add(l.source);
        const n = state.graph.nodes.find((x) => x.id === l.source);
        if (n) back.append(link_row(n.name, n.path, parent_of(n.path)));
      }
    }
    if (!back.childElementCount) {
      const msg = !cache ? t('loading') : (cache.error ?? (!links && state.graph_error) ?? t('no_backlinks'));
      const empty = h('p.panel-empty', msg || t('no_backlinks'));
      back.append(empty);
      if (!cache) back.append(index_progress(empty));
    }
    const out = h('div.link-list');
    if (links) {
      // As the server's resolver reads them: every link form, shared names by folder.
      const seen = new Set<string>();
      for (const o of links.outgoing) {
        const key = o.path ?? `?${o.target}`;
        if (seen.has(key)) continue;
        seen.add(key);
        out.append(
          o.path && o.path !== d.path
            ? link_row(base_name(o.path), o.path, parent_of(o.path))
            : o.path
              ? link_row(o.target, o.path, '↺')
              : link_row(o.target, null, t('missing_note'), true),
        );
      }
    } else if (d.kind === 'markdown' || d.kind === 'text') {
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
    const sections = [
      section('arrow_left', t('backlinks'), back, 'backlinks'),
      section('arrow_right', t('outgoing'), out, 'outgoing'),
    ];
    if (links) {
      const title = stem_of(base_name(d.path));
      const unlinked = h('div.link-list');
      const again = () => {
        cache = null;
        render();
      };
      for (const [path, lines] of by_note(links.unlinked))
        unlinked.append(
          mention_group(path, lines, (m) => link_it_button(m as (typeof links.unlinked)[number], title, again)),
        );
      if (!unlinked.childElementCount) unlinked.append(h('p.panel-empty', t('no_unlinked')));
      sections.push(section('link', t('unlinked_mentions'), unlinked, 'unlinked'));
    }
    const tags = d.kind === 'markdown' || d.kind === 'text' ? tags_of(text) : [];
    if (tags.length)
      sections.push(
        h(
          'div.panel-section',
          h('h3.panel-h', icon('hash', 14), t('legend_tag')),
          h(
            'div.chips',
            tags.map((x) => h('button.chip.chip-btn', { type: 'button', onclick: () => hooks.show_tag(x) }, `#${x}`)),
          ),
        ),
      );
    body.replaceChildren(...sections);
    if (shown !== cache) {
      shown = cache;
      local.show(links ? neighbourhood(d.path, links) : null);
    }
  }

  return {
    el,
    render,
    // The files changed or another note opened: links are asked again at the next render.
    forget: () => {
      cache = null;
      asking = null;
    },
  };
}

// The open note with what it links to and what links to it, as a small graph.
function neighbourhood(path: string, links: NoteLinks): GraphData {
  const me = `file_${path}`;
  const nodes = new Map<string, GraphData['nodes'][number]>();
  const node = (p: string) => {
    const id = `file_${p}`;
    if (!nodes.has(id))
      nodes.set(id, { id, name: base_name(p), path: p, type: 'file', file_type: '', val: 5, group: 1, is_file: true });
    return id;
  };
  node(path);
  const edges = new Map<string, GraphData['links'][number]>();
  for (const o of links.outgoing)
    if (o.path) edges.set(`${me}>${node(o.path)}`, { source: me, target: `file_${o.path}`, type: 'wikilink' });
  for (const b of links.backlinks)
    edges.set(`${node(b.path)}>${me}`, { source: `file_${b.path}`, target: me, type: 'wikilink' });
  const list = [...nodes.values()];
  return {
    nodes: list,
    links: [...edges.values()],
    stats: { files: list.length, nodes: list.length, links: edges.size, tags: 0, dangling: 0 },
  };
}

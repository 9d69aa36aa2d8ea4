// The vault's unresolved links: every link target that names no file, each with the notes that
// use it (a click opens the note). From the page's graph answer, asked when the list is shown.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, type VaultGraph } from '../../core/api';
import { optional } from '../../core/features';
import { hooks } from '../../core/hooks';
import { base_name, icon_for, parent_of } from '../../lib/file_kinds';

// Each unresolved name with the notes that link to it, names in order without case.
export function unresolved_by_name(g: VaultGraph): { name: string; notes: string[] }[] {
  const notes: string[][] = g.unresolved.map(() => []);
  for (let i = 0; i + 1 < g.unresolved_links.length; i += 2)
    notes[g.unresolved_links[i + 1]]?.push(g.files[g.unresolved_links[i]]);
  return g.unresolved
    .map((name, i) => ({ name, notes: notes[i].sort() }))
    .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
}

export function build_unresolved_list(): { el: HTMLElement; render: () => void; forget: () => void } {
  const list = h('div.link-list.unresolved-list');
  const count = h('span.count');
  const el = h(
    'details.panel-section.unresolved-section',
    { 'data-testid': 'unresolved' },
    h('summary.panel-h', icon('link', 14), t('unresolved_links'), count),
    list,
  );
  let loaded = false;
  let asking = false;

  async function load(): Promise<void> {
    asking = true;
    const g = await optional('graph_vault', () => api.graph_vault()).catch(() => null);
    asking = false;
    loaded = true;
    if (!g) {
      el.hidden = true;
      return;
    }
    const names = unresolved_by_name(g);
    count.textContent = String(names.length);
    list.replaceChildren(
      ...names.map((u) =>
        h(
          'div.unresolved-name',
          { dataset: { name: u.name } },
          h('div.link-row.missing', icon('file_plus', 15), h('span.link-name', u.name)),
          ...u.notes.map((p) =>
            h(
              'button.link-row',
              { type: 'button', title: p, onclick: () => hooks.open_file(p) },
              icon(icon_for(p), 14),
              h('span.link-name', base_name(p)),
              h('span.link-hint', parent_of(p)),
            ),
          ),
        ),
      ),
    );
    if (!names.length) list.replaceChildren(h('p.panel-empty', t('no_unresolved')));
  }

  return {
    el,
    render: () => {
      if (!loaded && !asking) void load();
    },
    forget: () => {
      loaded = false;
    },
  };
}

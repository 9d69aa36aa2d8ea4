// Right column: links of the open note (with the notes related by meaning and its local graph),
// its outline, tags, and the AI assistant.
import { page_store } from '../core/page_state';
import { h, debounce } from '../ui/dom';
import { icon } from '../ui/icons';
import { t } from '../core/i18n';
import { bus } from '../core/store';
import { hooks } from '../core/hooks';
import { build_chat, focus_chat } from '../features/assistant';
import { build_links_panel } from '../features/links';
import { build_outline_pane } from '../features/note';
import { build_tags_pane } from '../features/search';
import { build_related_pane } from '../features/related';

export type PanelTab = 'links' | 'outline' | 'tags' | 'ai';

export function build_side_panel() {
  let tab: PanelTab = (page_store.getItem('notedesk.tab') as PanelTab) || 'links';
  const related = build_related_pane();
  const links = build_links_panel(related.el);
  const links_tab = h('div.panel-page', { dataset: { page: 'links' } }, links.el);
  const chat_tab = h('div.panel-page', { dataset: { page: 'ai' } }, build_chat());
  const outline = build_outline_pane();
  const tags = build_tags_pane();
  const outline_tab = h('div.panel-page', { dataset: { page: 'outline' } }, outline.el);
  const tags_tab = h('div.panel-page', { dataset: { page: 'tags' } }, tags.el);
  // `label` is the tab's short text; `full` names it for tooltips and screen readers.
  const tab_btn = (id: PanelTab, ic: string, label: string, full = label) =>
    h(
      'button.panel-tab',
      { type: 'button', dataset: { tab: id }, role: 'tab', title: full, 'aria-label': full, onclick: () => select(id) },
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
      tab_btn('outline', 'list', t('outline')),
      tab_btn('tags', 'hash', t('tags_pane')),
      tab_btn('ai', 'sparkles', t('ai_tab'), t('ai_chat')),
      h(
        'button.icon-btn.panel-close',
        { type: 'button', title: t('close'), 'aria-label': t('close'), onclick: () => hooks.toggle_ai(false) },
        icon('close', 15),
      ),
    ),
    links_tab,
    outline_tab,
    tags_tab,
    chat_tab,
  );

  function select(id: PanelTab) {
    tab = id;
    page_store.setItem('notedesk.tab', id);
    root.querySelectorAll<HTMLElement>('.panel-tab').forEach((b) => b.classList.toggle('active', b.dataset.tab === id));
    root.querySelectorAll<HTMLElement>('.panel-page').forEach((p) => (p.hidden = p.dataset.page !== id));
    if (id === 'links') {
      links.render();
      related.render();
    }
    if (id === 'outline') outline.render();
    if (id === 'tags') tags.render();
    if (id === 'ai') focus_chat();
    fit_tabs();
  }

  // Every label shows while they fit; a panel dragged narrower keeps only the open tab's label.
  const tabs_row = root.querySelector<HTMLElement>('.panel-tabs')!;
  function fit_tabs() {
    tabs_row.classList.remove('compact');
    if (tabs_row.scrollWidth > tabs_row.clientWidth) tabs_row.classList.add('compact');
  }
  new ResizeObserver(fit_tabs).observe(tabs_row);

  const soon = debounce(() => {
    if (tab === 'links' && !root.hidden) links.render();
    if (tab === 'outline') outline.render();
  }, 400);
  const tags_soon = debounce(() => {
    tags.forget();
    if (tab === 'tags') tags.render();
  }, 600);
  // A saved note is embedded anew in the background: its neighbours are asked a little later.
  const related_soon = debounce(() => {
    related.forget();
    if (tab === 'links' && !root.hidden) related.render();
  }, 1500);
  bus.on('graph', soon);
  bus.on('doc', () => {
    links.forget();
    if (tab === 'links') {
      links.render();
      related.render();
    }
    if (tab === 'outline') outline.render();
  });
  bus.on('files', () => {
    links.forget();
    soon();
    tags_soon();
    related_soon();
  });
  bus.on('changes', () => {
    links.forget();
    soon();
    tags_soon();
    related_soon();
  });
  bus.on('retrieval', () => {
    related.forget();
    if (tab === 'links') related.render();
  });
  // Outgoing links follow the text as it is typed.
  document.addEventListener('keyup', (e) => {
    if ((e.target as HTMLElement).closest?.('.cm-editor')) soon();
  });
  // The outline marks the section the cursor moved to.
  const outline_soon = debounce(() => {
    if (tab === 'outline') outline.render();
  }, 200);
  document.addEventListener('mouseup', (e) => {
    if ((e.target as HTMLElement).closest?.('.cm-editor')) outline_soon();
  });
  select(tab);
  return { root, select, current: () => tab };
}

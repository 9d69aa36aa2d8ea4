// Page start: layout, top bar, views, theme and language; registers the app's hooks.
import { page_store, flush_page_state } from '../core/page_state';
import './styles/app.css';
import './styles/markdown.css';
import { h, debounce, set_children } from '../ui/dom';
import { icon } from '../ui/icons';
import { in_dot_folder } from '../lib/vault_path';
import { t, current_lang, set_lang, apply_lang } from '../core/i18n';
import { bus, state, load_files, load_me, mark_graph_stale } from '../core/store';
import { follow_changes } from '../core/change_feed';
import { supports } from '../core/features';
import { api } from '../core/api';
import { hooks, register_hooks } from '../core/hooks';
import {
  build_sidebar,
  tree_hooks,
  show_tag_in_tree,
  open_quick,
  ops,
  choose_attachment_folder,
} from '../features/files';
import { build_document_view, note_hooks, has_document, apply_changes } from '../features/note';
import { build_side_panel } from './side_panel';
import { GraphView } from '../features/graph';
import { open_settings, open_shortcuts } from '../features/settings';
import { apply_settings } from '../core/settings';
import { open_ai_settings } from '../features/assistant';
import { open_sync_dialog, mount_sync_status } from '../features/sync';
import { open_daily, new_note_from_template } from '../features/daily';
import { menu_below } from '../ui/menu';
import { base_name } from '../lib/file_kinds';
import { path_from_hash } from '../core/page_history';
import { install_shortcuts } from './shortcuts';
import { install_pane_handles } from './pane_resize';
import { build_notice_bar, refresh_notices } from '../features/history';
import {
  strip as tab_strip,
  doc_area,
  open_beside,
  install_tabs,
  open_in_tab,
  restore_tabs,
  path_moved,
  path_deleted,
} from '../features/tabs';

// Registered before any view is built: building may already use them.
register_hooks({
  ...note_hooks,
  // Notes open through the tabs, which keep each note's session while another shows.
  open_file: (path) => open_in_tab(path),
  path_moved,
  path_deleted,
  open_in_tab: (path) => open_in_tab(path, true),
  open_beside,
  ...tree_hooks,
  show_graph: () => show_view('graph'),
  show_tag: (tag) => {
    toggle_sidebar(true);
    show_tag_in_tree(tag);
  },
  toggle_ai: (force) => toggle_panel('ai', force),
});

type Theme = 'light' | 'dark';
const saved_theme = page_store.getItem('notedesk.theme') as Theme | null;
function apply_theme(theme: Theme) {
  document.documentElement.dataset.theme = theme;
  bus.emit('theme');
}
apply_theme(saved_theme ?? (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'));
apply_lang();

const app = document.getElementById('app')!;
const main = h('main.main');
const welcome = h('section.welcome');

const docview = build_document_view(() => show_view('doc'));
const graphview = new GraphView(() => show_view(has_document() ? 'doc' : 'welcome'));
const panel = build_side_panel();
const sidebar = build_sidebar();

let view: 'welcome' | 'doc' | 'graph' = 'welcome';
function show_view(next: typeof view) {
  if (view === 'graph' && next !== 'graph') graphview.hide();
  view = next;
  set_children(main, tab_strip, next === 'graph' ? graphview.root : next === 'doc' ? doc_area(docview.root) : welcome);
  if (next === 'graph') graphview.show();
  if (next === 'welcome') render_welcome();
  app.dataset.view = next;
  topbar.querySelector('.graph-toggle')?.classList.toggle('active', next === 'graph');
}

function render_welcome() {
  const recent = state.files
    .filter((f) => !in_dot_folder(f.path))
    .sort((a, b) => b.updated_at.localeCompare(a.updated_at))
    .slice(0, 6);
  // An empty vault is often the wrong folder: opening another one is offered as plainly as a note.
  const empty = state.files.length === 0;
  welcome.replaceChildren(
    h(
      'div.welcome-inner',
      h('div.welcome-mark', icon('note', 34)),
      h('h1', t('welcome_title')),
      h('p.welcome-sub', t(empty ? 'welcome_empty_text' : 'welcome_text')),
      h(
        'div.welcome-actions',
        h(
          'button.btn.btn-primary',
          { type: 'button', onclick: () => ops.create_note() },
          icon('file_plus', 16),
          t('new_note'),
          h('kbd', 'Ctrl+N'),
        ),
        h(
          `button.btn.${empty ? 'btn-primary' : 'btn-secondary'}.open-folder-btn`,
          { type: 'button', onclick: () => ops.choose_vault() },
          icon('folder_open', 16),
          t('open_folder'),
        ),
        h(
          'button.btn.btn-secondary',
          { type: 'button', onclick: () => void open_daily() },
          icon('calendar', 16),
          t('daily_today'),
          h('kbd', 'Alt+D'),
        ),
        h(
          'button.btn.btn-secondary',
          { type: 'button', onclick: open_quick },
          icon('search', 16),
          t('quick_open'),
          h('kbd', 'Ctrl+P'),
        ),
        h(
          'button.btn.btn-secondary',
          { type: 'button', onclick: () => show_view('graph') },
          icon('graph', 16),
          t('graph'),
          h('kbd', 'Ctrl+G'),
        ),
      ),
      recent.length
        ? h(
            'div.recent',
            h('h3', t('recent')),
            h(
              'div.recent-grid',
              recent.map((f) =>
                h(
                  'button.recent-card',
                  { type: 'button', onclick: () => hooks.open_file(f.path), title: f.path },
                  h('span.recent-name', f.name),
                  h('span.recent-meta', f.updated_at),
                ),
              ),
            ),
          )
        : null,
    ),
  );
}
bus.on('files', () => {
  if (view === 'welcome') render_welcome();
});
bus.on('doc', () => {
  if (!has_document() && view === 'doc') show_view('welcome');
});

const top_btn = (name: string, label: string, run: (el: HTMLElement) => void, cls = '') => {
  const b: HTMLButtonElement = h(
    'button',
    { type: 'button', class: `icon-btn top-btn ${cls}`, title: label, 'aria-label': label, onclick: () => run(b) },
    icon(name, 18),
  );
  return b;
};

const topbar = h(
  'header.topbar',
  top_btn('sidebar', `${t('toggle_sidebar')} (Ctrl+B)`, () => toggle_sidebar()),
  h('div.brand', h('span.brand-mark', icon('note', 16)), h('span.brand-name', t('app_name'))),
  h(
    'button.search-trigger',
    { type: 'button', onclick: open_quick },
    icon('search', 15),
    h('span', t('quick_open_ph')),
    h('kbd', 'Ctrl+P'),
  ),
  h(
    'div.top-actions',
    top_btn(
      'graph',
      `${t('graph')} (Ctrl+G)`,
      () => show_view(view === 'graph' ? (has_document() ? 'doc' : 'welcome') : 'graph'),
      'graph-toggle',
    ),
    top_btn('calendar', `${t('daily_today')} (Alt+D)`, () => void open_daily(), 'daily-btn'),
    top_btn('sparkles', `${t('ai_chat')} (Ctrl+J)`, () => toggle_panel('ai'), 'ai-toggle'),
    top_btn('link', t('links'), () => toggle_panel('links'), 'links-toggle'),
    h('span.top-sep'),
    top_btn('bot', t('ai_settings'), () => open_ai_settings()),
    top_btn('cloud', t('sync'), () => open_sync_dialog()),
    top_btn('settings', t('settings'), (el) =>
      menu_below(el, [
        { label: t('settings'), icon: 'settings', run: () => open_settings() },
        { label: t('choose_vault'), icon: 'vault', run: () => ops.choose_vault() },
        { label: t('template_new'), icon: 'template', run: () => void new_note_from_template() },
        { label: t('export_zip'), icon: 'zip', run: () => ops.export_zip() },
        { label: t('attachment_folder'), icon: 'folder', run: () => choose_attachment_folder() },
        'sep',
        { label: t('language'), icon: 'globe', run: () => switch_lang() },
        {
          label: t('theme'),
          icon: document.documentElement.dataset.theme === 'dark' ? 'sun' : 'moon',
          run: () => toggle_theme(),
        },
        { label: t('shortcuts'), icon: 'keyboard', shortcut: 'Ctrl+/', run: open_shortcuts },
        'sep',
        {
          label: t('quit'),
          icon: 'close',
          run: () => {
            void api.quit().then(() => window.close());
          },
        },
      ]),
    ),
    h(
      'button.lang-btn',
      { type: 'button', title: t('language'), onclick: () => switch_lang() },
      current_lang() === 'zh' ? 'EN' : '中',
    ),
    top_btn(
      document.documentElement.dataset.theme === 'dark' ? 'sun' : 'moon',
      t('theme'),
      () => toggle_theme(),
      'theme-toggle',
    ),
  ),
);

function toggle_theme() {
  const next: Theme = document.documentElement.dataset.theme === 'dark' ? 'light' : 'dark';
  page_store.setItem('notedesk.theme', next);
  apply_theme(next);
  topbar.querySelector('.theme-toggle')?.replaceChildren(icon(next === 'dark' ? 'sun' : 'moon', 18));
}

async function switch_lang() {
  if (!(await hooks.flush())) return;
  set_lang(current_lang() === 'zh' ? 'en' : 'zh');
  // The conversation and the rest of the state must reach the server before the page goes.
  await flush_page_state();
  location.reload();
}

function toggle_sidebar(force?: boolean) {
  const hidden = force === undefined ? !app.classList.contains('no-sidebar') : !force;
  app.classList.toggle('no-sidebar', hidden);
  page_store.setItem('notedesk.sidebar', hidden ? '0' : '1');
}

function toggle_panel(tab?: 'ai' | 'links', force?: boolean) {
  const open = !app.classList.contains('no-panel');
  const want = force ?? (tab && open && panel.current() !== tab ? true : !open);
  app.classList.toggle('no-panel', !want);
  page_store.setItem('notedesk.panel', want ? '1' : '0');
  if (want && tab) panel.select(tab);
  topbar.querySelector('.ai-toggle')?.classList.toggle('active', want && panel.current() === 'ai');
  topbar.querySelector('.links-toggle')?.classList.toggle('active', want && panel.current() === 'links');
  window.dispatchEvent(new Event('resize'));
}

const workspace = h('div.workspace', sidebar, main, panel.root);
app.append(topbar, build_notice_bar(), workspace, docview.status);
install_pane_handles(workspace);
mount_sync_status(docview.status);
if (page_store.getItem('notedesk.sidebar') === '0') app.classList.add('no-sidebar');
const panel_pref = page_store.getItem('notedesk.panel');
if (panel_pref === '0' || (panel_pref === null && window.innerWidth < 1100)) app.classList.add('no-panel');
toggle_panel(undefined, !app.classList.contains('no-panel'));
show_view('welcome');
apply_settings();

install_tabs(() => {
  if (view === 'doc') show_view('doc');
});
install_shortcuts({
  toggle_sidebar,
  toggle_panel,
  toggle_graph: () => show_view(view === 'graph' ? (has_document() ? 'doc' : 'welcome') : 'graph'),
});

// A file dropped anywhere outside the tree goes to the vault's top level.
document.addEventListener('dragover', (e) => {
  if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
});
document.addEventListener('drop', (e) => {
  if (!e.dataTransfer?.files.length) return;
  e.preventDefault();
  ops.upload_files(Array.from(e.dataTransfer.files), '');
});

// Changes made by other programs: the tree follows, the open note reloads or asks.
const reload_list = debounce(() => {
  mark_graph_stale();
  load_files();
}, 250);
follow_changes(async (batch) => {
  if (batch.reset || batch.changes.some((c) => c.kind !== 'modified')) reload_list();
  bus.emit('changes');
  void refresh_notices();
  await apply_changes(batch);
});

(async () => {
  // Learn early whether the server searches contents, so Ctrl+Shift+F knows what to open.
  void supports('search', () => api.search(''));
  await Promise.all([load_files(), load_me()]);
  // A reload reopens the tabs, and the note its address names.
  const last = path_from_hash();
  await restore_tabs(last);
  document.title = has_document() ? `${base_name(last ?? '')} — ${t('app_name')}` : t('app_name');
})();

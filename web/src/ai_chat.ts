// The assistant's chat: history, the open note as context, sources and file action cards.
import { page_store } from './page_state';
import { h, clear } from './dom';
import { icon } from './icons';
import { t, type TextKey } from './i18n';
import { api, error_text, type ChatTurn, type FileAction, type ChatReply } from './api';
import { render_markdown } from './markdown';
import { diff_lines, render_diff } from './diff';
import { load_files, mark_graph_stale, load_me, resolve_link, file_exists } from './store';
import { nav } from './nav';
import { toast } from './toast';
import { base_name } from './file_kinds';
import { open_ai_settings } from './dialogs';
import { is_ai_error, ai_error_view } from './ai_errors';

const history: ChatTurn[] = [];
let log: HTMLElement;
let input: HTMLTextAreaElement;
let send_btn: HTMLButtonElement;
let busy = false;
const use_note = { value: page_store.getItem('notedesk.ai_note') !== '0' };
const use_rag = { value: page_store.getItem('notedesk.ai_rag') !== '0' };

const norm = (p: unknown) =>
  String(p ?? '')
    .trim()
    .replace(/\\/g, '/')
    .replace(/^\/+/, '');

function intro(): HTMLElement {
  return h(
    'div.chat-intro',
    h('div.chat-intro-icon', icon('bot', 26)),
    h('p', t('ai_intro')),
    h('button.link-btn', { type: 'button', onclick: open_ai_settings }, icon('settings', 14), t('ai_settings')),
  );
}

function scroll_down(): void {
  log.scrollTop = log.scrollHeight;
}

async function old_text(path: string): Promise<string | null> {
  const d = nav.current_doc();
  if (d && d.path === path) return d.text();
  if (!file_exists(path)) return null;
  try {
    return (await api.get(path)).content;
  } catch {
    return null;
  }
}

const ACTION_LABEL: Record<string, TextKey> = {
  overwrite: 'act_overwrite',
  create: 'act_create',
  modify: 'act_modify',
  append: 'act_append',
  delete: 'act_delete',
};

async function after_actions(paths: string[]): Promise<void> {
  mark_graph_stale();
  await load_files();
  load_me();
  const cur = nav.current_path();
  if (cur && paths.includes(cur)) {
    if (!file_exists(cur)) nav.path_deleted(cur, false);
    else if (nav.current_doc() && nav.is_dirty()) toast(t('ai_changed_open', { name: base_name(cur) }), 'error', 8000);
    else await nav.reload_current();
  }
}

function action_card(
  action: FileAction,
  auto: boolean,
  run_one: (a: FileAction, card: HTMLElement) => Promise<void>,
): HTMLElement {
  const path = norm(action.path);
  // A "create" onto an existing file replaces it: shown as an overwrite, with the diff.
  const overwrite = String(action.action) === 'create' && file_exists(path);
  const kind = overwrite ? 'overwrite' : String(action.action);
  const content = typeof action.content === 'string' ? action.content : '';
  const status = h('div.action-foot');
  const detail = h('div.action-detail');
  const card = h(
    'div',
    { class: `action-card act-${kind}`, 'data-testid': 'action-card', dataset: { path } },
    h(
      'div.action-head',
      h('span', { class: `action-badge badge-${kind}` }, ACTION_LABEL[kind] ? t(ACTION_LABEL[kind]) : kind),
      h(
        'button.action-path',
        {
          type: 'button',
          title: path,
          onclick: () => {
            if (file_exists(path)) nav.open_file(path);
          },
        },
        icon('note', 14),
        path || '—',
      ),
    ),
    action.description ? h('div.action-desc', String(action.description)) : null,
    detail,
    status,
  );
  (async () => {
    if (kind === 'delete') {
      detail.append(h('div.action-warn', icon('alert', 14), t('ai_delete_warn')));
      return;
    }
    const before = kind === 'modify' || kind === 'append' || kind === 'overwrite' ? await old_text(path) : null;
    if (before !== null && !auto) {
      const after = kind === 'append' ? `${before}\n\n${content}` : content;
      if (kind === 'overwrite') detail.append(h('div.action-warn', icon('alert', 14), t('ai_overwrite_warn')));
      detail.append(h('div.action-label', t('ai_diff')), render_diff(diff_lines(before, after), 2));
    } else if (content) {
      detail.append(
        h('div.action-label', t('ai_new_content')),
        h('pre.action-content', content.length > 1500 ? `${content.slice(0, 1500)}…` : content),
      );
    }
  })();
  if (auto) {
    card.classList.add('done');
    status.append(h('span.action-done', icon('check', 14), t('ai_auto_done')));
  } else {
    const run = h(
      'button.btn.btn-primary.btn-sm',
      { type: 'button', 'data-testid': 'run-action', onclick: () => run_one(action, card) },
      icon('check', 14),
      t('ai_run'),
    );
    status.append(run);
  }
  return card;
}

async function run_actions(actions: FileAction[], cards: HTMLElement[]): Promise<void> {
  // Unsaved edits of a file the actions touch would otherwise overwrite their result.
  const cur = nav.current_path();
  if (cur && actions.some((a) => norm(a.path) === cur) && !(await nav.flush())) return;
  cards.forEach((c) => c.querySelectorAll('button.btn').forEach((b) => ((b as HTMLButtonElement).disabled = true)));
  try {
    await api.execute_actions(actions);
    for (const c of cards) {
      c.classList.add('done');
      c.querySelector('.action-foot')!.replaceChildren(h('span.action-done', icon('check', 14), t('ai_done')));
    }
    await after_actions(actions.map((a) => norm(a.path)));
  } catch (e) {
    toast(error_text(e), 'error');
    cards.forEach((c) => c.querySelectorAll('button.btn').forEach((b) => ((b as HTMLButtonElement).disabled = false)));
  }
}

function render_reply(r: ChatReply, bubble: HTMLElement): void {
  const auto = !!r.auto_executed && Array.isArray(r.actions) && r.actions.length > 0;
  bubble.innerHTML = render_markdown(r.reply || '', { note_path: nav.current_path() ?? '', resolve: resolve_link });
  const sources = Array.isArray(r.sources) ? r.sources : [];
  const wrap = bubble.parentElement!;
  if (sources.length) {
    wrap.append(
      h(
        'div.sources',
        { 'data-testid': 'sources' },
        h('div.sources-title', icon('link', 13), t('ai_sources')),
        h(
          'div.source-list',
          sources.map((s) =>
            h(
              'button.source',
              {
                type: 'button',
                title: `${s.path} · ${Number(s.score).toFixed(3)}`,
                onclick: () => nav.open_file(norm(s.path)),
              },
              icon('note', 13),
              h('span.source-name', s.title || s.filename || base_name(s.path)),
              h('span.source-score', Number(s.score).toFixed(2)),
            ),
          ),
        ),
      ),
    );
  }
  const actions = Array.isArray(r.actions) ? r.actions.filter((a) => a && typeof a === 'object') : [];
  if (actions.length) {
    const cards: HTMLElement[] = [];
    const box = h('div.actions');
    for (const a of actions) {
      const card = action_card(a, auto, (one, c) => run_actions([one], [c]));
      cards.push(card);
      box.append(card);
    }
    if (!auto && actions.length > 1) {
      box.append(
        h(
          'button.btn.btn-secondary.btn-sm.run-all',
          {
            type: 'button',
            onclick: () => {
              const pending = cards
                .map((c, i) => [c, actions[i]] as const)
                // An overwrite runs only on its own button.
                .filter(([c]) => !c.classList.contains('done') && !c.classList.contains('act-overwrite'));
              run_actions(
                pending.map(([, a]) => a),
                pending.map(([c]) => c),
              );
            },
          },
          t('ai_run_all'),
        ),
      );
    }
    wrap.append(box);
    if (auto) after_actions(actions.map((a) => norm(a.path)));
  }
}

async function send(): Promise<void> {
  const question = input.value.trim();
  if (!question || busy) return;
  busy = true;
  send_btn.disabled = true;
  log.querySelector('.chat-intro')?.remove();
  input.value = '';
  input.style.height = '';
  log.append(h('div.msg.msg-user', h('div.bubble', question)));
  const bubble = h('div.bubble.markdown-body', h('span.typing', h('i'), h('i'), h('i')));
  const msg = h(
    'div.msg.msg-ai',
    { 'data-testid': 'ai-message' },
    h('div.msg-avatar', icon('sparkles', 15)),
    h('div.msg-main', bubble),
  );
  log.append(msg);
  scroll_down();
  // The assistant may change the open note at once: store pending edits first.
  if (nav.is_dirty()) await nav.flush();
  const d = use_note.value ? nav.current_doc() : null;
  const current_note = d ? { name: d.name, filename: d.name, path: d.path, content: d.text() } : {};
  try {
    const r = await api.chat({ query: question, use_rag: use_rag.value, current_note, history: history.slice(-20) });
    if (is_ai_error(r.reply)) {
      // Not a reply: no sources, not part of the conversation, and Retry asks again.
      msg.classList.add('msg-error');
      bubble.replaceChildren(
        ai_error_view(r.reply, () => {
          if (busy) return;
          msg.remove();
          log.querySelectorAll('.msg-user').forEach((el, i, all) => i === all.length - 1 && el.remove());
          input.value = question;
          send();
        }),
      );
    } else {
      render_reply(r, bubble);
      history.push({ role: 'user', content: question }, { role: 'assistant', content: r.reply || '' });
    }
  } catch (e) {
    msg.classList.add('msg-error');
    bubble.replaceChildren(h('div.ai-error', icon('alert', 16), t('ai_failed', { msg: error_text(e) })));
  } finally {
    busy = false;
    send_btn.disabled = false;
    scroll_down();
    input.focus();
  }
}

function check(label: string, flag: { value: boolean }, key: string): HTMLElement {
  const box = h('input', { type: 'checkbox', checked: flag.value });
  box.addEventListener('change', () => {
    flag.value = box.checked;
    page_store.setItem(key, box.checked ? '1' : '0');
  });
  return h('label.chat-opt', box, h('span', label));
}

export function reset_chat(): void {
  history.length = 0;
  clear(log);
  log.append(intro());
}

export function focus_chat(): void {
  input?.focus();
}

export function build_chat(): HTMLElement {
  log = h('div.chat-log', { 'aria-live': 'polite' });
  input = h('textarea.chat-input', { rows: 2, placeholder: t('ai_placeholder'), 'aria-label': t('ai_placeholder') });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send();
    }
  });
  input.addEventListener('input', () => {
    input.style.height = '';
    input.style.height = `${Math.min(input.scrollHeight, 160)}px`;
  });
  send_btn = h(
    'button.send-btn',
    { type: 'button', title: t('ai_send'), 'aria-label': t('ai_send'), onclick: send },
    icon('send', 17),
  );
  reset_chat();
  return h(
    'div.chat',
    log,
    h(
      'div.chat-compose',
      h(
        'div.chat-opts',
        check(t('ai_use_note'), use_note, 'notedesk.ai_note'),
        check(t('ai_use_rag'), use_rag, 'notedesk.ai_rag'),
        h('button.link-btn.chat-new', { type: 'button', onclick: reset_chat }, icon('plus', 13), t('ai_new_chat')),
      ),
      h('div.chat-box', input, send_btn),
    ),
  );
}

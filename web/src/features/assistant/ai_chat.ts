// The assistant's chat: the conversation of the current vault, the open note as context, sources
// and file action cards (run, dismiss, undo).
import { page_store } from '../../core/page_state';
import { h, clear } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t, type TextKey } from '../../core/i18n';
import {
  api,
  failure_text,
  ApiError,
  type ChatTurn,
  type FileAction,
  type ActionPrevious,
  type ChatEvent,
  type ChatReply,
  type Source,
} from '../../core/api';
import { render_markdown } from '../markdown';
import { diff_lines } from '../../lib/diff';
import { render_diff } from '../../ui/diff_view';
import { load_files, mark_graph_stale, load_me, resolve_link, file_exists, bus, state } from '../../core/store';
import { hooks } from '../../core/hooks';
import { toast } from '../../ui/toast';
import { base_name } from '../../lib/file_kinds';
import { open_ai_settings } from './ai_settings';
import { failure_code, ai_error_view, request_failure_view } from './ai_errors';
import { render_sources, link_citations } from './ai_sources';
import { loose_vault_path } from '../../lib/vault_path';
import { load_conversation, save_conversation, type StoredMessage, type CardState } from './ai_conversations';
import { shown_reply } from './ai_stream_text';

// The vault the shown conversation belongs to ('' until the server has named it) and its messages.
let vault = '';
let messages: StoredMessage[] = [];
let log: HTMLElement;
let input: HTMLTextAreaElement;
let send_btn: HTMLButtonElement;
let busy = false;
// Stops the answer being streamed (its connection closes, and the server stops the service).
let stop_answer: (() => void) | null = null;
const use_note = { value: page_store.getItem('notedesk.ai_note') !== '0' };
const use_rag = { value: page_store.getItem('notedesk.ai_rag') !== '0' };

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

function persist(): void {
  if (vault) save_conversation(vault, messages);
}

const history = (): ChatTurn[] => messages.slice(-20).map((m) => ({ role: m.role, content: m.content }));

async function old_text(path: string): Promise<string | null> {
  const d = hooks.current_doc();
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
  const cur = hooks.current_path();
  if (cur && paths.includes(cur)) {
    if (!file_exists(cur)) hooks.path_deleted(cur, false);
    else if (hooks.current_doc() && hooks.is_dirty())
      toast(t('ai_changed_open', { name: base_name(cur) }), 'error', 8000);
    else await hooks.reload_current();
  }
}

const content_of = (a: FileAction) => (typeof a.content === 'string' ? a.content : '');

// What the action did to the file, from the text it replaced.
function show_change(detail: HTMLElement, a: FileAction, p: ActionPrevious): void {
  const type = String(a.action);
  if (type === 'delete') {
    detail.append(h('div.action-warn', icon('alert', 14), t(p.existed ? 'ai_deleted' : 'ai_nothing_deleted')));
    return;
  }
  const after = type === 'append' && p.existed ? `${p.content}\n\n${content_of(a)}` : content_of(a);
  if (p.existed)
    detail.append(h('div.action-label', t('ai_changed')), render_diff(diff_lines(p.content ?? '', after), 2));
  else detail.append(h('div.action-label', t('ai_new_content')), h('pre.action-content', clip(after)));
}

const clip = (s: string) => (s.length > 1500 ? `${s.slice(0, 1500)}…` : s);

// What the action would do, from the file as it is now.
async function show_plan(detail: HTMLElement, a: FileAction, kind: string, path: string): Promise<void> {
  if (kind === 'delete') {
    detail.append(h('div.action-warn', icon('alert', 14), t('ai_delete_warn')));
    return;
  }
  const content = content_of(a);
  const before = kind === 'modify' || kind === 'append' || kind === 'overwrite' ? await old_text(path) : null;
  if (before !== null) {
    const after = kind === 'append' ? `${before}\n\n${content}` : content;
    if (kind === 'overwrite') detail.append(h('div.action-warn', icon('alert', 14), t('ai_overwrite_warn')));
    detail.append(h('div.action-label', t('ai_diff')), render_diff(diff_lines(before, after), 2));
  } else if (content) {
    detail.append(h('div.action-label', t('ai_new_content')), h('pre.action-content', clip(content)));
  }
}

function set_card(m: StoredMessage, i: number, s: CardState): void {
  m.cards ??= [];
  m.cards[i] = s;
  persist();
}

function action_card(m: StoredMessage, i: number): HTMLElement {
  const action = m.actions![i];
  const path = loose_vault_path(action.path);
  const s: CardState = m.cards?.[i] ?? '';
  const ran = !!m.auto || s === 'done';
  const p = m.previous?.[i] ?? null;
  // A "create" onto an existing file replaces it: shown as an overwrite, with the diff.
  const overwrite = String(action.action) === 'create' && (ran ? !!p?.existed : file_exists(path));
  const kind = overwrite ? 'overwrite' : String(action.action);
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
            if (file_exists(path)) hooks.open_file(path);
          },
        },
        icon('note', 14),
        path || '—',
      ),
      h(
        'button.icon-btn.action-dismiss',
        {
          type: 'button',
          title: t('ai_dismiss'),
          'aria-label': t('ai_dismiss'),
          'data-testid': 'dismiss-action',
          onclick: () => {
            set_card(m, i, 'dismissed');
            card.remove();
          },
        },
        icon('close', 13),
      ),
    ),
    action.description ? h('div.action-desc', String(action.description)) : null,
    detail,
    status,
  );
  if (s === 'undone') {
    card.classList.add('undone');
    status.append(h('span.action-undone', icon('arrow_left', 14), t('ai_undone')));
    return card;
  }
  if (ran && p && p.content !== null) show_change(detail, action, p);
  else if (ran) {
    if (content_of(action))
      detail.append(h('div.action-label', t('ai_new_content')), h('pre.action-content', clip(content_of(action))));
  } else void show_plan(detail, action, kind, path);
  if (ran) {
    card.classList.add('done');
    status.append(h('span.action-done', icon('check', 14), t(m.auto ? 'ai_auto_done' : 'ai_done')));
    if (p && p.content !== null)
      status.append(
        h(
          'button.btn.btn-secondary.btn-sm',
          { type: 'button', 'data-testid': 'undo-action', onclick: () => undo(m, i, card) },
          icon('arrow_left', 14),
          t('ai_undo'),
        ),
      );
  } else {
    status.append(
      h(
        'button.btn.btn-primary.btn-sm',
        { type: 'button', 'data-testid': 'run-action', onclick: () => run_actions(m, [i]) },
        icon('check', 14),
        t('ai_run'),
      ),
    );
  }
  return card;
}

function redraw_card(m: StoredMessage, i: number): void {
  const box = log.querySelector(`[data-msg="${messages.indexOf(m)}"] .actions`);
  const old = box?.querySelector(`[data-action="${i}"]`);
  if (old) old.replaceWith(with_index(action_card(m, i), i));
}

const with_index = (card: HTMLElement, i: number) => ((card.dataset.action = String(i)), card);

async function run_actions(m: StoredMessage, indexes: number[]): Promise<void> {
  const actions = indexes.map((i) => m.actions![i]);
  // Unsaved edits of a file the actions touch would otherwise overwrite their result.
  const cur = hooks.current_path();
  if (cur && actions.some((a) => loose_vault_path(a.path) === cur) && !(await hooks.flush())) return;
  const buttons = indexes.flatMap((i) => [
    ...log.querySelectorAll<HTMLButtonElement>(`[data-msg="${messages.indexOf(m)}"] [data-action="${i}"] button.btn`),
  ]);
  buttons.forEach((b) => (b.disabled = true));
  try {
    const res = await api.execute_actions(actions, true);
    m.previous ??= [];
    for (const p of res.previous ?? []) if (indexes[p.index] !== undefined) m.previous[indexes[p.index]] = p;
    for (const i of indexes) set_card(m, i, 'done');
    indexes.forEach((i) => redraw_card(m, i));
    await after_actions(actions.map((a) => loose_vault_path(a.path)));
  } catch (e) {
    toast(failure_text(e), 'error');
    buttons.forEach((b) => (b.disabled = false));
  }
}

// Puts back the text an action replaced, but only over the very version the action left.
async function undo(m: StoredMessage, i: number, card: HTMLElement): Promise<void> {
  const p = m.previous?.[i];
  if (!p || p.content === null) return;
  const path = loose_vault_path(p.path);
  if (hooks.current_path() === path && hooks.is_dirty() && !(await hooks.flush())) return;
  card.querySelectorAll<HTMLButtonElement>('button.btn').forEach((b) => (b.disabled = true));
  try {
    if (p.mtime_ns === null) {
      if (p.existed) await api.save(path, p.content, '0');
    } else if (p.existed) {
      await api.save(path, p.content, p.mtime_ns);
    } else {
      const now = await api.stat(path).catch(() => null);
      if (!now || now.mtime_ns !== p.mtime_ns) throw new ApiError(t('ai_undo_conflict'), 409);
      await api.delete_file(path);
    }
    set_card(m, i, 'undone');
    redraw_card(m, i);
    await after_actions([path]);
  } catch (e) {
    toast(e instanceof ApiError && e.status === 409 ? t('ai_undo_conflict') : failure_text(e), 'error', 8000);
    card.querySelectorAll<HTMLButtonElement>('button.btn').forEach((b) => (b.disabled = false));
  }
}

function render_answer(m: StoredMessage, bubble: HTMLElement): void {
  bubble.innerHTML = render_markdown(m.content || '', { note_path: hooks.current_path() ?? '', resolve: resolve_link });
  const wrap = bubble.parentElement!;
  const sources = Array.isArray(m.sources) ? m.sources : [];
  if (sources.length) {
    const box = render_sources(sources);
    wrap.append(box);
    link_citations(bubble, box, sources.length);
  }
  if (m.cut) wrap.append(h('div.action-desc', t('ai_cut')));
  if (m.stopped) wrap.append(h('div.msg-stopped', { 'data-testid': 'ai-stopped' }, t('ai_stopped')));
  const actions = m.actions ?? [];
  if (!actions.length) return;
  const box = h('div.actions');
  actions.forEach((_, i) => {
    if (m.cards?.[i] !== 'dismissed') box.append(with_index(action_card(m, i), i));
  });
  const pending = () => actions.map((_, i) => i).filter((i) => !m.cards?.[i]);
  if (!m.auto && pending().length > 1) {
    box.append(
      h(
        'button.btn.btn-secondary.btn-sm.run-all',
        {
          type: 'button',
          onclick: () => {
            // An overwrite runs only on its own button.
            const run = pending().filter(
              (i) => !log.querySelector(`[data-msg="${messages.indexOf(m)}"] [data-action="${i}"].act-overwrite`),
            );
            if (run.length) run_actions(m, run);
          },
        },
        t('ai_run_all'),
      ),
    );
  }
  wrap.append(box);
}

function user_bubble(text: string): HTMLElement {
  return h('div.msg.msg-user', h('div.bubble', text));
}

function answer_shell(): { msg: HTMLElement; bubble: HTMLElement } {
  const bubble = h('div.bubble.markdown-body');
  const msg = h(
    'div.msg.msg-ai',
    { 'data-testid': 'ai-message' },
    h('div.msg-avatar', icon('sparkles', 15)),
    h('div.msg-main', bubble),
  );
  return { msg, bubble };
}

function show_message(m: StoredMessage): void {
  if (m.role === 'user') {
    log.append(user_bubble(m.content));
    return;
  }
  const { msg, bubble } = answer_shell();
  msg.dataset.msg = String(messages.indexOf(m));
  log.append(msg);
  render_answer(m, bubble);
}

function show_conversation(): void {
  clear(log);
  if (!messages.length) log.append(intro());
  messages.forEach(show_message);
  scroll_down();
}

// The server named the vault (at start or after a switch): show that vault's conversation.
function follow_vault(): void {
  const now = state.vault_dir;
  if (!now || now === vault || !log) return;
  vault = now;
  messages = load_conversation(vault);
  show_conversation();
}

// The send button turns into Stop while an answer streams.
function set_running(on: boolean): void {
  busy = on;
  send_btn.replaceChildren(icon(on ? 'stop' : 'send', 17));
  send_btn.title = t(on ? 'ai_stop' : 'ai_send');
  send_btn.setAttribute('aria-label', send_btn.title);
  send_btn.classList.toggle('stop-btn', on);
  send_btn.dataset.testid = on ? 'ai-stop' : 'ai-send';
}

// How an asked question ended.
type Outcome =
  | { kind: 'done'; reply: Omit<ChatReply, 'sources'> }
  | { kind: 'error'; code: string; message: string }
  | { kind: 'stopped' }
  | { kind: 'failed'; error: unknown };

async function send(): Promise<void> {
  const question = input.value.trim();
  if (!question || busy) return;
  const stop = new AbortController();
  stop_answer = () => stop.abort();
  set_running(true);
  log.querySelector('.chat-intro')?.remove();
  input.value = '';
  input.style.height = '';
  const user = user_bubble(question);
  log.append(user);
  const { msg, bubble } = answer_shell();
  bubble.append(h('span.typing', h('i'), h('i'), h('i')));
  msg.dataset.streaming = '1';
  log.append(msg);
  scroll_down();
  // The assistant may change the open note at once: store pending edits first.
  if (hooks.is_dirty()) await hooks.flush();
  const d = use_note.value ? hooks.current_doc() : null;
  const current_note = d ? { name: d.name, filename: d.name, path: d.path, content: d.text() } : {};
  const asked_in = vault;
  const retry = () => {
    if (busy) return;
    msg.remove();
    user.remove();
    input.value = question;
    send();
  };
  const body = {
    query: question,
    use_rag: use_rag.value,
    current_note,
    history: history(),
    keep_previous: true,
    with_passages: true,
  };
  // The answer grows on animation frames: at most one rendering per frame, however fast it comes.
  let text = '';
  let sources: Source[] = [];
  let frame = 0;
  const draw = () => {
    frame = 0;
    const follow = log.scrollHeight - log.scrollTop - log.clientHeight < 40;
    bubble.innerHTML = render_markdown(shown_reply(text, true), {
      note_path: hooks.current_path() ?? '',
      resolve: resolve_link,
    });
    if (follow) scroll_down();
  };
  let outcome = { kind: 'stopped' } as Outcome;
  const on_event = (e: ChatEvent) => {
    if (e.event === 'sources') sources = Array.isArray(e.data) ? e.data : [];
    else if (e.event === 'delta') {
      text += e.data.text;
      frame ||= requestAnimationFrame(draw);
    } else if (e.event === 'done') outcome = { kind: 'done', reply: e.data };
    else if (e.event === 'error') outcome = { kind: 'error', code: e.data.code, message: e.data.message };
  };
  try {
    await api.chat_stream(body, on_event, stop.signal);
  } catch (e) {
    if (stop.signal.aborted) outcome = { kind: 'stopped' };
    else if (e instanceof ApiError && e.missing_endpoint) {
      // A server without streaming answers whole.
      try {
        const r = await api.chat(body);
        const code = failure_code(r.code);
        sources = Array.isArray(r.sources) ? r.sources : [];
        outcome = code ? { kind: 'error', code, message: r.reply } : { kind: 'done', reply: r };
      } catch (e2) {
        outcome = { kind: 'failed', error: e2 };
      }
    } else outcome = { kind: 'failed', error: e };
  }
  cancelAnimationFrame(frame);
  delete msg.dataset.streaming;
  stop_answer = null;
  set_running(false);
  try {
    if (outcome.kind === 'failed' || outcome.kind === 'error') {
      // Not a reply: no sources, not part of the conversation, and Retry asks again.
      msg.classList.add('msg-error');
      bubble.replaceChildren(
        outcome.kind === 'error'
          ? ai_error_view(failure_code(outcome.code), outcome.message, retry)
          : request_failure_view(outcome.error, retry),
      );
      return;
    }
    let answer: StoredMessage;
    let ran: string[] = [];
    if (outcome.kind === 'stopped') {
      answer = { role: 'assistant', content: shown_reply(text, false), sources, stopped: true };
    } else {
      const r = outcome.reply;
      const actions = Array.isArray(r.actions) ? r.actions.filter((a) => a && typeof a === 'object') : [];
      const auto = !!r.auto_executed && actions.length > 0;
      const previous: (ActionPrevious | null)[] = actions.map(() => null);
      for (const p of r.previous ?? []) if (p.index < previous.length) previous[p.index] = p;
      answer = {
        role: 'assistant',
        content: r.reply || '',
        sources,
        actions,
        auto,
        previous: auto ? previous : undefined,
      };
      if (auto) ran = actions.map((a) => loose_vault_path(a.path));
    }
    const asked: StoredMessage = { role: 'user', content: question };
    if (vault !== asked_in) {
      // The vault changed while the assistant thought: the answer belongs to the one it was asked in.
      save_conversation(asked_in, [...load_conversation(asked_in), asked, answer]);
      return;
    }
    messages.push(asked, answer);
    msg.dataset.msg = String(messages.length - 1);
    persist();
    render_answer(answer, bubble);
    if (ran.length) after_actions(ran);
  } finally {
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
  messages = [];
  persist();
  show_conversation();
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
    {
      type: 'button',
      title: t('ai_send'),
      'aria-label': t('ai_send'),
      'data-testid': 'ai-send',
      onclick: () => (busy ? stop_answer?.() : send()),
    },
    icon('send', 17),
  );
  show_conversation();
  bus.on('me', follow_vault);
  bus.on('files', follow_vault);
  queueMicrotask(follow_vault);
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

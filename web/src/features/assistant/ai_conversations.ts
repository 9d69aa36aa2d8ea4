// The assistant's conversations, one per vault, kept in the page state so that they outlive a
// reload (a language switch) and come back with their vault. The page state has a size limit on
// the server, so only the newest messages of the most recently used vaults are kept, within a
// fixed budget.
import { page_store } from '../../core/page_state';
import type { ActionPrevious, FileAction, Source } from '../../core/api';

// What became of an action card: run by the user, put aside, or undone after running.
export type CardState = '' | 'done' | 'dismissed' | 'undone';

export interface StoredMessage {
  role: 'user' | 'assistant';
  content: string;
  sources?: Source[];
  actions?: FileAction[];
  // The server ran the actions as it answered.
  auto?: boolean;
  // Per action (by its index): what it replaced, for Undo; null when not known.
  previous?: (ActionPrevious | null)[];
  cards?: CardState[];
  // Too large to keep whole: the actions were left out.
  cut?: boolean;
  // Stopped while it streamed: the text so far, and no actions.
  stopped?: boolean;
}

interface Conversation {
  at: number;
  messages: StoredMessage[];
}

const KEY = 'notedesk.conversations';
export const MAX_MESSAGES = 40;
const MAX_VAULTS = 8;
// Bytes of all conversations as stored (inside the page state's JSON text).
export const BUDGET_BYTES = 192 * 1024;
const MAX_MESSAGE_BYTES = 48 * 1024;

const encoder = new TextEncoder();
// The size a value takes in the page state: a JSON text stored as a JSON string.
const stored_bytes = (v: unknown) => encoder.encode(JSON.stringify(JSON.stringify(v))).length;

function read_all(): Record<string, Conversation> {
  try {
    const all = JSON.parse(page_store.getItem(KEY) ?? '{}') as Record<string, Conversation>;
    if (!all || typeof all !== 'object' || Array.isArray(all)) return {};
    for (const [vault, c] of Object.entries(all)) if (!c || !Array.isArray(c.messages)) delete all[vault];
    return all;
  } catch {
    return {};
  }
}

export function load_conversation(vault: string): StoredMessage[] {
  return read_all()[vault]?.messages ?? [];
}

// A message within MAX_MESSAGE_BYTES: old texts for Undo go first, then the actions.
function slim(m: StoredMessage): StoredMessage {
  if (stored_bytes(m) <= MAX_MESSAGE_BYTES) return m;
  const lighter: StoredMessage = { ...m, previous: undefined };
  if (stored_bytes(lighter) <= MAX_MESSAGE_BYTES) return lighter;
  const bare: StoredMessage = { role: m.role, content: m.content.slice(0, MAX_MESSAGE_BYTES / 4), cut: true };
  if (m.stopped) bare.stopped = true;
  return bare;
}

export function save_conversation(vault: string, messages: StoredMessage[]): void {
  const all = read_all();
  if (messages.length) all[vault] = { at: Date.now(), messages: messages.slice(-MAX_MESSAGES).map(slim) };
  else delete all[vault];
  // The least recently used vaults give way first, the current one last.
  const order = Object.keys(all).sort((a, b) => (a === vault ? 1 : b === vault ? -1 : all[a].at - all[b].at));
  while (order.length > MAX_VAULTS) delete all[order.shift()!];
  const sizes = new Map<StoredMessage, number>();
  let total = 0;
  for (const v of order) for (const m of all[v].messages) total += sizes.set(m, stored_bytes(m)).get(m)!;
  for (const v of order) {
    const list = all[v].messages;
    while (total > BUDGET_BYTES && list.length) total -= sizes.get(list.shift()!)!;
    if (!list.length) delete all[v];
    if (total <= BUDGET_BYTES) break;
  }
  page_store.setItem(KEY, JSON.stringify(all));
}

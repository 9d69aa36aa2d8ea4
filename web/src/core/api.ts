// The local server's JSON API. Every call goes to the page's own origin.
import { t, current_lang } from './i18n';
import { error_text } from './error_texts';

// The header that names what an error answer (or an assistant's failure inside a success answer) is.
const CODE_HEADER = 'X-Notedesk-Error';

// A failed call: the server's message (or the page's own, for a call that got no answer), the
// HTTP status (0: no answer) and the server's error code (null when it sent none).
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | null = null,
  ) {
    super(message);
  }
  // The server has no endpoint at this path (an older server).
  get missing_endpoint(): boolean {
    return this.code === 'no_such_endpoint';
  }
}

// An assistant's answer with the code of the failure its text reports (null: no failure).
export type WithCode<T> = T & { code: string | null };

export interface FileEntry {
  id: string;
  path: string;
  name: string;
  type: string;
  size: number;
  updated_at: string;
  is_folder: false;
}
export interface FolderEntry {
  path: string;
  name: string;
  is_folder: true;
}
export interface FileList {
  files: FileEntry[];
  folders: FolderEntry[];
  quota_bytes: number;
  usage_bytes: number;
  vault_dir: string;
}
export interface Me {
  is_desktop_mode: boolean;
  user: { username: string; role: string; quota_bytes: number; used_bytes: number };
  vault_dir: string;
}
export interface FileDetail {
  id: string;
  path: string;
  name: string;
  type: string;
  size: number;
  content: string;
  tags: string[];
  links: string[];
  updated_at: string;
  truncated?: boolean; // the server cut the text: never save it back
}
export interface GraphNode {
  id: string;
  name: string;
  path: string;
  type: string;
  file_type: string;
  val: number;
  group: number;
  tags?: string[];
  is_file?: boolean;
  is_tag?: boolean;
  is_dangling?: boolean;
  count?: number;
  color?: string;
  size?: number;
}
export interface GraphLink {
  source: string;
  target: string;
  type: 'wikilink' | 'tag' | 'dangling';
}
export interface GraphData {
  nodes: GraphNode[];
  links: GraphLink[];
  stats: { files: number; nodes: number; links: number; tags: number; dangling: number };
}
export interface AiConfig {
  provider: unknown;
  api_key: string;
  base_url: string;
  model_name: string;
  auto_execute_actions: boolean;
  [k: string]: unknown;
}
export interface FileAction {
  action: string;
  path: string;
  content?: string;
  description?: string;
  [k: string]: unknown;
}
export interface Source {
  filename: string;
  title: string;
  path: string;
  score: number;
  // The passage the source was found by (asked for with with_passages).
  passage?: string;
}
// What an action replaced (asked for with keep_previous): the old text (null: not kept) and the
// modification time of what the action left (null: nothing is there now).
export interface ActionPrevious {
  index: number;
  path: string;
  existed: boolean;
  content: string | null;
  mtime_ns: string | null;
}
export interface ChatReply {
  reply: string;
  actions: FileAction[];
  auto_executed: unknown;
  sources: Source[];
  previous?: ActionPrevious[];
}
// The events of a streamed chat answer, in order: sources, deltas, then done or error.
export type ChatEvent =
  | { event: 'sources'; data: Source[] }
  | { event: 'delta'; data: { text: string } }
  | { event: 'done'; data: Omit<ChatReply, 'sources'> }
  | { event: 'error'; data: { message: string; code: string } };
// The answer of the AI connection test.
export interface AiTest {
  ok: boolean;
  code: string;
  message: string;
}
export interface SummaryResult {
  summary: unknown;
  tags: unknown;
  category: unknown;
  key_points: unknown;
}
// Members of the vault index's answers. Times in ns are decimal texts: they do not fit a JS number.
export interface FileStat {
  path: string;
  size: number;
  mtime_ns: string;
}
export interface NoteLinks {
  outgoing: { target: string; path: string | null; line: number }[];
  backlinks: { path: string; line: number; text: string }[];
  // ranges: where the title stands in the line as plain text, [from, to) in UTF-16 columns.
  unlinked: { path: string; line: number; text: string; ranges?: [number, number][] }[];
}
// The vault dialect's answers about notes.
export interface NoteMeta {
  properties: Record<string, unknown>;
  aliases: string[];
  tags: string[];
  headings: { level: number; text: string; line: number }[];
  blocks: { id: string; line: number }[];
  frontmatter_error: string | null;
}
export interface ResolvedLink {
  path: string | null;
  heading: string | null;
  block: string | null;
  line: number | null; // of the heading or block in that file, from 1
}
export interface VaultGraph {
  files: string[];
  tags: string[];
  unresolved: string[];
  links: number[];
  tag_links: number[];
  unresolved_links: number[];
}
export type SearchSort = 'relevance' | 'modified' | 'name';
// What a search matches by: shared words, meaning (the notes' embeddings), or both ranks fused.
export type SearchMode = 'words' | 'meaning' | 'both';

// Retrieval by meaning: the embedding model ('' = off) and what the assistant's sources follow.
export type Retrieval = 'bm25' | 'vector' | 'both';
export interface RetrievalSettings {
  ai_embedding_model: string;
  ai_retrieval: Retrieval;
}
// How far the background embedding of the vault's chunks has come.
export interface EmbeddingStatus {
  state: 'off' | 'embedding' | 'ready' | 'failed';
  done: number;
  total: number;
  paused: boolean;
  // With state "failed": the failure's code and the server's message.
  code?: string;
  message?: string;
}
export interface RelatedNote {
  path: string;
  score: number;
}

export interface SearchResult {
  path: string;
  title: string;
  score: number;
  snippets: { text: string; matches: [number, number][] }[];
}
export interface FileChange {
  kind: 'created' | 'modified' | 'deleted' | 'renamed';
  path: string;
  from?: string;
  is_folder: boolean;
  mtime_ns: string;
  size: number;
}
export interface ChangeBatch {
  seq: string;
  reset: boolean;
  changes: FileChange[];
}
// Rename and move may rewrite the links to what moved; a dry run only counts them.
export interface LinkUpdate {
  update_links: boolean;
  dry_run?: boolean;
}
export interface LinkChange {
  path: string;
  links: number;
}
// The sync service's state; times are Unix seconds.
export interface SyncSummary {
  ok: boolean;
  finished_at: number;
  uploaded: number;
  downloaded: number;
  deleted: number;
  conflicts: { path: string; copy_path: string }[];
  errors: { path: string; message: string; code?: string }[];
  // Remote names never made into local files (a backslash, a control character, "." or "..").
  refused_names?: string[];
  // Local files not synced: an encrypted name segment would be too long.
  too_long_names?: string[];
}
// What a sync would do (POST /api/sync/plan) or did (a run of the log): vault paths.
export interface SyncChanges {
  uploads: string[];
  downloads: string[];
  deletes_local: string[];
  deletes_remote: string[];
  conflicts: string[];
}
export interface SyncPlan extends SyncChanges {
  ok: boolean;
  errors: { path: string; message: string; code?: string }[];
  needs_confirmation: boolean;
  first_sync: boolean;
  too_long_names: string[];
}
export interface SyncLogRun extends SyncChanges {
  started_at: number | null;
  finished_at: number;
  server_url: string;
  ok: boolean;
  encrypted: boolean;
  uploaded: number;
  downloaded: number;
  deleted: number;
  errors: { path: string; message: string; code?: string }[];
}
// Options of a run started by hand: keep lists deletions left out this time.
export interface SyncRunOptions {
  confirm_deletions?: boolean;
  reupload?: boolean;
  keep?: string[];
}
export interface SyncStatus {
  running: boolean;
  progress: { files_done: number; files_total: number; bytes_done: number; bytes_total: number };
  last: SyncSummary | null;
  last_success_at: number | null;
  needs_confirmation: boolean;
  server_url: string;
  username: string;
  encrypted?: boolean;
  // What the automatic sync is doing, for the status bar.
  state?: 'syncing' | 'synced' | 'waiting_for_network' | 'error' | 'never';
  next_retry_at?: number | null;
}
export interface SyncSchedule {
  interval_minutes: number;
  on_startup: boolean;
  on_change: boolean;
}
// One kept version of a file (time: ms since the epoch; source: who replaced or removed it).
export interface HistoryVersion {
  id: string;
  time: number;
  size: number;
  source: string;
}
// A deleted file: kept in the history (id) or in sync's trash (trash_path).
export interface DeletedFile {
  path: string;
  id?: string;
  trash_path?: string;
  time: number;
  size: number;
  source: string;
}
export interface DeletedFolder {
  path: string;
  time: number;
  count: number;
}
export interface HistorySettings {
  history_keep_days: number;
  history_max_mib: number;
  history_max_file_mib: number;
}
export interface Notice {
  code: string;
  message: string;
}
export interface TrashItem {
  path: string;
  trash_path: string;
  size: number;
  deleted_at: number;
}
// A connection test's outcome: a failure names the step (stage) it failed at.
export interface SyncTest {
  ok: boolean;
  stage?: string;
  message?: string;
  // A failure's error code, or "connected" / "connected_folder_missing".
  code?: string;
}
export interface ChatTurn {
  role: 'user' | 'assistant';
  content: string;
}

// Where parse() leaves the code of a success answer, out of the way of the body's own members.
const CODE_KEY = Symbol('code');
const code_of = (answer: object): string | null => (answer as { [CODE_KEY]?: string })[CODE_KEY] ?? null;

// The answer's body, or an ApiError for an error answer.
async function parse(res: Response): Promise<Record<string, unknown>> {
  const code = res.headers.get(CODE_HEADER);
  let data: unknown;
  try {
    data = await res.json();
  } catch {
    throw new ApiError(res.ok ? t('no_answer') : `HTTP ${res.status}`, res.status, code);
  }
  if (!data || typeof data !== 'object') throw new ApiError(`HTTP ${res.status}`, res.status, code);
  const obj = data as Record<string, unknown>;
  if (!res.ok || obj.success === false) {
    const msg =
      typeof obj.message === 'string' && obj.message
        ? obj.message
        : typeof obj.error === 'string' && obj.error
          ? obj.error
          : `HTTP ${res.status}`;
    throw new ApiError(msg, res.status, code);
  }
  if (code !== null) Object.defineProperty(obj, CODE_KEY, { value: code });
  return obj;
}

async function call<T>(method: 'GET' | 'POST', url: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  let res: Response;
  try {
    res = await fetch(url, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
      signal,
    });
  } catch {
    // The server closes the connection without an answer when a request fails inside it.
    throw new ApiError(t('no_answer'), 0);
  }
  return (await parse(res)) as T;
}

const q = (path: string) => `path=${encodeURIComponent(path)}`;

export interface FolderListing {
  path: string;
  parent: string | null;
  home: string;
  exists: boolean;
  folders: { name: string; path: string }[];
}

type ChatBody = {
  query: string;
  use_rag: boolean;
  current_note: object;
  history: ChatTurn[];
  keep_previous?: boolean;
  with_passages?: boolean;
};

// Reads the streamed chat answer, handing each event to `on_event`. Ends with the stream; a
// refusal is an ApiError as for any call, a stream cut before its last event one with status 0,
// and an abort through `signal` rejects with the abort's error.
async function chat_stream(body: ChatBody, on_event: (e: ChatEvent) => void, signal: AbortSignal): Promise<void> {
  const lost = () => (signal.aborted ? signal.reason : new ApiError(t('no_answer'), 0));
  let res: Response;
  try {
    res = await fetch('/api/ai/chat_stream', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store',
      signal,
    });
  } catch {
    throw lost();
  }
  if (!res.ok || !res.body || !(res.headers.get('Content-Type') ?? '').startsWith('text/event-stream')) {
    await parse(res);
    throw new ApiError(t('no_answer'), res.status);
  }
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  let buf = '';
  let ended = false;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buf += value;
      for (let at = buf.indexOf('\n\n'); at >= 0; at = buf.indexOf('\n\n')) {
        const block = buf.slice(0, at);
        buf = buf.slice(at + 2);
        let event = '';
        let data = '';
        for (const line of block.split('\n')) {
          if (line.startsWith('event:')) event = line.slice(6).trim();
          else if (line.startsWith('data:')) data += line.slice(5).replace(/^ /, '');
        }
        if (event === 'done' || event === 'error') ended = true;
        on_event({ event, data: JSON.parse(data) } as ChatEvent);
      }
    }
  } catch {
    throw lost();
  }
  if (!ended) throw lost();
}

export const api = {
  me: () => call<Me>('GET', '/api/auth/me'),
  list: () => call<FileList>('GET', '/api/files/list'),
  // How many names the listing leaves out because no path could name them.
  left_out: () => call<{ left_out: number }>('GET', '/api/files/left_out'),
  get: (path: string) =>
    call<{ file: FileDetail; truncated?: boolean }>('GET', `/api/files/get?${q(path)}`).then((r) => ({
      ...r.file,
      truncated: r.truncated === true,
    })),
  preview_url: (path: string) => `/api/files/preview?${q(path)}`,
  download_url: (path: string) => `/api/files/download?${q(path)}`,
  // With expected_mtime_ns the server writes only over the version the page has seen (409 otherwise;
  // "0": only where no file is) and answers the written file's mtime_ns and size.
  save: (path: string, content: string, expected_mtime_ns?: string) =>
    call<{ path: string; mtime_ns?: string; size?: number }>(
      'POST',
      '/api/files/save',
      expected_mtime_ns === undefined ? { path, content } : { path, content, expected_mtime_ns },
    ),
  delete_file: (path: string) => call<unknown>('POST', '/api/files/delete', { path }),
  move: (path: string, target_folder: string, links?: LinkUpdate) =>
    call<{ message: string; path: string; updated?: LinkChange[] }>('POST', '/api/files/move', {
      file_id: path,
      target_folder,
      ...links,
    }),
  rename: (old_path: string, new_path: string, links?: LinkUpdate) =>
    call<{ updated?: LinkChange[] }>('POST', '/api/files/rename', { old_path, new_path, ...links }),
  create_folder: (folder_path: string) => call<unknown>('POST', '/api/folders/create', { folder_path }),
  delete_folder: (folder_path: string) => call<unknown>('POST', '/api/folders/delete', { folder_path }),
  folders: (path: string | undefined, hidden: boolean) =>
    call<FolderListing>('GET', `/api/desktop/folders?${path ? q(path) : ''}${hidden ? '&hidden=1' : ''}`),
  set_vault: (vault_dir: string) => call<{ vault_dir: string }>('POST', '/api/desktop/set_vault', { vault_dir }),
  graph: (tags: boolean, dangling: boolean) =>
    call<GraphData>('GET', `/api/graph/data?tags=${tags ? 1 : 0}&dangling=${dangling ? 1 : 0}`),
  ai_config: () => call<{ config: AiConfig }>('GET', '/api/ai/config').then((r) => r.config),
  save_ai_config: (config: Partial<AiConfig>) => call<{ message: string }>('POST', '/api/ai/config', config),
  // The assistant's answers carry the code of a failure their text reports.
  summarize: (content: string, filename: string) =>
    call<{ result: SummaryResult }>('POST', '/api/ai/summarize', { content, filename }).then(
      (r): WithCode<{ result: SummaryResult }> => ({ result: r.result, code: code_of(r) }),
    ),
  polish: (content: string, action: string) =>
    call<{ result: string; polished_text: string }>('POST', '/api/ai/polish', { content, action }).then(
      (r): WithCode<{ result: string; polished_text: string }> => ({ ...r, code: code_of(r) }),
    ),
  chat: (body: ChatBody) =>
    call<ChatReply>('POST', '/api/ai/chat_rag', body).then((r): WithCode<ChatReply> => ({ ...r, code: code_of(r) })),
  chat_stream,
  // One short request to the AI service with these settings (absent ones: the saved settings).
  ai_test: (config: Partial<AiConfig>) => call<AiTest>('POST', '/api/ai/test', config),
  execute_actions: (actions: FileAction[], keep_previous = false) =>
    call<{ results: { action: string; path: string; status: string }[]; previous?: ActionPrevious[] }>(
      'POST',
      '/api/ai/execute_actions',
      keep_previous ? { actions, keep_previous } : { actions },
    ),
  // Endpoints of the vault index; older servers answer 404 no_such_endpoint (see ApiError.missing_endpoint).
  stat: (path: string) => call<FileStat>('GET', `/api/files/stat?${q(path)}`),
  links: (path: string) => call<NoteLinks>('GET', `/api/files/links?${q(path)}`),
  index_status: () =>
    call<{ state: 'idle' | 'building' | 'ready'; done: number; total: number }>('GET', '/api/files/index_status'),
  tags: () => call<{ tags: { name: string; count: number }[] }>('GET', '/api/files/tags'),
  meta: (path: string) => call<NoteMeta>('GET', `/api/files/meta?${q(path)}`),
  aliases: () => call<{ aliases: { alias: string; path: string }[] }>('GET', '/api/files/aliases'),
  // A link's target as written in the note at `from`; markdown: a Markdown link's destination.
  resolve: (from: string, target: string, markdown = false) =>
    call<ResolvedLink>(
      'GET',
      `/api/files/resolve?from=${encodeURIComponent(from)}&target=${encodeURIComponent(target)}` +
        (markdown ? '&form=markdown' : ''),
    ),
  graph_vault: () => call<VaultGraph>('GET', '/api/graph/vault'),
  // One page of the matches; `total` counts them all (servers before pages leave it out).
  // Words mode is asked without `mode`, as servers before meaning search understand it.
  search: (query: string, limit = 50, offset = 0, sort: SearchSort = 'relevance', mode: SearchMode = 'words') =>
    call<{ results: SearchResult[]; total?: number }>(
      'GET',
      `/api/files/search?q=${encodeURIComponent(query)}&limit=${limit}` +
        (offset ? `&offset=${offset}` : '') +
        (sort === 'relevance' ? '' : `&sort=${sort}`) +
        (mode === 'words' ? '' : `&mode=${mode}`),
    ),
  // Retrieval by meaning; older servers answer 404 no_such_endpoint.
  ai_retrieval: () => call<RetrievalSettings>('GET', '/api/ai/retrieval'),
  // Saves the members given; answers the settings as saved.
  save_ai_retrieval: (change: Partial<RetrievalSettings>) =>
    call<RetrievalSettings>('POST', '/api/ai/retrieval', change),
  embedding_status: () => call<EmbeddingStatus>('GET', '/api/ai/embedding_status'),
  embedding_pause: (paused: boolean) => call<EmbeddingStatus>('POST', '/api/ai/embedding_pause', { paused }),
  // The notes nearest the one at `path` by meaning, best first, without those it links.
  related: (path: string) => call<{ notes: RelatedNote[] }>('GET', `/api/ai/related?${q(path)}`),
  changes: (since: string, signal?: AbortSignal) =>
    call<ChangeBatch>('GET', `/api/files/changes?since=${encodeURIComponent(since)}`, undefined, signal),
  // allow_http: the person accepted plain http:// to an address outside the local network.
  // crypt: the encryption passwords (absent: unchanged; passphrase '': encryption off).
  sync_login: (
    server_url: string,
    username: string,
    token: string,
    allow_http = false,
    crypt?: { crypt_password: string; crypt_password2?: string },
  ) =>
    call<{ message: string; user: { username: string } }>('POST', '/api/sync/login', {
      server_url,
      username,
      token,
      ...(allow_http ? { allow_http } : {}),
      ...(crypt ?? {}),
    }),
  sync_status: () => call<SyncStatus>('GET', '/api/sync/status'),
  // An empty change only reads the schedule.
  sync_schedule: (change: Partial<SyncSchedule>) => call<SyncSchedule>('POST', '/api/sync/schedule', change),
  sync_test: (body: { server_url: string; username: string; token?: string; allow_http?: boolean }) =>
    call<SyncTest>('POST', '/api/sync/test', body),
  // Asks the running sync to stop; cancelled is false when none ran.
  sync_cancel: () => call<{ cancelled: boolean }>('POST', '/api/sync/cancel', {}),
  // Starts a run in the background; sync_status follows it.
  sync_run: (options: SyncRunOptions) => call<{ started: boolean }>('POST', '/api/sync/run', options),
  // What a run would do now; nothing changes.
  sync_plan: () => call<SyncPlan>('POST', '/api/sync/plan', {}),
  sync_log: () => call<{ runs: SyncLogRun[] }>('GET', '/api/sync/log'),
  sync_trash: () => call<{ items: TrashItem[] }>('GET', '/api/sync/trash'),
  sync_restore: (trash_path: string) => call<{ path: string }>('POST', '/api/sync/trash/restore', { trash_path }),
  quit: () => call<unknown>('POST', '/api/desktop/quit', {}),
  history_list: (path: string) => call<{ versions: HistoryVersion[] }>('GET', `/api/history/list?${q(path)}`),
  history_url: (id: string) => `/api/history/get?id=${encodeURIComponent(id)}`,
  history_restore: (id: string, as_path?: string) =>
    call<{ path: string; id: string }>('POST', '/api/history/restore', as_path ? { id, as_path } : { id }),
  history_restore_folder: (folder: string, time: number) =>
    call<{ path: string; files: string[] }>('POST', '/api/history/restore', { folder, time }),
  history_deleted: () => call<{ files: DeletedFile[]; folders: DeletedFolder[] }>('GET', '/api/history/deleted'),
  history_settings: () => call<HistorySettings>('GET', '/api/history/settings'),
  notices: () => call<{ notices: Notice[] }>('GET', '/api/desktop/notices'),
};

// A version's bytes as text; a damaged or missing version fails like any call.
export async function history_text(id: string): Promise<string> {
  let res: Response;
  try {
    res = await fetch(api.history_url(id), { cache: 'no-store' });
  } catch {
    throw new ApiError(t('no_answer'), 0);
  }
  if (!res.ok) await parse(res);
  return res.text();
}

// The whole vault as one ZIP archive, with the file name the server gives it. `on_bytes` hears
// how much of the archive has arrived, against its Content-Length (null when not given).
export async function export_zip_archive(
  on_bytes?: (received: number, total: number | null) => void,
): Promise<{ blob: Blob; name: string }> {
  let res: Response;
  try {
    res = await fetch('/api/files/export_zip', { cache: 'no-store' });
  } catch {
    throw new ApiError(t('no_answer'), 0);
  }
  // Failures come as the JSON error envelope, the archive as application/zip.
  if (!res.ok || (res.headers.get('Content-Type') ?? '').includes('json')) {
    await parse(res);
    throw new ApiError(`HTTP ${res.status}`, res.status);
  }
  const disposition = res.headers.get('Content-Disposition') ?? '';
  const name = /filename="?([^";]+)"?/.exec(disposition)?.[1] ?? 'notes.zip';
  const length = Number(res.headers.get('Content-Length'));
  const total = Number.isFinite(length) && length > 0 ? length : null;
  if (!res.body) return { blob: await res.blob(), name };
  const parts: BlobPart[] = [];
  let received = 0;
  on_bytes?.(0, total);
  try {
    const reader = res.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      received += value.length;
      on_bytes?.(received, total);
    }
  } catch {
    throw new ApiError(t('no_answer'), 0);
  }
  // A connection cut short is a failure, not a smaller archive.
  if (total !== null && received !== total) throw new ApiError(t('no_answer'), 0);
  return { blob: new Blob(parts, { type: res.headers.get('Content-Type') ?? 'application/zip' }), name };
}

// Upload through XHR, the one browser API that reports upload progress.
export function upload(path: string, data_b64: string, on_progress: (fraction: number) => void): Promise<void> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/files/upload');
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable) on_progress(e.loaded / e.total);
    };
    xhr.onerror = () => reject(new ApiError(t('no_answer'), 0));
    xhr.onload = async () => {
      try {
        const code = xhr.getResponseHeader(CODE_HEADER);
        const headers = code === null ? undefined : { [CODE_HEADER]: code };
        await parse(new Response(xhr.responseText || null, { status: xhr.status || 500, headers }));
        resolve();
      } catch (e) {
        reject(e);
      }
    };
    xhr.send(JSON.stringify({ path, data: data_b64 }));
  });
}

// The text to show for any failure: a server error in the interface's language, else its message.
export function failure_text(e: unknown): string {
  if (e instanceof ApiError) return error_text(e.code, e.message, current_lang());
  if (e instanceof Error) return e.message;
  return String(e);
}

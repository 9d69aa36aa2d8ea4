// Shared state of the page and the events that announce its changes.
import { api, failure_text, type FileEntry, type FolderEntry, type GraphData, type Me } from './api';
import { optional } from './features';
import { base_name, extension_of, stem_of } from '../lib/file_kinds';

type Listener = () => void;

// What changed: the signed-in summary, the file list, the graph, the open document, the theme,
// files on disk (the change feed), an export starting or ending, the retrieval settings saved.
export type BusEvent = 'me' | 'files' | 'graph' | 'doc' | 'theme' | 'changes' | 'export' | 'retrieval';

class Bus {
  private map = new Map<BusEvent, Set<Listener>>();
  on(event: BusEvent, fn: Listener): void {
    if (!this.map.has(event)) this.map.set(event, new Set());
    this.map.get(event)!.add(fn);
  }
  emit(event: BusEvent): void {
    for (const fn of this.map.get(event) ?? []) {
      try {
        fn();
      } catch (e) {
        console.error(e);
      }
    }
  }
}

export const bus = new Bus();

interface State {
  me: Me | null;
  files: FileEntry[];
  folders: FolderEntry[];
  usage_bytes: number;
  quota_bytes: number;
  vault_dir: string;
  list_error: string | null;
  // Names the listing leaves out (a backslash, not UTF-8): no path could name them.
  left_out: number;
  files_loaded: boolean;
  graph: GraphData | null;
  graph_error: string | null;
}

// Written only here; the rest of the page reads it.
const shared: State = {
  me: null,
  files: [],
  folders: [],
  usage_bytes: 0,
  quota_bytes: 0,
  vault_dir: '',
  list_error: null,
  left_out: 0,
  files_loaded: false,
  graph: null,
  graph_error: null,
};
export const state: Readonly<State> = shared;

export async function load_me(): Promise<void> {
  try {
    shared.me = await api.me();
    shared.vault_dir = shared.me.vault_dir;
  } catch {
    shared.me = null;
  }
  bus.emit('me');
}

export async function load_files(): Promise<void> {
  try {
    const list = await api.list();
    shared.files = list.files;
    shared.folders = list.folders;
    shared.usage_bytes = list.usage_bytes;
    shared.quota_bytes = list.quota_bytes;
    shared.vault_dir = list.vault_dir || shared.vault_dir;
    shared.list_error = null;
    shared.left_out = (await optional('left_out', api.left_out).catch(() => null))?.left_out ?? 0;
  } catch (e) {
    shared.list_error = failure_text(e);
  }
  shared.files_loaded = true;
  name_map = null;
  bus.emit('files');
}

let graph_timer: number | undefined;
let graph_seq = 0;
let graph_stale = true;

// The whole graph is large (megabytes at 10,000 notes): it is fetched only for the views that
// draw it or need it, and again only after files were created, moved or deleted, never per save.
export function load_graph(delay = 0): void {
  window.clearTimeout(graph_timer);
  graph_stale = false;
  graph_timer = window.setTimeout(async () => {
    const seq = ++graph_seq;
    try {
      const g = await api.graph(true, true);
      if (seq !== graph_seq) return;
      shared.graph = g;
      shared.graph_error = null;
    } catch (e) {
      if (seq !== graph_seq) return;
      shared.graph_error = failure_text(e);
      graph_stale = true;
    }
    bus.emit('graph');
  }, delay);
}

// Fetches the graph when there is none yet or the files changed since.
export function ensure_graph(): void {
  if (graph_stale) load_graph();
}

export function graph_is_fresh(): boolean {
  return !graph_stale && shared.graph !== null;
}

// Files were created, moved or deleted: the next view that needs the graph fetches it again.
export function mark_graph_stale(): void {
  graph_stale = true;
}

export async function refresh_all(): Promise<void> {
  mark_graph_stale();
  await Promise.all([load_files(), load_me()]);
}

export function file_exists(path: string): boolean {
  return shared.files.some((f) => f.path === path);
}

export function folder_exists(path: string): boolean {
  return shared.folders.some((f) => f.path === path);
}

// Wiki-link targets resolve like the server's graph: by file name, by relative path,
// by name without extension; then target + ".md"; then the first key starting "target.".
let name_map: Map<string, string> | null = null;

export function resolve_link(target: string): string | null {
  if (!name_map) {
    name_map = new Map();
    for (const f of shared.files) {
      const name = base_name(f.path);
      for (const key of [name, f.path, extension_of(name) ? stem_of(name) : name]) {
        name_map.set(key, f.path); // a later file wins the key but not its place
      }
    }
  }
  const direct = name_map.get(target) ?? name_map.get(`${target}.md`);
  if (direct) return direct;
  const prefix = `${target}.`;
  for (const [key, path] of name_map) if (key.startsWith(prefix)) return path;
  return null;
}

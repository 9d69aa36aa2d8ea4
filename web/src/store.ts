// Shared state of the page and the events that announce its changes.
import { api, type FileEntry, type FolderEntry, type GraphData, type Me } from './api';
import { base_name, extension_of, stem_of } from './file_kinds';

type Listener = () => void;

class Bus {
  private map = new Map<string, Set<Listener>>();
  on(event: string, fn: Listener): void {
    if (!this.map.has(event)) this.map.set(event, new Set());
    this.map.get(event)!.add(fn);
  }
  emit(event: string): void {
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

export const state = {
  me: null as Me | null,
  files: [] as FileEntry[],
  folders: [] as FolderEntry[],
  usage_bytes: 0,
  quota_bytes: 0,
  vault_dir: '',
  list_error: null as string | null,
  files_loaded: false,
  graph: null as GraphData | null,
  graph_error: null as string | null,
};

export async function load_me(): Promise<void> {
  try {
    state.me = await api.me();
    state.vault_dir = state.me.vault_dir;
  } catch {
    state.me = null;
  }
  bus.emit('me');
}

export async function load_files(): Promise<void> {
  try {
    const list = await api.list();
    state.files = list.files;
    state.folders = list.folders;
    state.usage_bytes = list.usage_bytes;
    state.quota_bytes = list.quota_bytes;
    state.vault_dir = list.vault_dir || state.vault_dir;
    state.list_error = null;
  } catch (e) {
    state.list_error = e instanceof Error ? e.message : String(e);
  }
  state.files_loaded = true;
  name_map = null;
  bus.emit('files');
}

let graph_timer: number | undefined;
let graph_seq = 0;

// The graph answers backlinks and tags; it is refetched after changes, coalesced.
export function load_graph(delay = 0): void {
  window.clearTimeout(graph_timer);
  graph_timer = window.setTimeout(async () => {
    const seq = ++graph_seq;
    try {
      const g = await api.graph(true, true);
      if (seq !== graph_seq) return;
      state.graph = g;
      state.graph_error = null;
    } catch (e) {
      if (seq !== graph_seq) return;
      state.graph_error = e instanceof Error ? e.message : String(e);
    }
    bus.emit('graph');
  }, delay);
}

export async function refresh_all(): Promise<void> {
  await Promise.all([load_files(), load_me()]);
  load_graph();
}

export function file_exists(path: string): boolean {
  return state.files.some((f) => f.path === path);
}

export function folder_exists(path: string): boolean {
  return state.folders.some((f) => f.path === path);
}

// Wiki-link targets resolve like the server's graph: by file name, by relative path,
// by name without extension; then target + ".md"; then the first key starting "target.".
let name_map: Map<string, string> | null = null;

export function resolve_link(target: string): string | null {
  if (!name_map) {
    name_map = new Map();
    for (const f of state.files) {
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

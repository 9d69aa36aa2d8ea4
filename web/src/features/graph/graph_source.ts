// The full graph's data, made off the page's thread: the vault's compact graph is fetched and
// parsed, turned into nodes and links, filtered, and packed for the drawing. Runs in the layout
// worker (or on the page where there are no workers); no DOM.
import type { GraphData, GraphNode, GraphLink } from '../../core/api';
import { filter_graph, graph_folders, graph_tags, type GraphFilter } from './graph_filter';
import { KIND_DANGLING, KIND_DOC, KIND_NOTE, KIND_TAG, type Packed } from './graph_scene';

// Above this many nodes the drawing keeps to small dots; up to the other, nodes are larger.
const BIG_GRAPH = 1500;
const SMALL_GRAPH = 150;
// The answer of GET /api/graph/vault: names, and flat index pairs into them.
export interface VaultGraph {
  files: string[];
  tags: string[];
  unresolved: string[];
  links: number[]; // note, file
  tag_links: number[]; // note, tag
  unresolved_links: number[]; // note, unresolved name
}

// What the graph shows beyond the filter: tag nodes and unresolved link targets.
export interface GraphRequest {
  tags: boolean;
  unresolved: boolean;
  filter: GraphFilter;
  selected: string | null; // node id to mark (the open note)
}

// What the page learns of a prepared graph: its nodes in the drawing's order, as parallel
// arrays, and the filters' choices over the whole vault.
export interface GraphInfo {
  ids: string[];
  names: string[];
  paths: string[];
  kinds: Uint8Array;
  folders: string[];
  tag_names: string[];
  stats: { files: number; links: number; tags: number };
  total: number; // nodes before filtering
  selected: number;
  // Where the time went, for the performance script: the request, and the preparation after it.
  fetch_ms: number;
  prepare_ms: number;
}

const DOC_TYPES = new Set(['pdf', 'docx', 'pptx']);
const base = (p: string) => p.slice(p.lastIndexOf('/') + 1);
const ext = (p: string) => {
  const name = base(p);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

// Reads a parsed answer, refusing one that is not the vault graph's shape.
export function read_vault_graph(v: unknown): VaultGraph {
  const o = v as Partial<VaultGraph> | null;
  const strings = (a: unknown) => Array.isArray(a) && a.every((x) => typeof x === 'string');
  const numbers = (a: unknown) => Array.isArray(a) && a.length % 2 === 0;
  if (!o || !strings(o.files) || !strings(o.tags) || !strings(o.unresolved)) throw new Error('bad graph answer');
  if (!numbers(o.links) || !numbers(o.tag_links) || !numbers(o.unresolved_links)) throw new Error('bad graph answer');
  return o as VaultGraph;
}

// The vault graph as nodes and links. A file's node is `file_<path>`, a tag's `tag:<name>`, an
// unresolved target's `dangling:<name>`; pairs naming no entry are dropped. A node's size grows
// with its links.
export function vault_to_graph(v: VaultGraph, tags: boolean, unresolved: boolean): GraphData {
  const degree = new Uint32Array(v.files.length);
  const file_tags: string[][] = v.files.map(() => []);
  const links: GraphLink[] = [];
  const fid = (i: number) => `file_${v.files[i]}`;
  const ok = (i: number, n: number) => Number.isInteger(i) && i >= 0 && i < n;
  for (let k = 0; k < v.links.length; k += 2) {
    const a = v.links[k];
    const b = v.links[k + 1];
    if (!ok(a, v.files.length) || !ok(b, v.files.length)) continue;
    degree[a]++;
    degree[b]++;
    links.push({ source: fid(a), target: fid(b), type: 'wikilink' });
  }
  const tag_count = new Uint32Array(v.tags.length);
  for (let k = 0; k < v.tag_links.length; k += 2) {
    const a = v.tag_links[k];
    const b = v.tag_links[k + 1];
    if (!ok(a, v.files.length) || !ok(b, v.tags.length)) continue;
    file_tags[a].push(v.tags[b]);
    tag_count[b]++;
    if (tags) links.push({ source: fid(a), target: `tag:${v.tags[b]}`, type: 'tag' });
  }
  const unresolved_count = new Uint32Array(v.unresolved.length);
  for (let k = 0; k < v.unresolved_links.length; k += 2) {
    const a = v.unresolved_links[k];
    const b = v.unresolved_links[k + 1];
    if (!ok(a, v.files.length) || !ok(b, v.unresolved.length)) continue;
    unresolved_count[b]++;
    if (unresolved) links.push({ source: fid(a), target: `dangling:${v.unresolved[b]}`, type: 'dangling' });
  }
  const nodes: GraphNode[] = v.files.map((path, i) => ({
    id: fid(i),
    name: base(path),
    path,
    type: ext(path),
    file_type: ext(path),
    val: Math.min(5 + degree[i], 25),
    group: DOC_TYPES.has(ext(path)) ? 2 : 1,
    tags: file_tags[i],
    is_file: true,
  }));
  if (tags)
    v.tags.forEach((name, i) =>
      nodes.push({
        id: `tag:${name}`,
        name,
        path: '',
        type: 'tag',
        file_type: 'tag',
        val: Math.min(3 + tag_count[i], 20),
        group: 3,
        is_tag: true,
        count: tag_count[i],
      }),
    );
  if (unresolved)
    v.unresolved.forEach((name, i) =>
      nodes.push({
        id: `dangling:${name}`,
        name,
        path: '',
        type: 'dangling',
        file_type: 'dangling',
        val: 5,
        group: 3,
        is_dangling: true,
        count: unresolved_count[i],
      }),
    );
  const note_links = links.reduce((n, l) => n + (l.type === 'wikilink' ? 1 : 0), 0);
  return {
    nodes,
    links,
    stats: {
      files: v.files.length,
      nodes: nodes.length,
      links: note_links,
      tags: v.tags.length,
      dangling: v.unresolved.length,
    },
  };
}

const EDGE_KIND: Record<string, number> = { wikilink: 0, tag: 1, dangling: 2 };

// Numbers the nodes (first of each id), drops links to unknown nodes, loops and repeats.
export function pack_graph(data: GraphData): { nodes: GraphNode[]; packed: Packed } {
  const index = new Map<string, number>();
  const nodes: GraphNode[] = [];
  for (const n of data.nodes) {
    if (index.has(n.id)) continue;
    index.set(n.id, nodes.length);
    nodes.push(n);
  }
  const big = nodes.length > BIG_GRAPH;
  const small = nodes.length <= SMALL_GRAPH;
  const folders = new Map<string, number>();
  const kinds = new Uint8Array(nodes.length);
  const sizes = new Float32Array(nodes.length);
  const groups = new Int32Array(nodes.length);
  const labels = nodes.map((n, i) => {
    kinds[i] = n.is_tag ? KIND_TAG : n.is_dangling ? KIND_DANGLING : n.group === 2 ? KIND_DOC : KIND_NOTE;
    const root = Math.sqrt(Math.max(1, n.val ?? 5));
    sizes[i] = big ? 1.2 + root * 0.35 : small ? 3.5 + root * 0.9 : 2.2 + root * 0.6;
    if (n.is_file) {
      const slash = n.path.indexOf('/');
      const top = slash < 0 ? '' : n.path.slice(0, slash);
      if (!folders.has(top)) folders.set(top, folders.size);
      groups[i] = folders.get(top)!;
    } else groups[i] = -1;
    return n.is_tag ? `#${n.name}` : n.name.length > 40 ? `${n.name.slice(0, 39)}…` : n.name;
  });
  const pairs = new Set<number>();
  const edges: number[] = [];
  const edge_kinds: number[] = [];
  for (const l of data.links) {
    const a = index.get(l.source);
    const b = index.get(l.target);
    if (a === undefined || b === undefined || a === b) continue;
    const key = Math.min(a, b) * nodes.length + Math.max(a, b);
    if (pairs.has(key)) continue;
    pairs.add(key);
    edges.push(a, b);
    edge_kinds.push(EDGE_KIND[l.type] ?? 0);
  }
  return {
    nodes,
    packed: {
      labels,
      kinds,
      sizes,
      groups,
      edges: Uint32Array.from(edges),
      edge_kinds: Uint8Array.from(edge_kinds),
    },
  };
}

// Everything between the vault's answer and the drawing: nodes and links, the filter, packing.
export function prepare_graph(v: VaultGraph, req: GraphRequest, fetch_ms = 0): { packed: Packed; info: GraphInfo } {
  const start = performance.now();
  const all = vault_to_graph(v, req.tags, req.unresolved);
  const folders = graph_folders(all);
  const tag_names = graph_tags(all);
  const filter = {
    ...req.filter,
    folder: folders.includes(req.filter.folder) ? req.filter.folder : '',
    tag: tag_names.includes(req.filter.tag) ? req.filter.tag : '',
  };
  const { nodes, packed } = pack_graph(filter_graph(all, filter));
  const kinds = packed.kinds.slice();
  return {
    packed,
    info: {
      ids: nodes.map((n) => n.id),
      names: nodes.map((n) => n.name),
      paths: nodes.map((n) => n.path),
      kinds,
      folders,
      tag_names,
      stats: { files: all.stats.files, links: all.stats.links, tags: all.stats.tags },
      total: all.nodes.length,
      selected: req.selected === null ? -1 : nodes.findIndex((n) => n.id === req.selected),
      fetch_ms,
      prepare_ms: performance.now() - start,
    },
  };
}

// Fetches the vault's graph (from a worker or the page) and parses it.
export async function fetch_vault_graph(url: string): Promise<VaultGraph> {
  const res = await fetch(url, { cache: 'no-store' });
  const body: unknown = await res.json().catch(() => null);
  if (!res.ok || (body as { success?: boolean } | null)?.success === false) {
    const b = body as { error?: string; message?: string } | null;
    throw new GraphLoadError(
      b?.message || b?.error || `HTTP ${res.status}`,
      res.status,
      res.headers.get('X-Notedesk-Error'),
    );
  }
  return read_vault_graph(body);
}

// A failed graph request, as the page's API client would report it.
export class GraphLoadError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | null,
  ) {
    super(message);
  }
}

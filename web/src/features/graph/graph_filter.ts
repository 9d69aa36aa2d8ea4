// Which part of the vault's graph the full view shows: a folder, a tag, the neighbourhood of
// one note, with or without nodes that have no links.
import type { GraphData, GraphNode } from '../../core/api';

export interface GraphFilter {
  folder: string; // '' for the whole vault
  tag: string; // '' for every tag
  depth: number; // 0 for the whole graph, else hops around `focus`
  focus: string | null; // node id of the open note
  orphans: boolean; // show nodes without links
}

// The nodes and links that pass `f`, in the order of `data`.
export function filter_graph(data: GraphData, f: GraphFilter): GraphData {
  const prefix = f.folder ? `${f.folder}/` : '';
  const by_id = new Map(data.nodes.map((n) => [n.id, n]));
  const links = data.links.filter((l) => by_id.has(l.source) && by_id.has(l.target));
  // Files restricted by folder and tag; tag and unresolved nodes follow the files they join.
  const file_ok = (n: GraphNode) =>
    (!prefix || n.path.startsWith(prefix)) && (!f.tag || (n.tags ?? []).includes(f.tag));
  let keep = new Set<string>();
  for (const n of data.nodes) if (n.is_file && file_ok(n)) keep.add(n.id);
  if (f.tag) keep.add(`tag:${f.tag}`);
  const joined = new Set<string>();
  for (const l of links) {
    if (keep.has(l.source) && !by_id.get(l.target)!.is_file) joined.add(l.target);
  }
  for (const id of joined) {
    // With a tag chosen, other tags would only crowd the picture.
    if (!f.tag || !id.startsWith('tag:')) keep.add(id);
  }
  if (!prefix && !f.tag) for (const n of data.nodes) if (!n.is_file && !keep.has(n.id)) keep.add(n.id);

  if (f.depth > 0 && f.focus && keep.has(f.focus)) {
    const adj = new Map<string, string[]>();
    const add = (a: string, b: string) => {
      if (!adj.has(a)) adj.set(a, []);
      adj.get(a)!.push(b);
    };
    for (const l of links) {
      if (keep.has(l.source) && keep.has(l.target)) {
        add(l.source, l.target);
        add(l.target, l.source);
      }
    }
    const near = new Set([f.focus]);
    let ring = [f.focus];
    for (let d = 0; d < f.depth && ring.length; d++) {
      const next: string[] = [];
      for (const id of ring) {
        for (const o of adj.get(id) ?? []) {
          if (!near.has(o)) {
            near.add(o);
            next.push(o);
          }
        }
      }
      ring = next;
    }
    keep = near;
  }

  const kept_links = links.filter((l) => keep.has(l.source) && keep.has(l.target));
  if (!f.orphans) {
    const linked = new Set<string>();
    for (const l of kept_links) {
      linked.add(l.source);
      linked.add(l.target);
    }
    if (f.focus) linked.add(f.focus);
    keep = new Set([...keep].filter((id) => linked.has(id)));
  }
  return { nodes: data.nodes.filter((n) => keep.has(n.id)), links: kept_links, stats: data.stats };
}

// Folders that hold files, every level, sorted.
export function graph_folders(data: GraphData): string[] {
  const out = new Set<string>();
  for (const n of data.nodes) {
    if (!n.is_file) continue;
    const parts = n.path.split('/');
    // Dot-folders are the app's and tools' own (trash, settings): not a place to look at.
    for (let i = 1; i < parts.length && !parts[i - 1].startsWith('.'); i++) out.add(parts.slice(0, i).join('/'));
  }
  return [...out].sort();
}

// Tags by how many notes carry them, most first.
export function graph_tags(data: GraphData): string[] {
  const count = new Map<string, number>();
  for (const n of data.nodes)
    for (const tag of n.is_file ? (n.tags ?? []) : []) count.set(tag, (count.get(tag) ?? 0) + 1);
  return [...count.keys()].sort((a, b) => count.get(b)! - count.get(a)! || a.localeCompare(b));
}

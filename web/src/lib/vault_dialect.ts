// The vault dialect as the page needs it without the server: where a note's front matter stands,
// what a link's target names (file, heading, block), the part of a note a link points at, and the
// text "link it" writes. The server's index applies the same rules to every note.

// The YAML block between a first line "---" and the next "---" or "..." line.
export interface FrontMatterBlock {
  yaml: string; // the lines between the two fences
  end: number; // offset just past the closing fence's line end
  lines: number; // lines the block takes, fences included
}

const FENCE_OPEN = /^---[ \t]*\r?$/;
const FENCE_CLOSE = /^(?:---|\.\.\.)[ \t]*\r?$/;

// The front matter at the start of `text`, or null when the note has none (or never closes it).
export function front_matter_of(text: string): FrontMatterBlock | null {
  let nl = text.indexOf('\n');
  if (nl < 0 || !FENCE_OPEN.test(text.slice(0, nl))) return null;
  const body_start = nl + 1;
  let at = body_start;
  let lines = 1;
  while (at <= text.length) {
    nl = text.indexOf('\n', at);
    const stop = nl < 0 ? text.length : nl;
    lines++;
    if (FENCE_CLOSE.test(text.slice(at, stop))) {
      const yaml = at > body_start ? text.slice(body_start, at - 1) : '';
      return { yaml, end: nl < 0 ? text.length : nl + 1, lines };
    }
    if (nl < 0) break;
    at = nl + 1;
  }
  return null;
}

// `text` with its front matter turned into empty lines: the body renders alone while every
// line keeps its number (headings and task boxes point at their source line).
export function blank_front_matter(text: string): string {
  const fm = front_matter_of(text);
  return fm
    ? '\n'.repeat(fm.lines - (fm.end === text.length && !text.endsWith('\n') ? 1 : 0)) + text.slice(fm.end)
    : text;
}

// `text` with `yaml` as its front matter: replaced, added at the top, or removed when `yaml` is
// empty. The result of the block's own edits, so the body is never touched.
export function with_front_matter(text: string, yaml: string): string {
  const fm = front_matter_of(text);
  const body = fm ? text.slice(fm.end) : text;
  const trimmed = yaml.replace(/\n+$/, '');
  return trimmed ? `---\n${trimmed}\n---\n${body}` : body;
}

// A link's target as written ("Note#Heading", "Note#^id", "#Heading"): its file part and what
// follows "#", split into a heading (the last of "A#B") or a block id.
export interface LinkTarget {
  file: string;
  heading: string | null;
  block: string | null;
}

export function split_target(written: string): LinkTarget {
  const hash = written.indexOf('#');
  const file = (hash < 0 ? written : written.slice(0, hash)).trim();
  const sub = hash < 0 ? '' : written.slice(hash + 1).trim();
  if (sub.startsWith('^')) return { file, heading: null, block: sub.slice(1).trim() || null };
  const last = sub.split('#').pop()!.trim();
  return { file, heading: last || null, block: null };
}

const BLOCK_MARK = /[ \t]\^([A-Za-z0-9-]+)[ \t]*\r?$|^\^([A-Za-z0-9-]+)[ \t]*\r?$/;
const LIST_ITEM = /^\s*(?:[-*+]|\d+[.)])\s/;

// The block a "^id" marks, without its marker: a list item alone, else the paragraph (a marker
// on a line of its own marks the block above it). Null when no line carries the id.
export function block_of(text: string, id: string): string | null {
  const lines = text.split('\n');
  let in_fence = false;
  for (let i = 0; i < lines.length; i++) {
    if (/^\s*(```|~~~)/.test(lines[i])) in_fence = !in_fence;
    if (in_fence) continue;
    const m = BLOCK_MARK.exec(lines[i]);
    if (!m || (m[1] ?? m[2]) !== id) continue;
    const alone = m[2] !== undefined;
    let last = alone ? i - 1 : i;
    while (alone && last >= 0 && !lines[last].trim()) last--;
    if (last < 0) return null;
    let first = last;
    if (!LIST_ITEM.test(lines[last]))
      while (first > 0 && lines[first - 1].trim() && !LIST_ITEM.test(lines[first])) first--;
    const part = lines.slice(first, last + 1);
    if (!alone) part[part.length - 1] = part[part.length - 1].slice(0, m.index);
    return part.join('\n');
  }
  return null;
}

// The line "link it" makes of `line` for a mention at [from, to) (UTF-16 columns, as the server
// lists them): the mention becomes "[[target]]", or "[[target|as written]]" when written
// otherwise. Null when the line no longer holds the title there.
export function linked_line(line: string, from: number, to: number, target: string): string | null {
  const found = line.slice(from, to);
  if (to > line.length || from >= to || found.toLowerCase() !== target.toLowerCase()) return null;
  const link = found === target ? `[[${target}]]` : `[[${target}|${found}]]`;
  return line.slice(0, from) + link + line.slice(to);
}

// The tags as a tree by "/" ("a/b" below "a"), each node with the notes counted on its own name
// and the full name a click filters by. Siblings sort by name without case.
export interface TagNode {
  name: string; // the last part
  path: string; // the whole tag
  count: number; // notes with exactly this tag (0: only named by its children)
  children: TagNode[];
}

export function tag_tree(tags: { name: string; count: number }[]): TagNode[] {
  const root: TagNode = { name: '', path: '', count: 0, children: [] };
  for (const tag of tags) {
    let node = root;
    const parts = tag.name.split('/').filter(Boolean);
    parts.forEach((part, i) => {
      const path = parts.slice(0, i + 1).join('/');
      let next = node.children.find((c) => c.path.toLowerCase() === path.toLowerCase());
      if (!next) {
        next = { name: part, path, count: 0, children: [] };
        node.children.push(next);
      }
      node = next;
    });
    if (node !== root) node.count += tag.count;
  }
  const sort = (list: TagNode[]) => {
    list.sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
    for (const n of list) sort(n.children);
  };
  sort(root.children);
  return root.children;
}

// What "[[" completion offers for files: the name a link writes, and the folder shown beside it
// where several files share that name (a shared name then links by its path). Aliases follow,
// each with the note it stands for.
export interface LinkName {
  label: string; // shown and matched
  insert: string; // written into the link
  detail: string; // the folder, or the note an alias names
}

export function link_names(paths: string[], aliases: { alias: string; path: string }[]): LinkName[] {
  const name_of = (p: string) => {
    const base = p.slice(p.lastIndexOf('/') + 1);
    return /\.md$/i.test(base) ? base.slice(0, -3) : base;
  };
  const count = new Map<string, number>();
  for (const p of paths) count.set(name_of(p).toLowerCase(), (count.get(name_of(p).toLowerCase()) ?? 0) + 1);
  const shared = (p: string) => (count.get(name_of(p).toLowerCase()) ?? 0) > 1;
  // A shared name links by its path ("/" first at the top: a bare name would take the nearest).
  const insert = (p: string) => {
    if (!shared(p)) return name_of(p);
    const full = /\.md$/i.test(p) ? p.slice(0, -3) : p;
    return full.includes('/') ? full : `/${full}`;
  };
  const folder = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '/');
  const out: LinkName[] = paths.map((p) => ({
    label: name_of(p),
    insert: insert(p),
    detail: shared(p) ? folder(p) : '',
  }));
  for (const a of aliases)
    out.push({ label: a.alias, insert: `${insert(a.path)}|${a.alias}`, detail: `→ ${a.path.replace(/\.md$/i, '')}` });
  return out;
}

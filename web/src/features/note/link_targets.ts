// Where the preview's links lead, by the server's one resolver: each link of a rendered note is
// asked once (until files change) and marked with the file it opens, or as unresolved. A click
// opens that file and scrolls to the heading or block the link names.
import { api, type ResolvedLink } from '../../core/api';
import { optional } from '../../core/features';
import { bus, state } from '../../core/store';
import { link_names, type LinkName } from '../../lib/vault_dialect';
import { hooks } from '../../core/hooks';

// Answers by note and target; null: the server has no resolver (the page's own map decides).
const answers = new Map<string, Promise<ResolvedLink | null>>();
bus.on('files', () => answers.clear());
bus.on('changes', () => answers.clear());

// What the target `target` (as written in [[...]], or a Markdown destination) names from `from`.
export function resolve_target(from: string, target: string, markdown = false): Promise<ResolvedLink | null> {
  const key = `${markdown ? 'm' : 'w'}\n${from}\n${target}`;
  let p = answers.get(key);
  if (!p) {
    p = optional('resolve', () => api.resolve(from, target, markdown)).catch(() => null);
    answers.set(key, p);
  }
  return p;
}

// The target a rendered wiki-link was written with ("Note#Part", "#^id").
function written_target(a: HTMLElement): string {
  const sub = a.dataset.block ? `#^${a.dataset.block}` : a.dataset.heading ? `#${a.dataset.heading}` : '';
  return (a.dataset.target ?? '') + sub;
}

// Marks the wiki-links below `root`, written in the note `from`, by where the server resolves
// them: data-path and the "missing" class; embed slots get the file to show. Links inside
// embedded notes are marked when their embed is filled.
export async function mark_links(root: HTMLElement, from: string): Promise<void> {
  const links = [...root.querySelectorAll<HTMLElement>('a.wikilink')].filter(
    (a) => a.closest('.embed-body') === root.closest('.embed-body'),
  );
  await Promise.all(
    links.map(async (a) => {
      const r = await resolve_target(from, written_target(a));
      if (!r) return;
      if (r.path) a.dataset.path = r.path;
      else delete a.dataset.path;
      a.classList.toggle('missing', !r.path);
      const slot = a.parentElement?.classList.contains('note-embed') ? a.parentElement : null;
      if (slot && r.path && /\.(md|txt)$/i.test(r.path)) slot.dataset.embed = r.path;
      else if (slot && !r.path) slot.replaceWith(a);
    }),
  );
}

// Scrolls the open note to the line (from 1) of a heading or block, in the editor and preview.
export function reveal_target_line(preview: HTMLElement, line: number): void {
  const zero = line - 1;
  hooks.reveal_line(zero);
  // Paragraphs and list items carry their first line too: the last one starting at or before it.
  let best: HTMLElement | null = null;
  for (const el of preview.querySelectorAll<HTMLElement>('[data-line]')) {
    if (el.closest('.note-embed') || el.classList.contains('task-box')) continue;
    const at = Number(el.dataset.line);
    if (at <= zero && (!best || at >= Number(best.dataset.line))) best = el;
  }
  if (best && !/^H[1-6]$/.test(best.tagName)) best.scrollIntoView({ block: 'start' });
}

// Follows a clicked link of the preview (`preview`, showing the note `note`) where the server's
// resolver names a file: opens it and scrolls to the heading or block. False when the server
// has no resolver or the link names no file (the caller then offers to create it).
export async function follow_resolved(a: HTMLElement, note: string, preview: HTMLElement): Promise<boolean> {
  const from = a.closest<HTMLElement>('.note-embed')?.dataset.embed ?? note;
  const markdown = a.classList.contains('internal') && a.dataset.href !== undefined;
  if (!markdown && !a.classList.contains('wikilink')) return false;
  const r = await resolve_target(from, markdown ? a.dataset.href! : written_target(a), markdown);
  if (!r?.path) return false;
  await hooks.open_file(r.path);
  if (r.line && hooks.current_path() === r.path) reveal_target_line(preview, r.line);
  return true;
}

// Aliases of every note, asked again after files change; [] when the server has none.
let aliases: Promise<{ alias: string; path: string }[]> | null = null;
bus.on('files', () => (aliases = null));
bus.on('changes', () => (aliases = null));
export function vault_aliases(): Promise<{ alias: string; path: string }[]> {
  aliases ??= optional('aliases', () => api.aliases())
    .then((r) => r?.aliases ?? [])
    .catch(() => []);
  return aliases;
}

// What "[[" offers: every file by its link name (folders where shared) and every alias.
export async function completion_names(): Promise<LinkName[]> {
  return link_names(
    state.files.map((f) => f.path),
    await vault_aliases(),
  );
}

// The headings and block ids of the note `target` names from the open note (empty: itself).
export async function note_parts(target: string): Promise<{ headings: string[]; blocks: string[] }> {
  const from = hooks.current_path();
  const none = { headings: [], blocks: [] };
  if (!from) return none;
  const path = target ? (await resolve_target(from, target))?.path : from;
  if (!path) return none;
  const meta = await optional('meta', () => api.meta(path)).catch(() => null);
  return meta ? { headings: meta.headings.map((x) => x.text), blocks: meta.blocks.map((b) => b.id) } : none;
}

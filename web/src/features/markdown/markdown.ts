// Markdown to safe HTML. Every rendered text goes through DOMPurify: notes, synced files
// and AI replies are untrusted and must never run script in the app's origin.
import MarkdownIt from 'markdown-it';
import footnote from 'markdown-it-footnote';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import DOMPurify from 'dompurify';
import { api } from '../../core/api';
import { IS_WS, TAG_BODY } from '../../lib/note_syntax';
import { kind_of, parent_of } from '../../lib/file_kinds';
import { split_target } from '../../lib/vault_dialect';
import { math_plugin, new_math_slots, fill_math, type MathSlots } from './markdown_math';

export interface RenderEnv {
  note_path?: string;
  resolve?: (target: string) => string | null;
  // Load remote images and media (off unless the user asked for this note).
  remote?: boolean;
  // Filled while rendering: the formulas waiting for their slots.
  math?: MathSlots;
}

function wikilink_rule(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  let pos = state.pos;
  const embed = src.charCodeAt(pos) === 0x21; // "!"
  if (embed) pos++;
  if (src.charCodeAt(pos) !== 0x5b || src.charCodeAt(pos + 1) !== 0x5b) return false;
  const end = src.indexOf(']]', pos + 2);
  if (end < 0) return false;
  const inner = src.slice(pos + 2, end);
  if (inner.includes('\n')) return false;
  const bar = inner.indexOf('|');
  const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
  if (!target) return false;
  if (!silent) {
    const token = state.push('wikilink', 'a', 0);
    token.meta = { target, label: bar < 0 ? target : inner.slice(bar + 1).trim() || target, embed };
  }
  state.pos = end + 2;
  return true;
}

function tag_rule(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const pos = state.pos;
  if (src.charCodeAt(pos) !== 0x23) return false;
  if (pos > 0 && !IS_WS.test(src[pos - 1])) return false;
  const m = TAG_BODY.exec(src.slice(pos + 1));
  if (!m) return false;
  if (!silent) {
    const token = state.push('hashtag', 'a', 0);
    token.content = m[0];
  }
  state.pos = pos + 1 + m[0].length;
  return true;
}

// Resolves a relative reference ("img/a.png", "../b.md") against the note's folder.
export function resolve_relative(note_path: string, ref: string): string | null {
  let decoded = ref;
  try {
    decoded = decodeURI(ref);
  } catch {
    /* keep as written */
  }
  const parts = decoded.startsWith('/') ? [] : parent_of(note_path).split('/').filter(Boolean);
  for (const seg of decoded.split(/[\\/]/)) {
    if (!seg || seg === '.') continue;
    if (seg === '..') {
      if (!parts.length) return null;
      parts.pop();
    } else parts.push(seg);
  }
  return parts.join('/') || null;
}

const EXTERNAL = /^[a-z][a-z0-9+.-]*:/i;

const md = new MarkdownIt({ html: true, linkify: true, typographer: false, breaks: false });
md.inline.ruler.before('link', 'wikilink', wikilink_rule);
md.inline.ruler.before('link', 'hashtag', tag_rule);
md.use(footnote);
md.use(math_plugin);

// Callouts: a quote whose first line is "[!type] title" gets the type's look and a title line.
// "[!type]-" starts folded and "[!type]+" unfolded; either folds by a click on the title, which
// stands in a paragraph of its own (.callout-head) so that folding hides all the rest.
const CALLOUT = /^\[!([A-Za-z][\w-]*)\]([+-]?)[ \t]*/;
md.core.ruler.after('inline', 'callout', (state) => {
  const tokens = state.tokens;
  for (let i = 0; i + 2 < tokens.length; i++) {
    if (tokens[i].type !== 'blockquote_open' || tokens[i + 1].type !== 'paragraph_open') continue;
    const inline = tokens[i + 2];
    const first = inline.children?.[0];
    const m = first && first.type === 'text' ? CALLOUT.exec(first.content) : null;
    if (!m || !first || !inline.children) continue;
    const kind = m[1].toLowerCase();
    tokens[i].attrJoin('class', `callout callout-${kind}`);
    tokens[i].attrSet('data-callout', kind);
    if (m[2]) tokens[i].attrSet('data-fold', m[2] === '-' ? 'closed' : 'open');
    first.content = first.content.slice(m[0].length);
    // The title is the rest of the first line, or the type's name.
    let stop = inline.children.findIndex((c) => c.type === 'softbreak' || c.type === 'hardbreak');
    if (stop < 0) stop = inline.children.length;
    const open = new state.Token('strong_open', 'strong', 1);
    const close = new state.Token('strong_close', 'strong', -1);
    open.attrSet('class', 'callout-title');
    const title = inline.children.slice(0, stop);
    if (!title.some((c) => c.content)) {
      const text = new state.Token('text', '', 0);
      text.content = kind.charAt(0).toUpperCase() + kind.slice(1);
      title.push(text);
    }
    const rest = inline.children.slice(stop + 1);
    inline.children.splice(0, inline.children.length, open, ...title, close);
    tokens[i + 1].attrJoin('class', 'callout-head');
    if (m[2]) {
      open.attrSet('role', 'button');
      open.attrSet('tabindex', '0');
      open.attrSet('aria-expanded', String(m[2] === '+'));
    }
    if (!rest.length) continue;
    // The lines after the title: a paragraph of their own.
    const body = new state.Token('inline', '', 0);
    body.children = rest;
    body.content = '';
    body.map = inline.map;
    const p_close = new state.Token('paragraph_close', 'p', -1);
    const p_open = new state.Token('paragraph_open', 'p', 1);
    p_close.block = p_open.block = true;
    tokens.splice(i + 3, 0, p_close, p_open, body);
  }
});

// ==highlight==: a run on one line, not starting or ending with a blank.
md.inline.ruler.before('emphasis', 'highlight', (state, silent) => {
  const start = state.pos;
  const src = state.src;
  if (src.charCodeAt(start) !== 0x3d || src.charCodeAt(start + 1) !== 0x3d) return false;
  const end = src.indexOf('==', start + 2);
  if (end < 0 || end > state.posMax - 2) return false;
  const inner = src.slice(start + 2, end);
  if (!inner || inner.includes('\n') || IS_WS.test(inner[0]) || IS_WS.test(inner[inner.length - 1])) return false;
  if (!silent) {
    const max = state.posMax;
    state.push('mark_open', 'mark', 1);
    state.pos = start + 2;
    state.posMax = end;
    state.md.inline.tokenize(state);
    state.posMax = max;
    state.push('mark_close', 'mark', -1);
  }
  state.pos = end + 2;
  return true;
});

// Task lists: "- [ ] text" / "- [x] text" become a box that knows its source line, so a click
// can tick it in the note's text.
const TASK = /^\[([ xX])\][ \t]/;
md.core.ruler.after('inline', 'task_list', (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open')
      continue;
    const m = TASK.exec(inline.content);
    const first = inline.children?.[0];
    if (!m || !first || first.type !== 'text' || !TASK.test(first.content)) continue;
    first.content = first.content.slice(m[0].length);
    const box = new state.Token('task_box', 'span', 0);
    box.meta = { checked: m[1] !== ' ', line: inline.map?.[0] ?? -1 };
    inline.children!.unshift(box);
    tokens[i - 2].attrJoin('class', 'task-item');
  }
});
md.renderer.rules.task_box = (tokens, idx) => {
  const { checked, line } = tokens[idx].meta as { checked: boolean; line: number };
  return `<span class="task-box" role="checkbox" tabindex="0" aria-checked="${checked}" data-line="${line}"></span>`;
};

// A block id ("text ^id" at a paragraph's or item's end) names the block for links; it is not
// shown.
const BLOCK_ID = /(^|[ \t])\^[A-Za-z0-9-]+[ \t]*$/;
md.core.ruler.after('inline', 'block_ids', (state) => {
  for (const token of state.tokens) {
    const last = token.type === 'inline' ? token.children?.[token.children.length - 1] : undefined;
    if (last?.type === 'text' && BLOCK_ID.test(last.content))
      last.content = last.content.replace(BLOCK_ID, '$1').trimEnd();
  }
});

// Headings, paragraphs and list items carry their source line, so the outline and links to a
// heading or block can scroll the preview to them.
const LINED = new Set(['heading_open', 'paragraph_open', 'list_item_open']);
md.core.ruler.push('heading_lines', (state) => {
  for (const token of state.tokens) {
    if (LINED.has(token.type) && token.map) token.attrSet('data-line', String(token.map[0]));
  }
});

export interface NoteHeading {
  level: number;
  text: string;
  line: number;
}

// The headings of a note, as the preview renders them (fenced code and setext headings included).
export function note_headings(text: string): NoteHeading[] {
  const tokens = md.parse(text, {});
  const out: NoteHeading[] = [];
  for (let i = 0; i + 1 < tokens.length; i++) {
    const open = tokens[i];
    if (open.type !== 'heading_open' || !open.map) continue;
    const inline = tokens[i + 1];
    const words = (inline.children ?? [])
      .map((c) =>
        c.type === 'wikilink'
          ? (c.meta as { label: string }).label
          : c.type === 'hashtag'
            ? `#${c.content}`
            : c.content,
      )
      .join('')
      .trim();
    out.push({ level: Number(open.tag.slice(1)), text: words || inline.content, line: open.map[0] });
  }
  return out;
}

// Ticks or unticks the task on a line of the source; null when that line holds no task.
export function toggle_task(text: string, line: number): string | null {
  const lines = text.split('\n');
  const m = /^(\s*(?:[-*+]|\d+[.)])\s+\[)([ xX])(\])/.exec(lines[line] ?? '');
  if (!m) return null;
  lines[line] = m[1] + (m[2] === ' ' ? 'x' : ' ') + lines[line].slice(m[1].length + 1);
  return lines.join('\n');
}

md.renderer.rules.wikilink = (tokens, idx, _opts, env: RenderEnv) => {
  const meta = tokens[idx].meta as { target: string; label: string; embed: boolean };
  const { label, embed } = meta;
  // [[note#heading]], [[note#^block]]: the note resolves without them; [[#heading]] is this note.
  const hash = meta.target.indexOf('#');
  const split = split_target(meta.target);
  const target = split.file;
  const heading = hash < 0 ? '' : meta.target.slice(hash + 1).trim();
  const resolved = target ? (env.resolve?.(target) ?? null) : env.note_path || null;
  const esc = md.utils.escapeHtml;
  const heading_attr = split.block
    ? ` data-block="${esc(split.block)}"`
    : split.heading
      ? ` data-heading="${esc(heading)}"`
      : '';
  if (embed && resolved && kind_of(resolved) === 'image') {
    // "![[a.png|200]]" or "![[a.png|200x100]]" sizes the image.
    const size = /^(\d{1,4})(?:x(\d{1,4}))?$/.exec(label);
    const dims = size ? ` width="${size[1]}"${size[2] ? ` height="${size[2]}"` : ''}` : '';
    const alt = size ? target : label === meta.target ? target : label;
    // "![[a.svg#icon]]": a small picture that stands in the line, as tall as its text.
    const cls = heading.toLowerCase() === 'icon' ? 'embed embed-icon' : 'embed';
    return `<img src="${esc(api.preview_url(resolved))}" alt="${esc(alt)}" class="${cls}"${dims}>`;
  }
  if (embed && resolved && (kind_of(resolved) === 'audio' || kind_of(resolved) === 'video')) {
    return media_player(kind_of(resolved) as 'audio' | 'video', api.preview_url(resolved), target);
  }
  const link = `<a href="#" class="wikilink${resolved ? '' : ' missing'}" data-target="${esc(target)}"${resolved ? ` data-path="${esc(resolved)}"` : ''}${heading_attr}>${esc(label)}</a>`;
  // Another note's text is filled in after rendering (it must be fetched); the link stands until then.
  const kind = resolved ? kind_of(resolved) : null;
  if (embed && resolved && (kind === 'markdown' || kind === 'text')) {
    return `<span class="note-embed" data-embed="${esc(resolved)}"${heading_attr}>${link}</span>`;
  }
  // Not found here: the server's resolver may still name a note (an alias, a shared name).
  if (embed && !resolved) return `<span class="note-embed"${heading_attr}>${link}</span>`;
  return link;
};

// An audio or video file of the vault as a player.
function media_player(kind: 'audio' | 'video', src: string, title: string): string {
  const esc = md.utils.escapeHtml;
  return `<${kind} class="embed embed-${kind}" controls preload="metadata" src="${esc(src)}" title="${esc(title)}"></${kind}>`;
}

md.renderer.rules.hashtag = (tokens, idx) => {
  const tag = md.utils.escapeHtml(tokens[idx].content);
  return `<a href="#" class="tag" data-tag="${tag}">#${tag}</a>`;
};

const default_image = md.renderer.rules.image!;
md.renderer.rules.image = (tokens, idx, opts, env: RenderEnv, self) => {
  const token = tokens[idx];
  const src = token.attrGet('src') ?? '';
  if (src && !EXTERNAL.test(src) && !src.startsWith('//') && env.note_path !== undefined) {
    const rel = resolve_relative(env.note_path, src);
    if (rel) token.attrSet('src', api.preview_url(rel));
    const kind = rel ? kind_of(rel) : null;
    if (rel && (kind === 'audio' || kind === 'video')) return media_player(kind, api.preview_url(rel), rel);
  }
  return default_image(tokens, idx, opts, env, self);
};

const default_link_open =
  md.renderer.rules.link_open ?? ((tokens, idx, opts, _env, self) => self.renderToken(tokens, idx, opts));
md.renderer.rules.link_open = (tokens, idx, opts, env: RenderEnv, self) => {
  const token = tokens[idx];
  const href = token.attrGet('href') ?? '';
  if (href && !EXTERNAL.test(href) && !href.startsWith('#') && !href.startsWith('//') && env.note_path !== undefined) {
    const hash = href.indexOf('#');
    const rel = resolve_relative(env.note_path, hash < 0 ? href : href.slice(0, hash));
    if (rel) {
      token.attrSet('href', '#');
      token.attrSet('data-path', rel);
      // As written, for the server's resolver (relative, else from the vault root; "#heading").
      token.attrSet('data-href', href);
      token.attrJoin('class', 'internal');
    }
  }
  return default_link_open(tokens, idx, opts, env, self);
};

// Remote images and media load only when the user allows it for the note (they tell a
// server that the note was opened); until then their address waits in data-remote-src.
let allow_remote = false;
const REMOTE = /^(?:https?:)?\/\//i;

DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (!allow_remote) {
    for (const attr of ['src', 'poster']) {
      const value = node.getAttribute(attr);
      if (value && REMOTE.test(value.trim())) {
        node.removeAttribute(attr);
        node.setAttribute('data-remote-src', value);
        node.classList.add('remote-blocked');
      }
    }
  }
  if (node.tagName === 'A') {
    const href = node.getAttribute('href') ?? '';
    if (EXTERNAL.test(href)) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    }
  }
});

const PURIFY = {
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'base', 'meta', 'link'],
  // No inline style: a note may not paint over the app (position, z-index, huge sizes).
  FORBID_ATTR: ['srcset', 'formaction', 'action', 'ping', 'style'],
  ALLOW_DATA_ATTR: true,
  ADD_ATTR: ['target'],
};

export function sanitize(html: string): string {
  return DOMPurify.sanitize(html, PURIFY) as unknown as string;
}

export function render_markdown(text: string, env: RenderEnv = {}): string {
  allow_remote = env.remote === true;
  const slots = new_math_slots();
  try {
    return fill_math(sanitize(md.render(text, { ...env, math: slots })), slots);
  } finally {
    allow_remote = false;
  }
}

// Math in notes: "$…$" inline and "$$…$$" on a line or as a block, typeset by KaTeX.
// KaTeX's layout needs inline style, which the note's own HTML may not carry; so the parser
// leaves a slot with a per-render nonce, and the typeset formula (sanitised on its own, with a
// narrow set of style properties) goes into the slot after the note's HTML was sanitised.
import type MarkdownIt from 'markdown-it';
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs';
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs';
import katex from 'katex';
import 'katex/dist/katex.min.css';
import DOMPurify from 'dompurify';

export interface MathSlots {
  nonce: string;
  items: { tex: string; display: boolean }[];
}

const BLANK = /\s/;

// "$x$": the opening "$" is not followed by a blank, the closing one not preceded by one nor
// followed by a digit, so "costs $5 and $10" stays text. "$$…$$" inside a line is display math.
function math_inline(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x24) return false;
  const display = src.charCodeAt(start + 1) === 0x24;
  const open = display ? 2 : 1;
  let end = start + open;
  for (;;) {
    end = src.indexOf(display ? '$$' : '$', end);
    if (end < 0 || end >= state.posMax) return false;
    if (src.charCodeAt(end - 1) === 0x5c) {
      end++;
      continue;
    }
    break;
  }
  const tex = src.slice(start + open, end);
  if (!tex.trim()) return false;
  if (!display) {
    if (BLANK.test(tex[0]) || BLANK.test(tex[tex.length - 1])) return false;
    if (/\d/.test(src[end + 1] ?? '')) return false;
  }
  if (!silent) {
    const token = state.push('math', '', 0);
    token.content = tex;
    token.meta = { display };
  }
  state.pos = end + open;
  return true;
}

// A block opens with "$$" at the start of a line and ends at the next line that ends in "$$"
// (the same line for "$$ x $$"). Without a closing line it is not math.
function math_block(state: StateBlock, start_line: number, end_line: number, silent: boolean): boolean {
  let pos = state.bMarks[start_line] + state.tShift[start_line];
  let max = state.eMarks[start_line];
  if (state.sCount[start_line] - state.blkIndent >= 4) return false;
  if (state.src.slice(pos, pos + 2) !== '$$') return false;
  const first = state.src.slice(pos + 2, max).trimEnd();
  let tex: string;
  let line = start_line;
  if (first.length >= 2 && first.endsWith('$$')) {
    tex = first.slice(0, -2);
  } else {
    // "$$a$$ and more" is inline math at the start of a paragraph.
    if (first.includes('$$')) return false;
    const body = [first];
    for (;;) {
      line++;
      if (line >= end_line) return false;
      pos = state.bMarks[line] + state.tShift[line];
      max = state.eMarks[line];
      const text = state.src.slice(pos, max).trimEnd();
      if (text.endsWith('$$')) {
        body.push(text.slice(0, -2));
        break;
      }
      body.push(state.src.slice(state.bMarks[line], max));
    }
    tex = body.join('\n');
  }
  if (!tex.trim()) return false;
  if (silent) return true;
  const token = state.push('math', '', 0);
  token.block = true;
  token.content = tex;
  token.meta = { display: true };
  token.map = [start_line, line + 1];
  state.line = line + 1;
  return true;
}

export function math_plugin(md: MarkdownIt): void {
  md.inline.ruler.after('escape', 'math_inline', math_inline);
  md.block.ruler.before('fence', 'math_block', math_block, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
  md.renderer.rules.math = (tokens, idx, _opts, env: { math?: MathSlots }) => {
    const token = tokens[idx];
    const display = (token.meta as { display: boolean }).display;
    const tex = token.content;
    if (!env.math) return md.utils.escapeHtml(display ? `$$${tex}$$` : `$${tex}$`);
    const n = env.math.items.push({ tex, display }) - 1;
    const tag = token.block ? 'div' : 'span';
    return `<${tag} class="math-slot" data-math="${env.math.nonce}-${n}"></${tag}>${token.block ? '\n' : ''}`;
  };
}

export function new_math_slots(): MathSlots {
  return { nonce: Math.random().toString(36).slice(2, 10), items: [] };
}

// Style properties KaTeX's layout uses; anything else (position, z-index, …) is dropped.
const STYLE_PROPS = new Set([
  'height',
  'width',
  'min-width',
  'top',
  'bottom',
  'left',
  'right',
  'vertical-align',
  'margin-left',
  'margin-right',
  'margin-top',
  'margin-bottom',
  'padding-left',
  'padding-right',
  'border-bottom-width',
  'border-top-width',
  'border-right-width',
  'border-right-style',
  'border-style',
  'border-width',
  'border-color',
  'color',
  'background-color',
]);

function clean_style(style: string): string {
  return style
    .split(';')
    .map((d) => d.trim())
    .filter((d) => {
      const colon = d.indexOf(':');
      if (colon < 0) return false;
      const prop = d.slice(0, colon).trim().toLowerCase();
      const value = d.slice(colon + 1).toLowerCase();
      if (prop === 'position') return value.trim() === 'relative';
      return STYLE_PROPS.has(prop) && !value.includes('url(') && !value.includes('expression');
    })
    .join(';');
}

const purify = DOMPurify();
purify.addHook('uponSanitizeAttribute', (_node, data) => {
  if (data.attrName === 'style') data.attrValue = clean_style(data.attrValue);
});

const cache = new Map<string, string>();
const CACHE_SIZE = 1000;

function typeset(tex: string, display: boolean): string {
  const key = `${display ? 'D' : 'I'}${tex}`;
  let html = cache.get(key);
  if (html === undefined) {
    const raw = katex.renderToString(tex, {
      displayMode: display,
      throwOnError: false,
      trust: false,
      strict: 'ignore',
      maxSize: 50,
      maxExpand: 500,
      output: 'htmlAndMathml',
    });
    html = purify.sanitize(raw, { ALLOWED_URI_REGEXP: /^$/ }) as unknown as string;
    if (cache.size >= CACHE_SIZE) cache.delete(cache.keys().next().value!);
    cache.set(key, html);
  }
  return html;
}

// Puts the typeset formulas into the slots of sanitised HTML.
export function fill_math(html: string, slots: MathSlots): string {
  if (!slots.items.length) return html;
  const slot = new RegExp(`<(span|div) class="math-slot" data-math="${slots.nonce}-(\\d+)"></\\1>`, 'g');
  return html.replace(slot, (whole, tag: string, n: string) => {
    const item = slots.items[Number(n)];
    if (!item) return whole;
    const cls = item.display ? 'math math-display' : 'math math-inline';
    return `<${tag} class="${cls}">${typeset(item.tex, item.display)}</${tag}>`;
  });
}

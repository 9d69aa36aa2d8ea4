// Completion while writing: "[[" offers files by name (with the folder where names are shared)
// and aliases, "[[Note#" that note's headings and "[[Note#^" its blocks; "#" followed by a letter
// offers known tags.
import type { Completion, CompletionContext, CompletionResult } from '@codemirror/autocomplete';
import { TAG_BEFORE, TAG_CONTINUES } from '../../lib/note_syntax';
import type { LinkName } from '../../lib/vault_dialect';

export interface CompletionSources {
  notes: () => string[];
  tags: () => Promise<string[]>;
  // Files and aliases as links name them; without it, `notes` alone.
  link_names?: () => Promise<LinkName[]>;
  // The headings and block ids of the note a target (empty: the open note) names.
  parts?: (target: string) => Promise<{ headings: string[]; blocks: string[] }>;
}

const LINK_BEFORE = /\[\[[^[\]|#\n]*$/;
const PART_BEFORE = /\[\[([^[\]|#\n]*)#(\^?)[^[\]|#\n]*$/;

export function link_and_tag_completion(src: CompletionSources) {
  return (ctx: CompletionContext): CompletionResult | null | Promise<CompletionResult | null> => {
    // closeBrackets has usually typed the "]]" already.
    const closed = ctx.state.sliceDoc(ctx.pos, ctx.pos + 2) === ']]';
    const end = closed ? '' : ']]';
    const part = src.parts ? ctx.matchBefore(PART_BEFORE) : null;
    if (part && src.parts) {
      const m = PART_BEFORE.exec(part.text)!;
      const block = m[2] === '^';
      const from = part.from + m[0].indexOf('#') + 1 + (block ? 1 : 0);
      return src.parts(m[1].trim()).then((p) =>
        ctx.aborted
          ? null
          : {
              from,
              options: (block ? p.blocks : p.headings).map((x) => ({ label: x, type: 'text', apply: x + end })),
              validFor: /^[^[\]|#\n]*$/,
            },
      );
    }
    const link = ctx.matchBefore(LINK_BEFORE);
    if (link) {
      const from = link.from + 2;
      const plain = (): CompletionResult => ({
        from,
        options: src.notes().map((name) => ({ label: name, type: 'text', apply: name + end })),
        validFor: /^[^[\]|#\n]*$/,
      });
      if (!src.link_names) return plain();
      return src.link_names().then((names) =>
        ctx.aborted
          ? null
          : {
              from,
              options: names.map((n): Completion => ({
                label: n.label,
                detail: n.detail || undefined,
                type: n.detail.startsWith('→') ? 'variable' : 'text',
                apply: n.insert + end,
              })),
              validFor: /^[^[\]|#\n]*$/,
            },
      );
    }
    const tag = ctx.matchBefore(TAG_BEFORE);
    if (!tag) return null;
    const from = tag.from + tag.text.indexOf('#') + 1;
    return src
      .tags()
      .then((tags) =>
        ctx.aborted
          ? null
          : { from, options: tags.map((name) => ({ label: name, type: 'keyword' })), validFor: TAG_CONTINUES },
      );
  };
}

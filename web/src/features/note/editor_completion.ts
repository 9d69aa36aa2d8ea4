// Completion while writing: "[[" offers note names, "#" followed by a letter offers known tags.
import type { CompletionContext, CompletionResult } from '@codemirror/autocomplete';
import { TAG_BEFORE, TAG_CONTINUES } from '../../lib/note_syntax';

export interface CompletionSources {
  notes: () => string[];
  tags: () => Promise<string[]>;
}

const LINK_BEFORE = /\[\[[^[\]|#\n]*$/;

export function link_and_tag_completion(src: CompletionSources) {
  // Links answer at once; tags may wait for the server.
  return (ctx: CompletionContext): CompletionResult | null | Promise<CompletionResult | null> => {
    const link = ctx.matchBefore(LINK_BEFORE);
    if (link) {
      // closeBrackets has usually typed the "]]" already.
      const closed = ctx.state.sliceDoc(ctx.pos, ctx.pos + 2) === ']]';
      return {
        from: link.from + 2,
        options: src.notes().map((name) => ({ label: name, type: 'text', apply: closed ? name : `${name}]]` })),
        validFor: /^[^[\]|#\n]*$/,
      };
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

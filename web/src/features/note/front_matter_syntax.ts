// The editor's reading of a note's front matter: the YAML between "---" lines at the very start
// is one block, its fences and keys marked, instead of a rule and an underlined heading.
import { tags } from '@lezer/highlight';
import type { markdown } from '@codemirror/lang-markdown';

type MarkdownExtension = NonNullable<NonNullable<Parameters<typeof markdown>[0]>['extensions']>;

const OPEN = /^---[ \t]*$/;
const CLOSE = /^(?:---|\.\.\.)[ \t]*$/;
const KEY = /^[^\s#:-][^:]*(?=:(?:\s|$))/;

export const front_matter_syntax: MarkdownExtension = {
  defineNodes: [
    { name: 'FrontMatter', block: true },
    { name: 'FrontMatterMark', style: tags.processingInstruction },
    { name: 'FrontMatterKey', style: tags.propertyName },
  ],
  parseBlock: [
    {
      name: 'FrontMatter',
      // "---" on the first line would otherwise be a horizontal rule.
      before: 'HorizontalRule',
      parse(cx, line) {
        if (cx.lineStart !== 0 || !OPEN.test(line.text)) return false;
        const parts = [cx.elt('FrontMatterMark', 0, line.text.length)];
        let end = line.text.length;
        // Like an open code fence, front matter without its closing line runs to the end.
        while (cx.nextLine()) {
          const from = cx.lineStart;
          end = from + line.text.length;
          if (CLOSE.test(line.text)) {
            parts.push(cx.elt('FrontMatterMark', from, end));
            cx.nextLine();
            break;
          }
          const key = KEY.exec(line.text);
          if (key) parts.push(cx.elt('FrontMatterKey', from, from + key[0].trimEnd().length));
        }
        cx.addElement(cx.elt('FrontMatter', 0, end, parts));
        return true;
      },
    },
  ],
};

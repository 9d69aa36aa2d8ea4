// The Markdown editor: CodeMirror 6 with the app's own theme.
import {
  EditorView,
  keymap,
  placeholder,
  drawSelection,
  highlightActiveLine,
  lineNumbers,
  highlightActiveLineGutter,
  dropCursor,
  rectangularSelection,
} from '@codemirror/view';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { front_matter_syntax } from './front_matter_syntax';
import { syntaxHighlighting, HighlightStyle, indentOnInput, bracketMatching } from '@codemirror/language';
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { closeBrackets, closeBracketsKeymap, autocompletion, completionKeymap } from '@codemirror/autocomplete';
import { link_and_tag_completion, type CompletionSources } from './editor_completion';
import { current_lang } from '../../core/i18n';
import { settings, on_settings_change } from '../../core/settings';
import { tags } from '@lezer/highlight';

const highlight = HighlightStyle.define([
  { tag: tags.heading1, fontSize: '1.45em', fontWeight: '700' },
  { tag: tags.heading2, fontSize: '1.25em', fontWeight: '700' },
  { tag: tags.heading3, fontSize: '1.1em', fontWeight: '650' },
  { tag: [tags.heading4, tags.heading5, tags.heading6], fontWeight: '650' },
  { tag: tags.strong, fontWeight: '700' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: [tags.link, tags.url], color: 'var(--accent)' },
  { tag: tags.monospace, fontFamily: 'var(--font-mono)', color: 'var(--code-fg)' },
  { tag: tags.quote, color: 'var(--fg-muted)', fontStyle: 'italic' },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator], color: 'var(--fg-faint)' },
  { tag: tags.list, color: 'var(--accent)' },
  { tag: [tags.keyword, tags.atom, tags.bool], color: 'var(--syn-keyword)' },
  { tag: [tags.string, tags.special(tags.string)], color: 'var(--syn-string)' },
  { tag: [tags.number], color: 'var(--syn-number)' },
  { tag: [tags.comment], color: 'var(--fg-faint)', fontStyle: 'italic' },
  { tag: [tags.propertyName, tags.attributeName], color: 'var(--syn-prop)' },
]);

const theme = EditorView.theme({
  '&': { height: '100%', fontSize: 'var(--editor-font-size)', backgroundColor: 'transparent', color: 'var(--fg)' },
  '.cm-scroller': { fontFamily: 'var(--font-text)', lineHeight: '1.75', padding: '0' },
  '.cm-content': {
    padding: '28px 0 40vh',
    maxWidth: 'var(--line-width, 820px)',
    margin: '0 auto',
    caretColor: 'var(--accent)',
  },
  '.cm-line': { padding: '0 36px' },
  '.cm-gutters': { backgroundColor: 'transparent', border: 'none', color: 'var(--fg-faint)' },
  '.cm-activeLine': { backgroundColor: 'var(--active-line)' },
  '.cm-activeLineGutter': { backgroundColor: 'transparent', color: 'var(--fg-muted)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-cursor': { borderLeftColor: 'var(--accent)', borderLeftWidth: '2px' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
    backgroundColor: 'var(--selection) !important',
  },
  '.cm-panels': { backgroundColor: 'var(--bg-elev)', color: 'var(--fg)', borderColor: 'var(--border)' },
  '.cm-panels input, .cm-panels button': { fontFamily: 'inherit' },
  '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--border)' },
  '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--border)' },
  // The find-and-replace panel in the app's own controls.
  '.cm-panel.cm-search': {
    padding: '8px 40px 8px 14px',
    fontSize: '13px',
    display: 'flex',
    flexWrap: 'wrap',
    alignItems: 'center',
    gap: '6px',
  },
  '.cm-panel.cm-search br': { flexBasis: '100%', height: 0 },
  '.cm-panel.cm-search label': { display: 'inline-flex', alignItems: 'center', gap: '4px', color: 'var(--fg-muted)' },
  '.cm-panel.cm-search [name=close]': {
    position: 'absolute',
    top: '8px',
    right: '10px',
    fontSize: '18px',
    color: 'var(--fg-muted)',
    background: 'none',
    border: 'none',
    cursor: 'pointer',
  },
  '.cm-textfield': {
    height: '28px',
    padding: '0 8px',
    border: '1px solid var(--border)',
    borderRadius: '6px',
    background: 'var(--bg)',
    color: 'var(--fg)',
    fontSize: '13px',
    outline: 'none',
  },
  '.cm-textfield:focus': { borderColor: 'var(--accent)' },
  '.cm-button': {
    height: '28px',
    padding: '0 10px',
    border: '1px solid var(--border)',
    borderRadius: '6px',
    backgroundImage: 'none',
    background: 'var(--bg-soft)',
    color: 'var(--fg)',
    fontSize: '12.5px',
    cursor: 'pointer',
  },
  '.cm-button:hover': { borderColor: 'var(--accent)' },
  // The completion list of links and tags.
  '.cm-tooltip': {
    border: '1px solid var(--border)',
    borderRadius: '8px',
    backgroundColor: 'var(--bg-elev)',
    color: 'var(--fg)',
    boxShadow: '0 8px 24px rgba(0, 0, 0, 0.16)',
  },
  '.cm-tooltip.cm-tooltip-autocomplete > ul': {
    fontFamily: 'var(--font-ui)',
    fontSize: '13px',
    maxHeight: '16em',
    padding: '4px',
  },
  '.cm-tooltip.cm-tooltip-autocomplete > ul > li': { padding: '4px 10px', borderRadius: '5px' },
  '.cm-tooltip.cm-tooltip-autocomplete > ul > li[aria-selected]': {
    backgroundColor: 'var(--accent)',
    color: '#fff',
  },
  '.cm-completionMatchedText': { textDecoration: 'none', fontWeight: '650' },
  '.cm-completionDetail': { marginLeft: '8px', fontStyle: 'normal', opacity: '0.7' },
  '.cm-completionInfo': { padding: '6px 10px', fontSize: '12.5px' },
  '.cm-searchMatch': { backgroundColor: 'var(--search-match)' },
  '.cm-placeholder': { color: 'var(--fg-faint)' },
});

// The find bar's words in Chinese; English is the editor's own.
const FIND_BAR_ZH: Record<string, string> = {
  Find: '查找',
  Replace: '替换',
  next: '下一个',
  previous: '上一个',
  all: '全部',
  'match case': '区分大小写',
  regexp: '正则',
  'by word': '整词',
  replace: '替换',
  'replace all': '全部替换',
  close: '关闭',
  'current match': '当前匹配',
  'replaced match on line $': '已替换第 $ 行的匹配',
  'replaced $ matches': '已替换 $ 处',
  'on line': '在第',
  'Go to line': '跳到行',
  go: '跳转',
  'Replace all': '全部替换',
  // The completion list's words, read by screen readers.
  Completions: '补全建议',
  'Control character': '控制字符',
  'Selection deleted': '选区已删除',
  'Folded lines': '已折叠的行',
  'Unfolded lines': '已展开的行',
};

export interface EditorHooks {
  // The new length, and the text itself only when asked (a large note is costly to join).
  on_change: (length: number, text: () => string) => void;
  on_save: () => void;
  on_cursor: (line: number, col: number) => void;
  on_scroll: (fraction: number) => void;
}

export class NoteEditor {
  readonly view: EditorView;
  private base: Extension[];
  private hooks: EditorHooks;
  // Line numbers and spell check follow the settings, also while a note is open.
  private options = new Compartment();
  private markdown_mode = true;

  constructor(
    parent: HTMLElement,
    hooks: EditorHooks,
    placeholder_text: string,
    completion: CompletionSources,
    extra: Extension[] = [],
  ) {
    this.hooks = hooks;
    this.base = [
      ...extra,
      history(),
      drawSelection(),
      dropCursor(),
      rectangularSelection(),
      indentOnInput(),
      bracketMatching(),
      closeBrackets(),
      autocompletion({ override: [link_and_tag_completion(completion)], icons: false }),
      highlightActiveLine(),
      highlightSelectionMatches(),
      EditorView.lineWrapping,
      syntaxHighlighting(highlight),
      theme,
      placeholder(placeholder_text),
      keymap.of([
        {
          key: 'Mod-s',
          preventDefault: true,
          run: () => {
            hooks.on_save();
            return true;
          },
        },
        ...closeBracketsKeymap,
        ...completionKeymap,
        ...defaultKeymap,
        ...searchKeymap,
        ...historyKeymap,
        indentWithTab,
      ]),
      EditorView.updateListener.of((u) => {
        if (u.docChanged) hooks.on_change(u.state.doc.length, () => u.state.doc.toString());
        if (u.selectionSet || u.docChanged) {
          const head = u.state.selection.main.head;
          const line = u.state.doc.lineAt(head);
          hooks.on_cursor(line.number, head - line.from + 1);
        }
      }),
      EditorView.domEventHandlers({
        scroll: (_e, view) => {
          const s = view.scrollDOM;
          const max = s.scrollHeight - s.clientHeight;
          hooks.on_scroll(max > 0 ? s.scrollTop / max : 0);
        },
      }),
    ];
    this.view = new EditorView({ parent, state: this.make_state('', true) });
    on_settings_change(() => this.view.dispatch({ effects: this.options.reconfigure(this.option_extensions()) }));
  }

  private option_extensions(): Extension[] {
    const s = settings();
    return [
      // Plain text files always show line numbers.
      s.line_numbers && this.markdown_mode ? [lineNumbers(), highlightActiveLineGutter()] : [],
      EditorView.contentAttributes.of({ spellcheck: s.spell_check ? 'true' : 'false' }),
    ];
  }

  private make_state(text: string, markdown_mode: boolean, read_only = false): EditorState {
    const mode = markdown_mode
      ? markdown({ base: markdownLanguage, extensions: front_matter_syntax })
      : [lineNumbers(), highlightActiveLineGutter()];
    const phrases = current_lang() === 'zh' ? EditorState.phrases.of(FIND_BAR_ZH) : [];
    this.markdown_mode = markdown_mode;
    return EditorState.create({
      doc: text,
      extensions: [
        this.base,
        mode,
        phrases,
        this.options.of(this.option_extensions()),
        EditorState.readOnly.of(read_only),
      ],
    });
  }

  // Loads a file's text: a fresh state, so undo never reaches into another file.
  set_text(text: string, markdown_mode: boolean, read_only = false): void {
    this.view.setState(this.make_state(text, markdown_mode, read_only));
    this.view.scrollDOM.scrollTop = 0;
    this.hooks.on_cursor(1, 1);
  }

  text(): string {
    return this.view.state.doc.toString();
  }

  selection(): { from: number; to: number; text: string } {
    const { from, to } = this.view.state.selection.main;
    return { from, to, text: this.view.state.sliceDoc(from, to) };
  }

  replace(from: number, to: number, insert: string): void {
    this.view.dispatch({ changes: { from, to, insert }, selection: { anchor: from, head: from + insert.length } });
    this.view.focus();
  }

  scroll_to_fraction(fraction: number): void {
    const s = this.view.scrollDOM;
    s.scrollTop = fraction * (s.scrollHeight - s.clientHeight);
  }

  // Selects a range and scrolls it to the middle of the view.
  reveal(from: number, to: number): void {
    this.view.dispatch({
      selection: { anchor: from, head: to },
      effects: EditorView.scrollIntoView(from, { y: 'center' }),
    });
    this.view.focus();
  }

  // Puts the cursor at a line's start (0-based line) and scrolls that line to the top.
  reveal_line(line: number): void {
    const doc = this.view.state.doc;
    const at = doc.line(Math.min(Math.max(line + 1, 1), doc.lines)).from;
    this.view.dispatch({
      selection: { anchor: at },
      effects: EditorView.scrollIntoView(at, { y: 'start', yMargin: 24 }),
    });
    this.view.focus();
  }

  // Puts the cursor at an offset (clamped to the text) and keeps it in sight.
  place_cursor(offset: number): void {
    const at = Math.min(Math.max(offset, 0), this.view.state.doc.length);
    this.view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    this.view.focus();
  }

  focus(): void {
    this.view.focus();
  }
}

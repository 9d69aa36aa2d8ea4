// What rendered Markdown gets after it is in the page: code coloured by its language and Mermaid
// diagrams drawn (their libraries load on first use only), and callouts that fold by their title.
import DOMPurify from 'dompurify';

type Highlighter = typeof import('highlight.js').default;
type Mermaid = typeof import('mermaid').default;

let highlighter: Promise<Highlighter> | null = null;
let mermaid: Promise<Mermaid> | null = null;

function load_highlighter(): Promise<Highlighter> {
  highlighter ??= import('highlight.js/lib/common').then((m) => m.default);
  return highlighter;
}

function load_mermaid(): Promise<Mermaid> {
  mermaid ??= import('mermaid').then((m) => {
    m.default.initialize({
      startOnLoad: false,
      // Labels as SVG text, which the sanitizer keeps (HTML labels need foreignObject), and no
      // script or click handlers from a diagram.
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      // A note may not bring its own styles into the page through a diagram's settings.
      secure: ['secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'themeCSS', 'fontFamily', 'htmlLabels'],
      theme: document.documentElement.dataset.theme === 'dark' ? 'dark' : 'default',
    });
    return m.default;
  });
  return mermaid;
}

// Mermaid's SVG through the sanitizer: SVG and its own <style> stay, script and handlers go.
const SVG_PURIFY = {
  USE_PROFILES: { svg: true, svgFilters: true },
  ADD_TAGS: ['style'],
  FORBID_TAGS: ['foreignObject', 'script'],
};

let diagram_seq = 0;

async function draw_diagrams(blocks: HTMLElement[]): Promise<void> {
  const lib = await load_mermaid();
  for (const code of blocks) {
    const pre = code.parentElement;
    if (!pre) continue;
    const source = code.textContent ?? '';
    const box = document.createElement('div');
    box.className = 'mermaid-diagram';
    try {
      const { svg } = await lib.render(`nd-mermaid-${++diagram_seq}`, source);
      box.innerHTML = DOMPurify.sanitize(svg, SVG_PURIFY) as unknown as string;
      pre.replaceWith(box);
    } catch (e) {
      // The source stays, with why it did not draw.
      pre.classList.add('mermaid-failed');
      pre.dataset.error = e instanceof Error ? e.message : String(e);
      pre.title = pre.dataset.error;
    }
  }
}

async function highlight_code(blocks: HTMLElement[]): Promise<void> {
  const lib = await load_highlighter();
  for (const code of blocks) {
    const language = /(?:^|\s)language-([\w+#.-]+)/.exec(code.className)?.[1];
    if (!language || !lib.getLanguage(language) || code.dataset.highlighted) continue;
    const html = lib.highlight(code.textContent ?? '', { language, ignoreIllegals: true }).value;
    code.innerHTML = DOMPurify.sanitize(html) as unknown as string;
    code.classList.add('hljs');
    code.dataset.highlighted = 'yes';
  }
}

// Colours the code blocks and draws the diagrams below `root`; resolves when both are done.
// Nothing loads for a note without either.
export async function enhance_rendered(root: HTMLElement): Promise<void> {
  const code = [...root.querySelectorAll<HTMLElement>('pre > code[class*="language-"]')];
  const diagrams = code.filter((c) => c.classList.contains('language-mermaid'));
  const others = code.filter((c) => !c.classList.contains('language-mermaid'));
  await Promise.all([
    others.length ? highlight_code(others).catch(() => undefined) : null,
    diagrams.length ? draw_diagrams(diagrams).catch(() => undefined) : null,
  ]);
}

// Folds and unfolds callouts under `root` by a click on (or Enter/Space at) their title.
export function install_callout_folding(root: HTMLElement): void {
  const fold = (e: Event) => {
    const title = (e.target as HTMLElement).closest<HTMLElement>('.callout[data-fold] > .callout-head .callout-title');
    if (!title) return;
    if (e instanceof KeyboardEvent && e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    const callout = title.closest<HTMLElement>('.callout')!;
    const open = callout.dataset.fold !== 'open';
    callout.dataset.fold = open ? 'open' : 'closed';
    title.setAttribute('aria-expanded', String(open));
  };
  root.addEventListener('click', fold);
  root.addEventListener('keydown', fold);
}

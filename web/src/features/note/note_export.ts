// One note out of the app: a self-contained HTML file (its styles, pictures and maths fonts
// inside it) and printing, which shows the rendered note alone on the page.
import { h } from '../../ui/dom';
import { toast } from '../../ui/toast';
import { t } from '../../core/i18n';
import { resolve_link } from '../../core/store';
import { base_name, stem_of } from '../../lib/file_kinds';
import { blank_front_matter } from '../../lib/vault_dialect';
import { render_markdown, enhance_rendered } from '../markdown';
import { fill_embeds } from './note_embeds';

// The note rendered as the preview shows it, embeds filled, code coloured and diagrams drawn. The
// front matter is the app's properties block, not part of the document, so it is left out.
async function rendered(path: string, text: string, attach: HTMLElement): Promise<HTMLElement> {
  const article = h('article.markdown-body');
  article.innerHTML = render_markdown(blank_front_matter(text), { note_path: path, resolve: resolve_link });
  attach.append(article);
  await fill_embeds(article, [path], { resolve: resolve_link });
  await enhance_rendered(article);
  return article;
}

function data_url(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(blob);
  });
}

// A same-origin file as a data: address; null when it cannot be read.
async function inline_url(url: string): Promise<string | null> {
  try {
    const res = await fetch(url);
    return res.ok ? await data_url(await res.blob()) : null;
  } catch {
    return null;
  }
}

// The page's style rules as text; the maths fonts inlined when the note shows maths (their
// woff2 files only, which every current browser reads).
async function style_text(with_fonts: boolean): Promise<string> {
  const out: string[] = [];
  for (const sheet of Array.from(document.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue; // another origin's sheet
    }
    for (const rule of Array.from(rules)) {
      if (!(rule instanceof CSSFontFaceRule)) {
        out.push(rule.cssText);
        continue;
      }
      if (!with_fonts) continue;
      const woff2 = /url\("?([^")]+\.woff2)"?\)/.exec(rule.cssText)?.[1];
      const inlined = woff2 ? await inline_url(new URL(woff2, sheet.href ?? location.href).href) : null;
      if (inlined) out.push(rule.cssText.replace(/src:[^;]+;/, `src: url("${inlined}") format("woff2");`));
    }
  }
  return out.join('\n');
}

// The open note as a standalone HTML document.
export async function note_html(path: string, text: string): Promise<string> {
  const holder = h('div.export-holder', { 'aria-hidden': 'true' });
  document.body.append(holder);
  try {
    const article = await rendered(path, text, holder);
    for (const img of Array.from(article.querySelectorAll('img'))) {
      const src = img.getAttribute('src');
      if (!src || src.startsWith('data:')) continue;
      const inlined = new URL(src, location.href).origin === location.origin ? await inline_url(src) : null;
      if (inlined) img.setAttribute('src', inlined);
    }
    // Links into the vault mean nothing outside the app.
    article.querySelectorAll('a[href="#"]').forEach((a) => a.removeAttribute('href'));
    const css = await style_text(!!article.querySelector('.katex'));
    const title = stem_of(base_name(path));
    const esc = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    return [
      '<!doctype html>',
      `<html lang="${document.documentElement.lang}" data-theme="light">`,
      '<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">',
      `<title>${esc(title)}</title>`,
      `<style>${css.replace(/<\/style/gi, '<\\/style')}</style></head>`,
      `<body class="exported-note">${article.outerHTML}</body></html>`,
    ].join('\n');
  } finally {
    holder.remove();
  }
}

// Downloads the note as "<name>.html".
export async function export_note_html(path: string, text: string): Promise<void> {
  let html: string;
  try {
    html = await note_html(path, text);
  } catch (e) {
    toast(String(e), 'error');
    return;
  }
  const url = URL.createObjectURL(new Blob([html], { type: 'text/html;charset=utf-8' }));
  const a = h('a', { href: url, download: `${stem_of(base_name(path))}.html` });
  document.body.append(a);
  a.click();
  a.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
  toast(t('exported_html', { name: `${stem_of(base_name(path))}.html` }), 'success');
}

// Prints the rendered note alone: the print stylesheet hides the app and shows this copy.
export async function print_note(path: string, text: string): Promise<void> {
  document.getElementById('print-root')?.remove();
  const root = h('div#print-root');
  document.body.append(root);
  await rendered(path, text, root);
  window.addEventListener('afterprint', () => root.remove(), { once: true });
  window.print();
}

// The open note's rendered preview: rendering, its pace while typing, and remote images, which
// load only when the user asks, per note for this session.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { resolve_link } from '../../core/store';
import { render_markdown, enhance_rendered, install_callout_folding } from '../markdown';
import { fill_embeds } from './note_embeds';
import { mark_links } from './link_targets';
import { blank_front_matter } from '../../lib/vault_dialect';
import type { PropertiesBlock } from './properties_block';
import { split_chunks } from './preview_chunks';

// Above this many characters the preview renders in pieces, each when it comes near the view,
// and while typing only the pieces whose text changed render again.
const LARGE_NOTE = 150_000;
const CHUNK_CHARS = 16_000;
// A piece not yet rendered holds the room its lines will roughly take.
const LINE_PX = 28;

interface Piece {
  text: string;
  line: number;
  el: HTMLElement;
  rendered: boolean;
}

// What is previewed: the open note's path and text; null when no note is open.
export type PreviewSource = () => { path: string; text: string } | null;

export class PreviewRenderer {
  private ms = 0;
  private timer: number | undefined;
  // Notes whose remote images the user chose to load.
  private readonly remote_allowed = new Set<string>();
  // The pieces of a long note as shown, and what they were rendered for.
  private pieces: Piece[] = [];
  private pieces_of = '';
  private readonly observer: IntersectionObserver;

  constructor(
    private readonly el: HTMLElement,
    private readonly source: PreviewSource,
    private readonly properties?: PropertiesBlock,
  ) {
    install_callout_folding(el);
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          const piece = this.pieces.find((p) => p.el === e.target);
          if (piece) this.render_piece(piece);
        }
      },
      { rootMargin: '1500px 0px' },
    );
  }

  // Renders now, then fills embedded notes.
  render(): void {
    const note = this.source();
    if (!note) return;
    const start = performance.now();
    const remote = this.remote_allowed.has(note.path);
    // The front matter shows as the properties block, never as body text.
    this.properties?.show(note.path, note.text);
    const body = blank_front_matter(note.text);
    if (body.length > LARGE_NOTE) {
      this.render_pieces(note.path, body, remote);
      this.ms = performance.now() - start;
      return;
    }
    this.drop_pieces();
    this.el.innerHTML = render_markdown(body, { note_path: note.path, resolve: resolve_link, remote });
    this.ms = performance.now() - start;
    // Links are marked by the server's resolver first: embeds show the file it names.
    // Embedded notes may bring remote images of their own: the offer to load them waits for them.
    const el = this.el;
    void mark_links(el, note.path)
      .then(() =>
        this.source()?.path === note.path ? fill_embeds(el, [note.path], { resolve: resolve_link, remote }) : undefined,
      )
      .then(() => {
        if (this.source()?.path !== note.path) return;
        this.offer_remote_images(note.path, remote);
        void enhance_rendered(this.el);
      });
  }

  // A long note in pieces: pieces whose text is unchanged keep their rendering (their line
  // numbers moved along), the others wait for the view to come near them; the first renders now.
  private render_pieces(path: string, text: string, remote: boolean): void {
    const key = `${path}\n${remote}`;
    if (key !== this.pieces_of) this.drop_pieces();
    this.pieces_of = key;
    const old = new Map<string, Piece[]>();
    for (const p of this.pieces) {
      const same = old.get(p.text);
      if (same) same.push(p);
      else old.set(p.text, [p]);
    }
    const next: Piece[] = split_chunks(text, CHUNK_CHARS).map((c) => {
      const kept = old.get(c.text)?.shift();
      if (kept) {
        if (kept.rendered && kept.line !== c.line) shift_lines(kept.el, c.line - kept.line);
        kept.line = c.line;
        return kept;
      }
      const el = h('section.preview-piece');
      const lines = c.text.split('\n').length;
      el.style.containIntrinsicSize = `auto ${Math.max(1, lines) * LINE_PX}px`;
      return { text: c.text, line: c.line, el, rendered: false };
    });
    for (const rest of old.values()) for (const p of rest) this.observer.unobserve(p.el);
    this.pieces = next;
    const els = next.map((p) => p.el);
    // Most pieces stay in place while typing: only a changed run is swapped.
    if (this.el.children.length !== els.length || els.some((e, i) => this.el.children[i] !== e))
      this.el.replaceChildren(...els);
    for (const p of next) if (!p.rendered) this.observer.observe(p.el);
    if (next[0] && !next[0].rendered) this.render_piece(next[0]);
  }

  private render_piece(p: Piece): void {
    const note = this.source();
    if (!note || p.rendered) return;
    const remote = this.remote_allowed.has(note.path);
    p.rendered = true;
    this.observer.unobserve(p.el);
    p.el.innerHTML = render_markdown(p.text, { note_path: note.path, resolve: resolve_link, remote });
    if (p.line) shift_lines(p.el, p.line);
    void mark_links(p.el, note.path)
      .then(() =>
        this.source()?.path === note.path
          ? fill_embeds(p.el, [note.path], { resolve: resolve_link, remote })
          : undefined,
      )
      .then(() => {
        if (this.source()?.path !== note.path) return;
        this.offer_remote_images(note.path, remote);
        void enhance_rendered(p.el);
      });
  }

  // Renders the piece that holds a line of the note (a heading to scroll to), if it waits.
  ensure_line(line: number): void {
    const p = this.pieces.filter((x) => x.line <= line).pop();
    if (p) this.render_piece(p);
  }

  private drop_pieces(): void {
    for (const p of this.pieces) this.observer.unobserve(p.el);
    this.pieces = [];
    this.pieces_of = '';
  }

  // A long note takes long to render: the preview then waits for a longer pause in typing,
  // so that rendering never sits between a keystroke and its letter on screen.
  render_soon(): void {
    window.clearTimeout(this.timer);
    this.timer = window.setTimeout(() => this.render(), Math.min(1500, Math.max(120, this.ms * 4)));
  }

  private offer_remote_images(path: string, remote: boolean): void {
    const el = this.el;
    if (remote || el.querySelector(':scope > .remote-bar') || !el.querySelector('[data-remote-src]')) return;
    const load = () => {
      this.remote_allowed.add(path);
      this.render();
    };
    el.prepend(
      h(
        'div.remote-bar',
        icon('image', 15),
        h('span', t('remote_blocked')),
        h(
          'button.btn.btn-secondary.btn-sm',
          { type: 'button', 'data-testid': 'load-remote', onclick: load },
          t('load_remote'),
        ),
      ),
    );
  }
}

// Moves the source lines that rendered elements carry (headings, task boxes) by `delta`.
function shift_lines(el: HTMLElement, delta: number): void {
  for (const x of el.querySelectorAll<HTMLElement>('[data-line]'))
    x.dataset.line = String(Number(x.dataset.line) + delta);
}

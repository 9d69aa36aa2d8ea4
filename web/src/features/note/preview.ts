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

// What is previewed: the open note's path and text; null when no note is open.
export type PreviewSource = () => { path: string; text: string } | null;

export class PreviewRenderer {
  private ms = 0;
  private timer: number | undefined;
  // Notes whose remote images the user chose to load.
  private readonly remote_allowed = new Set<string>();

  constructor(
    private readonly el: HTMLElement,
    private readonly source: PreviewSource,
    private readonly properties?: PropertiesBlock,
  ) {
    install_callout_folding(el);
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

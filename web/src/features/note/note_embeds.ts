// Embedded notes ("![[note]]", "![[note#heading]]", "![[note#^block]]"): after a note is rendered, each embed slot
// gets the other note's rendered text. Embeds nest up to EMBED_DEPTH levels; a note that is
// already on the way down (A embeds B embeds A) is shown as a loop, never rendered again.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api } from '../../core/api';
import { base_name } from '../../lib/file_kinds';
import { render_markdown, type RenderEnv } from '../markdown';
import { bus } from '../../core/store';
import { blank_front_matter, block_of, split_target } from '../../lib/vault_dialect';
import { mark_links } from './link_targets';

export const EMBED_DEPTH = 3;

// Texts of embedded notes, fetched once until files change.
const texts = new Map<string, Promise<string | null>>();
bus.on('changes', () => texts.clear());
bus.on('files', () => texts.clear());

function text_of(path: string): Promise<string | null> {
  let p = texts.get(path);
  if (!p) {
    p = api.get(path).then(
      (f) => f.content,
      () => null,
    );
    texts.set(path, p);
  }
  return p;
}

// Forgets a note's text, e.g. after this page saved it.
export function forget_embedded(path: string): void {
  texts.delete(path);
}

// The part of a note under a heading: from the heading line to the next heading of the same
// or a higher level. Null when no heading has that text.
export function section_of(text: string, heading: string): string | null {
  const want = heading.trim().toLowerCase();
  const lines = text.split('\n');
  let level = 0;
  let start = -1;
  let in_fence = false;
  for (let i = 0; i < lines.length; i++) {
    if (/^\s*(```|~~~)/.test(lines[i])) in_fence = !in_fence;
    if (in_fence) continue;
    const m = /^(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$/.exec(lines[i]);
    if (!m) continue;
    if (start >= 0 && m[1].length <= level) return lines.slice(start, i).join('\n');
    if (start < 0 && m[2].trim().toLowerCase() === want) {
      start = i;
      level = m[1].length;
    }
  }
  return start >= 0 ? lines.slice(start).join('\n') : null;
}

function notice(slot: HTMLElement, cls: string, text: string): void {
  slot.replaceChildren(h(`div.embed-notice.${cls}`, icon('alert', 14), h('span', text)));
}

// Fills the embed slots below `root`. `chain` holds the notes from the open note down to the
// one `root` shows; env carries the host's link resolution and remote-image choice.
export async function fill_embeds(root: HTMLElement, chain: string[], env: RenderEnv): Promise<void> {
  const slots = [...root.querySelectorAll<HTMLElement>('.note-embed[data-embed]')];
  await Promise.all(
    slots.map(async (slot) => {
      const path = slot.dataset.embed!;
      const name = base_name(path).replace(/\.md$/i, '');
      const link = slot.querySelector('a.wikilink');
      if (chain.includes(path)) return notice(slot, 'embed-loop', t('embed_loop', { name }));
      if (chain.length > EMBED_DEPTH) return; // the link stays
      const text = await text_of(path);
      if (text === null) return notice(slot, 'embed-failed', t('embed_failed', { name }));
      // "A#B" names heading B (below A); the front matter is no part of what is shown.
      const heading = slot.dataset.heading ? split_target(`#${slot.dataset.heading}`).heading : null;
      const block = slot.dataset.block;
      const part = block ? block_of(text, block) : heading ? section_of(text, heading) : blank_front_matter(text);
      if (part === null)
        return notice(
          slot,
          'embed-failed',
          t('embed_no_heading', { name, heading: block ? `^${block}` : (slot.dataset.heading ?? '') }),
        );
      const body = h('div.embed-body');
      body.innerHTML = render_markdown(part, { ...env, note_path: path });
      // A task box ticks its own note's line; inside an embed that line belongs to another note.
      body.querySelectorAll('.task-box').forEach((b) => b.setAttribute('aria-disabled', 'true'));
      slot.replaceChildren(h('div.embed-head', link ?? name), body);
      await mark_links(body, path);
      await fill_embeds(body, [...chain, path], env);
    }),
  );
}

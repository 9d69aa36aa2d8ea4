// Mentions in the links panel: backlinks grouped by the note they stand in, each line under its
// note, and "link it" for an unlinked mention. Linking shows the line it will write first, saves
// only over the version it read, and offers Undo, which puts the previous text back only over the
// version it wrote.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, ApiError, failure_text, type NoteLinks } from '../../core/api';
import { optional } from '../../core/features';
import { hooks } from '../../core/hooks';
import { toast } from '../../ui/toast';
import { base_name, icon_for, parent_of } from '../../lib/file_kinds';
import { linked_line } from '../../lib/vault_dialect';

type Mention = NoteLinks['backlinks'][number];
type Unlinked = NoteLinks['unlinked'][number];

// Mentions by note, in the order the notes first appear.
export function by_note<T extends { path: string }>(list: T[]): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const m of list) {
    const g = groups.get(m.path);
    if (g) g.push(m);
    else groups.set(m.path, [m]);
  }
  return groups;
}

function open_at(path: string, line: number): void {
  void hooks.open_file(path).then(() => {
    if (hooks.current_path() === path) hooks.reveal_line(line - 1);
  });
}

// One group: the note's name (opens it) and each mention's line under it (opens it there).
export function mention_group(path: string, lines: Mention[], extra?: (m: Mention) => HTMLElement | null): HTMLElement {
  return h(
    'div.mention.mention-group',
    { dataset: { path } },
    h(
      'button.mention-open.mention-group-name',
      { type: 'button', title: path, onclick: () => hooks.open_file(path) },
      icon(icon_for(path), 14),
      h('span.mention-name', base_name(path)),
      h('span.link-hint', parent_of(path)),
    ),
    ...lines.map((m) =>
      h(
        'div.mention-line',
        h(
          'button.mention-open',
          { type: 'button', title: `${path}:${m.line}`, onclick: () => open_at(path, m.line) },
          h('span.mention-text', m.text.trim()),
        ),
        extra?.(m) ?? null,
      ),
    ),
  );
}

// The text of a note as saved, with the version it was read at (taken before the read, so a
// change in between makes the save refuse).
async function read_saved(path: string): Promise<{ text: string; mtime_ns: string | undefined }> {
  const stat = await optional('stat', () => api.stat(path));
  const detail = await api.get(path);
  return { text: detail.content, mtime_ns: stat?.mtime_ns };
}

// The whole text with line `line_no` (from 1) replaced; null when the text has no such line.
function replace_line(text: string, line_no: number, make: (line: string) => string | null): string | null {
  const lines = text.split('\n');
  const line = lines[line_no - 1];
  const next = line === undefined ? null : make(line.replace(/\r$/, ''));
  if (next === null) return null;
  lines[line_no - 1] = line.endsWith('\r') ? `${next}\r` : next;
  return lines.join('\n');
}

// The line with the link written in, the link marked.
function preview_line(line: string, from: number, link: string, rest: string): HTMLElement {
  return h('div.link-it-preview', { 'data-testid': 'link-it-preview' }, line.slice(0, from), h('ins', link), rest);
}

// "Link it" for one unlinked mention: a first click shows what it will write, a second writes it.
export function link_it_button(u: Unlinked, title: string, done: () => void): HTMLElement | null {
  const range = u.ranges?.[0];
  // Only notes in Markdown, and only where the server says the title stands as plain text.
  if (!range || !/\.md$/i.test(u.path)) return null;
  const box = h('div.link-it');
  const button = h('button.btn.btn-ghost.btn-sm.link-it', { type: 'button' }, t('link_it')) as HTMLButtonElement;
  let read: { text: string; mtime_ns: string | undefined; next: string } | null = null;
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      if (!read) {
        if (hooks.current_path() === u.path && !(await hooks.flush())) return;
        const saved = await read_saved(u.path);
        const line = saved.text.split('\n')[u.line - 1]?.replace(/\r$/, '') ?? '';
        const changed = linked_line(line, range[0], range[1], title);
        const next = changed === null ? null : replace_line(saved.text, u.line, () => changed);
        if (changed === null || next === null) {
          toast(t('mention_gone'), 'error');
          return done();
        }
        const link = changed.slice(range[0], changed.length - (line.length - range[1]));
        const shown = preview_line(line, range[0], link, line.slice(range[1]));
        read = { ...saved, next };
        box.prepend(h('div.panel-hint', t('link_it_preview')), shown);
        return;
      }
      const written = await api.save(u.path, read.next, read.mtime_ns);
      const previous = read.text;
      if (hooks.current_path() === u.path) await hooks.reload_current();
      const note = toast(t('link_it_done', { name: base_name(u.path) }), 'success', 10000);
      note.append(
        h(
          'button.btn.btn-ghost.btn-sm',
          {
            type: 'button',
            'data-testid': 'link-it-undo',
            onclick: async (e: Event) => {
              e.stopPropagation();
              note.remove();
              try {
                await api.save(u.path, previous, written.mtime_ns);
                if (hooks.current_path() === u.path) await hooks.reload_current();
              } catch (err) {
                toast(err instanceof ApiError && err.status === 409 ? t('undo_failed') : failure_text(err), 'error');
              }
              done();
            },
          },
          t('undo'),
        ),
      );
      done();
    } catch (e) {
      toast(e instanceof ApiError && e.status === 409 ? t('mention_gone') : failure_text(e), 'error');
      done();
    } finally {
      button.disabled = false;
    }
  });
  box.append(button);
  return box;
}

// Saving the open note, autosave, and the warning bar for a failed save or a change on disk.
import { debounce } from '../../ui/dom';
import { t } from '../../core/i18n';
import { api, failure_text, ApiError } from '../../core/api';
import { base_name } from '../../lib/file_kinds';
import { state, mark_graph_stale, load_files, load_me } from '../../core/store';
import { toast } from '../../ui/toast';
import { confirm_dialog } from '../../ui/modal';
import { render_doc_bar, type BarAction, type DocProblem } from './doc_bar';
import { compare_versions } from './compare_view';
import { session, is_text, stat_of, type OpenDoc } from './note_session';

// Signatures (path, mtime, size) of this page's own saves, so the change feed does not
// report them back as changes made elsewhere.
const own_saves = new Set<string>();
const signature = (path: string, mtime_ns: string, size: number) => `${path}\n${mtime_ns}\n${size}`;

// True (once) when the file's version is one this page wrote itself.
export function take_own_save(path: string, mtime_ns: string, size: number): boolean {
  return own_saves.delete(signature(path, mtime_ns, size));
}

// Autosave waits while a change on disk or a deletion is undecided.
export const autosave = debounce(() => {
  const doc = session.doc;
  if (doc?.dirty && !doc.saving && !paused(doc)) save();
}, 1500);

const paused = (d: OpenDoc) => d.problem?.kind === 'changed' || d.problem?.kind === 'deleted';

// Draws the warning bar for the open note's problem, with the choices it offers.
export function update_bar(): void {
  const d = session.doc;
  const bar = session.view.bar();
  if (!d || !d.problem) {
    render_doc_bar(bar, null, []);
    return;
  }
  const actions: BarAction[] =
    d.problem.kind === 'save_failed'
      ? [{ label: 'retry', primary: true, run: () => save() }]
      : d.problem.kind === 'changed'
        ? [
            { label: 'reload_disk', run: () => reload_from_disk(d) },
            { label: 'keep_mine', primary: true, run: () => keep_mine(d) },
            { label: 'compare', run: () => compare(d) },
          ]
        : [
            { label: 'save_again', primary: true, run: () => keep_mine(d) },
            { label: 'close', run: () => discard_and_close(d) },
          ];
  render_doc_bar(bar, d.problem, actions);
}

// Records the note's problem (null: none) and shows it while the note is still open.
export function set_problem(d: OpenDoc, problem: DocProblem | null): void {
  d.problem = problem;
  if (session.doc === d) {
    update_bar();
    session.view.update_status();
  }
}

// Drops the page's edits and opens the disk's version.
export async function reload_from_disk(d: OpenDoc): Promise<void> {
  if (session.doc !== d) return;
  d.dirty = false;
  session.doc = null;
  await session.view.open_file(d.path);
}

// The page's text wins: it is written over the disk's version, which the user has seen.
async function keep_mine(d: OpenDoc): Promise<void> {
  if (session.doc !== d) return;
  const st = d.problem?.kind === 'deleted' ? null : await stat_of(d.path);
  d.mtime_ns = st?.mtime_ns ?? null;
  d.size = st?.size ?? null;
  d.dirty = true;
  set_problem(d, null);
  await save();
}

async function compare(d: OpenDoc): Promise<void> {
  let disk: string;
  try {
    disk = (await api.get(d.path)).content;
  } catch (e) {
    toast(failure_text(e), 'error');
    return;
  }
  const choice = await compare_versions(base_name(d.path), disk, session.view.text());
  if (choice === 'reload') await reload_from_disk(d);
  if (choice === 'keep') await keep_mine(d);
}

function discard_and_close(d: OpenDoc): void {
  if (session.doc !== d) return;
  d.dirty = false;
  session.view.close_document();
}

// Writes the open note's text if it has unsaved edits; false when the write failed or waits on a
// choice in the warning bar.
export async function save(): Promise<boolean> {
  let doc = session.doc;
  // A cut text saved back would replace the whole file with its beginning.
  if (!doc || !is_text(doc.kind) || doc.detail?.truncated) return true;
  autosave.cancel();
  if (doc.saving) await doc.saving;
  doc = session.doc;
  if (!doc?.dirty) return true;
  if (paused(doc)) {
    update_bar();
    return false;
  }
  const current = doc;
  const text = session.view.text();
  current.saving = (async () => {
    try {
      // No known version means no file seen there ("0"), e.g. saving again what was deleted elsewhere.
      const written = await api.save(current.path, text, current.mtime_ns ?? '0');
      current.saved_text = text;
      current.error = null;
      current.saved_at = new Date();
      // The answer names the file as written, so a write by another program right after it is not
      // taken for this one.
      if (written.mtime_ns !== undefined && written.size !== undefined) {
        current.mtime_ns = written.mtime_ns;
        current.size = written.size;
        own_saves.add(signature(current.path, written.mtime_ns, written.size));
      }
      set_problem(current, null);
      if (!state.files.some((f) => f.path === current.path)) {
        mark_graph_stale();
        load_files();
      }
      load_me();
      return true;
    } catch (e) {
      // Nothing is lost either way: the text stays in the editor, marked unsaved.
      if (e instanceof ApiError && e.status === 409) {
        current.error = null;
        set_problem(current, { kind: 'changed' });
      } else {
        current.error = failure_text(e);
        set_problem(current, { kind: 'save_failed', message: current.error });
      }
      return false;
    }
  })();
  session.view.update_status();
  const ok = await current.saving;
  current.saving = null;
  if (session.doc === current) {
    current.dirty = session.view.text() !== current.saved_text;
    session.view.update_status();
    if (current.dirty && ok) autosave();
    update_bar();
  }
  return ok;
}

// Saves unsaved edits before the note is left; when that fails, the user may discard them.
export async function flush(): Promise<boolean> {
  if (!session.doc?.dirty) return true;
  if (await save()) return true;
  return confirm_dialog(t('unsaved_leave', { name: base_name(session.doc.path) }), { ok: t('discard'), danger: true });
}

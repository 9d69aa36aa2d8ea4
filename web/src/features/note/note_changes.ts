// Changes on disk reported by the server's change feed, as they concern the open note.
import type { ChangeBatch } from '../../core/api';
import { hooks } from '../../core/hooks';
import { session, is_text, stat_of, type OpenDoc } from './note_session';
import { autosave, reload_from_disk, set_problem, take_own_save } from './note_saving';

// Follows a rename, marks a deletion, and reloads the note or asks about a change made elsewhere;
// the page's own saves coming back are passed over.
export async function apply_changes(batch: ChangeBatch): Promise<void> {
  const d = session.doc;
  if (!d || !is_text(d.kind)) return;
  if (batch.reset) {
    // The feed lost track: compare the note's time with the disk's.
    const st = await stat_of(d.path);
    if (session.doc !== d) return;
    if (!st) set_problem(d, { kind: 'deleted' });
    else if (d.mtime_ns !== null && (st.mtime_ns !== d.mtime_ns || st.size !== d.size)) await changed_elsewhere(d);
    return;
  }
  for (const c of batch.changes) {
    if (session.doc !== d) return;
    const hits = c.path === d.path || (c.is_folder && d.path.startsWith(`${c.path}/`));
    const moved_away =
      c.kind === 'renamed' && c.from !== undefined && (c.from === d.path || d.path.startsWith(`${c.from}/`));
    if (moved_away) {
      // Renamed elsewhere: follow it to its new place.
      hooks.path_moved(c.from!, c.path);
      if (!c.is_folder) {
        d.mtime_ns = c.mtime_ns;
        d.size = c.size;
      }
      set_problem(d, d.problem?.kind === 'deleted' ? null : d.problem);
      continue;
    }
    if (!hits) continue;
    if (c.kind === 'deleted') {
      set_problem(d, { kind: 'deleted' });
    } else if (!c.is_folder) {
      if (d.saving) await d.saving;
      const seen = c.mtime_ns === d.mtime_ns && c.size === d.size;
      if (take_own_save(c.path, c.mtime_ns, c.size) || seen) continue;
      await changed_elsewhere(d);
    }
  }
}

// Without unsaved edits the note reloads; with them the user chooses, autosave paused till then.
export async function changed_elsewhere(d: OpenDoc): Promise<void> {
  if (session.doc !== d) return;
  if (!d.dirty && !d.saving) {
    await reload_from_disk(d);
    return;
  }
  autosave.cancel();
  if (d.problem?.kind !== 'changed') set_problem(d, { kind: 'changed' });
}

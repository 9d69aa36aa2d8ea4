// What a delete dialog adds about getting the file back.
import { t } from '../../core/i18n';
import { api } from '../../core/api';
import { history_failing, refresh_notices } from './notices';

// The sentence for deleting `path` (a file, or a folder with everything in it).
export async function delete_note(path: string, is_folder: boolean): Promise<string> {
  await refresh_notices();
  if (history_failing()) return t('delete_history_failing');
  if (!is_folder) {
    try {
      const [stat, settings] = await Promise.all([api.stat(path), api.history_settings()]);
      if (stat.size > settings.history_max_file_mib * 1024 * 1024) return t('delete_too_large');
    } catch {
      // Without the size or the settings the usual sentence stands.
    }
  }
  return t('delete_recoverable');
}

// Follows the server's change feed (a long poll) and hands each batch of changes on.
import { api, ApiError, type ChangeBatch } from './api';

const RETRY_MS = 3000;

// Starts the loop; it ends by itself when the server has no change feed.
export function follow_changes(on_batch: (batch: ChangeBatch) => void | Promise<void>): void {
  let since = '';
  (async () => {
    for (;;) {
      let batch: ChangeBatch;
      try {
        batch = await api.changes(since);
      } catch (e) {
        if (e instanceof ApiError && e.missing_endpoint) return;
        await new Promise((r) => window.setTimeout(r, RETRY_MS));
        continue;
      }
      const first = since === '';
      since = batch.seq;
      // The first answer only gives the starting point; the page has just loaded everything.
      if (first) continue;
      if (batch.reset || batch.changes.length) {
        try {
          await on_batch(batch);
        } catch (e) {
          console.error(e);
        }
      }
    }
  })();
}

// The history feature as the rest of the page sees it: a file's versions, recently deleted
// files and folders, the server's lasting notices, and what a delete dialog should say.
export { open_history } from './history_dialog';
export { open_recently_deleted } from './deleted_dialog';
export { build_notice_bar, refresh_notices, history_failing } from './notices';
export { delete_note } from './delete_note';

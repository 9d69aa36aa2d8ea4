// Syncing with a WebDAV server: the account dialog and the status bar's sync line.
export { open_sync_dialog } from './sync_account';
export { mount_sync_status } from './sync_panel';

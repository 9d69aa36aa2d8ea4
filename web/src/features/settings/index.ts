// The settings dialog and the shortcut list.
export { open_settings } from './settings_dialog';
export { open_shortcuts } from './shortcuts_help';

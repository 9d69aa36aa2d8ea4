// Tabs over the note view: the strip, opening in a tab, and the hooks that keep tabs in step.
export { strip, install_tabs, open_in_tab, restore_tabs, path_moved, path_deleted } from './tabs';

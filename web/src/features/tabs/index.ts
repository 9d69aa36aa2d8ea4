// Tabs over the note view: the strip, opening in a tab, and the hooks that keep tabs in step.
export {
  strip,
  doc_area,
  install_tabs,
  open_in_tab,
  open_beside,
  restore_tabs,
  path_moved,
  path_deleted,
} from './tabs';

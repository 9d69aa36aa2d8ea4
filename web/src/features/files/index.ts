// The files feature as the rest of the page sees it: the tree, file operations, attachments.
export { build_sidebar, tree_hooks, set_active, focus_filter, show_tag as show_tag_in_tree } from './sidebar';
export { open_quick } from './quick_open';
export { attach_files, link_text, pasted_name, choose_attachment_folder } from './attachments';
export * as ops from './file_ops';

// Content search and the tags pane.
export { open_search, content_search_missing } from './search_pane';
export { build_tags_pane } from './tags_pane';

// The links panel (outgoing links, backlinks, unlinked mentions, tags, local graph).
export { build_links_panel } from './links_panel';

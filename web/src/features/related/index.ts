// The Related tab: notes near the open one by meaning.
export { build_related_pane } from './related_pane';

// Notes related to the open one by meaning (a section of the Links tab).
export { build_related_pane } from './related_pane';

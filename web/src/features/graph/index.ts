// The vault's graph view and the open note's local graph.
export { build_local_graph } from './graph_view';
export { GraphView } from './graph_full_view';

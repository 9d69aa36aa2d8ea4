// The vault's graph view and the open note's local graph.
export { build_graph_view, build_local_graph } from './graph_view';

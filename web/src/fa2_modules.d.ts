// Types for the parts of the force layout package that ship without declarations.
declare module 'graphology-layout-forceatlas2/iterate' {
  // Runs one layout iteration in place over the packed node and edge arrays.
  export default function iterate(settings: object, nodes: Float32Array, edges: Float32Array): void;
}
declare module 'graphology-layout-forceatlas2/helpers' {
  import type Graph from 'graphology';
  // Packs positions, masses and edges into the arrays that the iteration works on.
  export function graphToByteArrays(graph: Graph, weight: () => number): { nodes: Float32Array; edges: Float32Array };
}

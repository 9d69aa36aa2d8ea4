// Types for the part of the force layout package that ships without declarations.
declare module 'graphology-layout-forceatlas2/iterate' {
  // Runs one layout iteration in place over the packed node and edge arrays.
  export default function iterate(settings: object, nodes: Float32Array, edges: Float32Array): void;
}

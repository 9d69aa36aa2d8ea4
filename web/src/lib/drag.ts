// The drag data type that carries a vault path from the tree to another drop target.
export const DRAG_TYPE = 'application/x-notedesk-path';

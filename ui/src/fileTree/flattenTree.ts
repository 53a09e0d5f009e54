import type { FileTreeNode } from "../api/wire";
import type { FileTreeRow } from "./treeTypes";

// Turns the nested tree into the rows the list shows. With a filter, every shown
// folder is open and the expanded set is not consulted; files match on their whole
// path, folders on their name.
export function flattenTree(
  nodes: readonly FileTreeNode[],
  expanded: ReadonlySet<string>,
  filter: string,
): FileTreeRow[] {
  const rows: FileTreeRow[] = [];
  const query = filter.trim().toLowerCase();
  if (query) appendFiltered(nodes, query, 0, rows);
  else appendExpanded(nodes, expanded, 0, rows);
  return rows;
}

function appendExpanded(
  nodes: readonly FileTreeNode[],
  expanded: ReadonlySet<string>,
  depth: number,
  rows: FileTreeRow[],
): void {
  for (const node of nodes) {
    if (node.kind === "Directory") {
      const open = expanded.has(node.path);
      rows.push({ node, depth, expanded: open });
      if (open && node.children) appendExpanded(node.children, expanded, depth + 1, rows);
    } else {
      rows.push({ node, depth, expanded: false });
    }
  }
}

// Returns whether anything was emitted, so a parent knows to show itself.
function appendFiltered(nodes: readonly FileTreeNode[], query: string, depth: number, rows: FileTreeRow[]): boolean {
  let emitted = false;
  for (const node of nodes) {
    if (node.kind === "Directory") {
      const folderRow = rows.length;
      rows.push({ node, depth, expanded: true });
      const childEmitted = appendFiltered(node.children ?? [], query, depth + 1, rows);
      if (childEmitted || node.name.toLowerCase().includes(query)) emitted = true;
      else rows.length = folderRow;
    } else if (node.path.toLowerCase().includes(query)) {
      rows.push({ node, depth, expanded: false });
      emitted = true;
    }
  }
  return emitted;
}

// Every node of the tree, at all levels, by path.
export function buildPathIndex(nodes: readonly FileTreeNode[]): Map<string, FileTreeNode> {
  const index = new Map<string, FileTreeNode>();
  const stack: FileTreeNode[] = [...nodes];
  while (stack.length) {
    const node = stack.pop()!;
    index.set(node.path, node);
    if (node.children) for (const child of node.children) stack.push(child);
  }
  return index;
}

/** The tree's nodes by path, indexed on first use: the tree's first rows need none of it. */
export interface PathIndex {
  get(path: string): FileTreeNode | undefined;
  has(path: string): boolean;
}

export function lazyPathIndex(nodes: readonly FileTreeNode[]): PathIndex {
  let byPath: Map<string, FileTreeNode> | null = null;
  const index = () => (byPath ??= buildPathIndex(nodes));
  return { get: (path) => index().get(path), has: (path) => index().has(path) };
}

import { useMemo } from "react";
import type { FileTreeNode } from "../api/wire";
import { flattenTree } from "./flattenTree";
import type { FileTreeRow } from "./treeTypes";

export interface VisibleRows {
  rows: FileTreeRow[];
  /** The rows' paths in row order. */
  visiblePaths: string[];
  rowIndexByPath: Map<string, number>;
}

// The rows the list shows for the tree, the open folders and the filter text. Kept apart
// from the view so the filtering can be computed elsewhere without touching the tree.
export function useVisibleRows(tree: readonly FileTreeNode[], expanded: ReadonlySet<string>, filter: string): VisibleRows {
  const rows = useMemo(() => flattenTree(tree, expanded, filter), [tree, expanded, filter]);
  return useMemo(() => {
    const visiblePaths = rows.map((r) => r.node.path);
    return { rows, visiblePaths, rowIndexByPath: new Map(visiblePaths.map((p, i) => [p, i])) };
  }, [rows]);
}

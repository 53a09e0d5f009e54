import { useMemo } from "react";
import type { FileTreeNode } from "../api/wire";
import { lazyRowIndex, type RowIndex } from "./rowIndex";
import type { FileTreeRow } from "./treeTypes";
import { useTreeRows } from "./useTreeRows";

export interface VisibleRows {
  rows: FileTreeRow[];
  /** The rows' paths in row order. */
  visiblePaths: string[];
  rowIndexByPath: RowIndex;
}

// The rows the list shows for the tree, the open folders and the filter text, with each
// path's row worked out only when asked (a filter keystroke need not build it).
export function useVisibleRows(
  tree: readonly FileTreeNode[],
  expanded: ReadonlySet<string>,
  filter: string,
): VisibleRows {
  const rows = useTreeRows(tree, expanded, filter);
  return useMemo(() => {
    const visiblePaths = rows.map((r) => r.node.path);
    return { rows, visiblePaths, rowIndexByPath: lazyRowIndex(visiblePaths) };
  }, [rows]);
}

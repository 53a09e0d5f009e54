// The rows the file tree shows: the open folders' entries, or the filter's rows, which a
// keystroke narrows from the previous ones (kept per tree, and let go of with it).
import { useMemo } from "react";
import type { FileTreeNode } from "../api/wire";
import { flattenTree } from "./flattenTree";
import { filterTree, type TreeFilterResult } from "./treeFilter";
import type { FileTreeRow } from "./treeTypes";

const lastFiltered = new WeakMap<readonly FileTreeNode[], TreeFilterResult>();

export function useTreeRows(
  tree: readonly FileTreeNode[],
  expanded: ReadonlySet<string>,
  filter: string,
): FileTreeRow[] {
  const filtering = filter.trim() !== "";
  // The expanded set plays no part while filtering, so opening a folder does not filter again.
  const expandedUsed = filtering ? null : expanded;
  return useMemo(() => {
    if (!expandedUsed) {
      const result = filterTree(tree, filter, lastFiltered.get(tree) ?? null);
      lastFiltered.set(tree, result);
      return result.rows;
    }
    lastFiltered.delete(tree);
    return flattenTree(tree, expandedUsed, "");
  }, [tree, expandedUsed, filter]);
}

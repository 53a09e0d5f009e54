import { useCallback, useMemo, useRef, useState } from "react";
import type { FileTreeNode } from "../api/wire";
import { useViewportHeight } from "../shared/useViewportHeight";
import { scrollToRevealRow, virtualRowWindow, type RowWindow } from "../shared/virtualRows";
import { TREE_ROW_HEIGHT } from "./dragGeometry";
import { lazyPathIndex, type PathIndex } from "./flattenTree";
import { useVisibleRows, type VisibleRows } from "./useVisibleRows";

const OVERSCAN_ROWS = 16;
const INITIAL_VIEWPORT_HEIGHT = 600;
// The folders open when the tree is first shown.
const FIRST_EXPANDED = ["src", "lurvik-daemon", "lurvik-ui"];

export interface TreeView extends VisibleRows {
  expanded: ReadonlySet<string>;
  setExpanded(update: (prev: Set<string>) => Set<string>): void;
  toggleFolder(path: string): void;
  /** Opens a folder; the root ("") is always open. */
  expandFolder(path: string): void;
  filter: string;
  setFilter(text: string): void;
  pathIndex: PathIndex;
  containerRef: React.RefObject<HTMLDivElement | null>;
  onScroll(scrollTop: number): void;
  /** The rows to build: those in view and the overscan. */
  rowWindow: RowWindow;
  revealRow(index: number): void;
}

// What the tree shows: the open folders, the filter, the rows they give and the scrolled
// window of them.
export function useTreeView(tree: readonly FileTreeNode[], workspaceId: string | null): TreeView {
  const [expanded, setExpandedState] = useState<Set<string>>(() => new Set(FIRST_EXPANDED));
  const [filter, setFilter] = useState("");
  const [scrollTop, setScrollTop] = useState(0);
  const containerRef = useRef<HTMLDivElement>(null);
  const viewportHeight = useViewportHeight(containerRef, INITIAL_VIEWPORT_HEIGHT, workspaceId);

  const visible = useVisibleRows(tree, expanded, filter);
  const pathIndex = useMemo(() => lazyPathIndex(tree), [tree]);

  const revealRow = useCallback((index: number) => {
    const el = containerRef.current;
    if (!el) return;
    const next = scrollToRevealRow(el.scrollTop, el.clientHeight || INITIAL_VIEWPORT_HEIGHT, TREE_ROW_HEIGHT, index);
    if (next !== null) el.scrollTop = next;
  }, []);

  const setExpanded = useCallback((update: (prev: Set<string>) => Set<string>) => setExpandedState(update), []);
  const toggleFolder = useCallback(
    (path: string) =>
      setExpandedState((prev) => {
        const next = new Set(prev);
        if (!next.delete(path)) next.add(path);
        return next;
      }),
    [],
  );
  const expandFolder = useCallback((path: string) => {
    if (path) setExpandedState((prev) => new Set(prev).add(path));
  }, []);

  return {
    ...visible,
    expanded,
    setExpanded,
    toggleFolder,
    expandFolder,
    filter,
    setFilter,
    pathIndex,
    containerRef,
    onScroll: setScrollTop,
    rowWindow: virtualRowWindow(scrollTop, viewportHeight, TREE_ROW_HEIGHT, visible.rows.length, OVERSCAN_ROWS),
    revealRow,
  };
}

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";
import { cutNotice, listingCut } from "../api/listingCut";
import type { FileTreeNode } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { LoadFailure } from "../shared/LoadFailure";
import type { Bridge } from "../bridge/bridge";
import { useEditorStore } from "../stores/editorStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { TREE_ROW_HEIGHT } from "./dragGeometry";
import { FileTreeToolbar } from "./FileTreeToolbar";
import { hasPrimaryModifier, isMacPlatform } from "../shared/primaryModifier";
import { reportFailure } from "../stores/reportFailure";
import { TreeContextMenu } from "./TreeContextMenu";
import { TreeCreateBox } from "./TreeCreateBox";
import { TreeRowView, type TreeRowEvents } from "./TreeRowView";
import { handleTreeKey } from "./treeKeyboard";
import { treeMenuEntries } from "./treeMenu";
import { runTreeMenuAction } from "./treeMenuDispatch";
import { changesUnder, topLevelPaths } from "./treePaths";
import {
  applySelectionClick,
  EMPTY_SELECTION,
  orderedSelection,
  pruneSelection,
  singleSelection,
  type TreeSelection,
} from "./treeSelection";
import { useDragSelection } from "./useDragSelection";
import { useTreeOperations } from "./useTreeOperations";
import { useTreeView } from "./useTreeView";
import "./fileTree.css";

const IS_MAC = isMacPlatform();

const isMenuGesture = (e: { button: number; ctrlKey: boolean }) => IS_MAC && e.button === 0 && e.ctrlKey;

export function FileTree({ bridge }: { bridge?: Bridge }) {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const workspace = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId) ?? null);
  const tree = useAppStore((s) => s.tree);
  const failure = useAppStore((s) => s.filesFailure);
  const gitStatus = useAppStore((s) => s.gitStatus);
  const activeFile = useEditorStore((s) => {
    if (!workspaceId) return null;
    const byWs = s.focusedPane === "split" ? s.activeSplitByWs : s.activePrimaryByWs;
    return byWs[workspaceId] ?? null;
  });
  const hasTerminal = useTerminalStore((s) => (workspaceId ? (s.sessionsByWs[workspaceId]?.length ?? 0) > 0 : false));

  const view = useTreeView(tree, workspaceId);
  const { rows, visiblePaths, rowIndexByPath, pathIndex, expanded, toggleFolder, containerRef } = view;
  const [selection, setSelection] = useState<TreeSelection>(EMPTY_SELECTION);
  const [cursor, setCursor] = useState<string | null>(null);
  const [hover, setHover] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const sizerRef = useRef<HTMLDivElement>(null);

  const ordered = useMemo(() => orderedSelection(selection, visiblePaths), [selection, visiblePaths]);
  const selectedEntries = useMemo(
    () => ordered.map((p) => pathIndex.get(p)).filter((n): n is FileTreeNode => n !== undefined),
    [ordered, pathIndex],
  );
  const selectedSet = useMemo(() => new Set(selection.selected), [selection]);

  const ops = useTreeOperations({
    workspaceId,
    pathIndex,
    selection,
    setSelection,
    setCursor,
    setExpanded: view.setExpanded,
    expandFolder: view.expandFolder,
  });
  const { cut, renamePath, reset: resetOperations, pruneCut } = ops;
  const cutSet = useMemo(() => new Set(cut), [cut]);

  // Window listeners of a drag read the latest rows through this ref.
  const latestPaths = useRef<readonly string[]>(visiblePaths);
  latestPaths.current = visiblePaths;
  const { startDrag, endDrag, isDragging, clickGuard } = useDragSelection({
    containerRef,
    sizerRef,
    visiblePaths: latestPaths,
    select: (next, at) => {
      setSelection(next);
      setCursor(at);
    },
    onDragStarted: () => setHover(null),
  });

  useEffect(() => {
    endDrag();
    setSelection(EMPTY_SELECTION);
    setCursor(null);
    setHover(null);
    setMenu(null);
    resetOperations();
  }, [workspaceId, endDrag, resetOperations]);

  useEffect(() => {
    if (tree.length === 0) return;
    const exists = (p: string) => pathIndex.has(p);
    setSelection((s) => pruneSelection(s, exists));
    pruneCut(exists);
  }, [tree, pathIndex, pruneCut]);

  const focusTree = () => containerRef.current?.focus({ preventScroll: true });
  const closeMenu = useCallback(() => setMenu(null), []);

  const menuEntries = useMemo(
    () =>
      menu
        ? treeMenuEntries({
            entries: selectedEntries,
            folderOpen: selectedEntries.length === 1 && expanded.has(selectedEntries[0].path),
            orderedCount: ordered.length,
            topLevelCount: topLevelPaths(ordered).length,
            cutCount: cut.length,
            stagedCount: gitStatus?.is_repo ? changesUnder(gitStatus.staged, ordered).length : 0,
            unstagedCount: gitStatus?.is_repo ? changesUnder(gitStatus.unstaged, ordered).length : 0,
            hasTerminal,
            hasRootPath: Boolean(workspace?.root_path),
          })
        : [],
    [menu, selectedEntries, expanded, ordered, cut, gitStatus, hasTerminal, workspace],
  );

  // ----- pointer -----

  const onRowPointerDown = (e: ReactPointerEvent, path: string, index: number) => {
    if (e.button !== 0 || isMenuGesture(e) || path === renamePath) return;
    e.stopPropagation();
    clickGuard.current = true;
    setMenu(null);
    setHover(null);
    focusTree();
    setCursor(path);
    const toggle = hasPrimaryModifier(e);
    const before = selection;
    const next = applySelectionClick(selection, visiblePaths, path, toggle, e.shiftKey);
    setSelection(next);
    const anchorRow = next.anchor === null ? -1 : (rowIndexByPath.get(next.anchor) ?? -1);
    startDrag(e, anchorRow >= 0 ? anchorRow : index, toggle, toggle ? before.selected : []);
  };

  const onRowClick = (e: ReactMouseEvent, path: string) => {
    if (isMenuGesture(e) || path === renamePath) return;
    if (clickGuard.current) {
      clickGuard.current = false;
      return;
    }
    setMenu(null);
    setHover(null);
    setCursor(path);
    setSelection((s) => applySelectionClick(s, visiblePaths, path, hasPrimaryModifier(e), e.shiftKey));
  };

  const onRowDoubleClick = (e: ReactMouseEvent, node: FileTreeNode) => {
    if (e.metaKey || e.ctrlKey || e.shiftKey || node.path === renamePath) return;
    if (node.kind === "Directory") toggleFolder(node.path);
    else void ops.openFiles([node.path]);
  };

  const onRowContextMenu = (e: ReactMouseEvent, path: string) => {
    e.preventDefault();
    e.stopPropagation();
    setHover(null);
    setCursor(path);
    if (!selectedSet.has(path)) setSelection(singleSelection(path));
    setMenu({ x: e.clientX, y: e.clientY });
  };

  const onEmptyPointerDown = (e: ReactPointerEvent) => {
    if (e.target !== containerRef.current && e.target !== sizerRef.current) return;
    if (e.button !== 0 || isMenuGesture(e)) return;
    setMenu(null);
    setHover(null);
    const additive = hasPrimaryModifier(e);
    if (!additive && !e.shiftKey) {
      setSelection(EMPTY_SELECTION);
      setCursor(null);
    }
    focusTree();
    startDrag(e, null, additive, additive ? selection.selected : []);
  };

  const onEmptyContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    setHover(null);
    setSelection(EMPTY_SELECTION);
    setCursor(null);
    setMenu({ x: e.clientX, y: e.clientY });
  };

  const rowEvents = useRef<TreeRowEvents>(null!);
  rowEvents.current = {
    pointerDown: onRowPointerDown,
    click: onRowClick,
    doubleClick: onRowDoubleClick,
    contextMenu: onRowContextMenu,
    hover: (e, path) => {
      if (e.buttons === 0 && !isDragging() && !menu && hover !== path) setHover(path);
    },
    unhover: (path) => setHover((h) => (h === path ? null : h)),
    toggle: toggleFolder,
    renameChange: ops.setRenameName,
    renameKey: (e, path) => {
      e.stopPropagation();
      if (e.key === "Enter") {
        e.preventDefault();
        void ops.commitRename(path);
      } else if (e.key === "Escape") {
        e.preventDefault();
        ops.cancelRename();
      }
    },
    renameBlur: (path) => void ops.commitRename(path),
    renameInput: ops.renameInputRef,
  };

  // ----- rendering -----

  if (!workspaceId) {
    return <div className="file-tree-empty">Open a workspace folder from the top switcher to explore files.</div>;
  }

  const treeCut = listingCut(tree);
  const { rowWindow } = view;
  // A failed listing shows its reason, not the rows of an earlier one.
  const shownRows = failure === null ? rows.slice(rowWindow.start, rowWindow.end) : [];

  return (
    <div className="file-tree">
      <FileTreeToolbar
        filter={view.filter}
        onFilterChange={view.setFilter}
        onCreate={(isDir) => ops.startCreate(isDir)}
      />
      <TreeCreateBox ops={ops} />
      {failure !== null && (
        <LoadFailure
          what="The files could not be listed."
          reason={failure}
          onRetry={() => reportFailure(useAppStore.getState().refreshFileTree(), "Failed reloading the file tree")}
        />
      )}
      <div
        ref={containerRef}
        className="file-tree-list"
        role="tree"
        aria-multiselectable="true"
        tabIndex={0}
        onKeyDown={(e) =>
          handleTreeKey(e, {
            view,
            ops,
            selection,
            ordered,
            selectedEntries,
            cursor,
            setSelection,
            setCursor,
            menuOpen: menu !== null,
            closeMenu,
          })
        }
        onScroll={(e) => view.onScroll(e.currentTarget.scrollTop)}
        onPointerDown={onEmptyPointerDown}
        onContextMenu={onEmptyContextMenu}
        onPointerLeave={() => {
          if (!isDragging()) setHover(null);
        }}
      >
        <div
          ref={sizerRef}
          className="file-tree-sizer"
          style={{ height: failure === null ? rows.length * TREE_ROW_HEIGHT : 0 }}
        >
          {shownRows.map((row, i) => {
            const { node } = row;
            const selected = selectedSet.has(node.path);
            return (
              <TreeRowView
                key={node.path}
                node={node}
                depth={row.depth}
                expanded={row.expanded}
                index={rowWindow.start + i}
                selected={selected}
                hovered={hover === node.path}
                active={!selected && node.kind === "File" && node.path === activeFile}
                opacity={node.ignored ? 0.5 : cutSet.has(node.path) ? 0.55 : undefined}
                renameText={renamePath === node.path ? ops.renameName : null}
                events={rowEvents}
              />
            );
          })}
        </div>
      </div>
      {treeCut !== null && (
        <div className="file-tree-cut" role="note">
          {cutNotice(treeCut, "tree")}
        </div>
      )}
      {menu && (
        <TreeContextMenu
          x={menu.x}
          y={menu.y}
          entries={menuEntries}
          onChoose={(action) =>
            reportFailure(
              runTreeMenuAction(action, {
                ...(bridge ? { bridge } : {}),
                workspaceId,
                workspaceRoot: workspace?.root_path ?? null,
                gitStatus,
                selectedEntries,
                ordered,
                toggleFolder,
                ops,
              }),
              "The action failed",
            )
          }
          onClose={closeMenu}
        />
      )}
    </div>
  );
}

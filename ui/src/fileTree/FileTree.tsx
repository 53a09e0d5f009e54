import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type {
  KeyboardEvent as ReactKeyboardEvent,
  MouseEvent as ReactMouseEvent,
  PointerEvent as ReactPointerEvent,
} from "react";
import { daemonClient } from "../api/daemonClient";
import { cutNotice, listingCut } from "../api/listingCut";
import type { FileTreeNode } from "../api/wire";
import { openFileReporting } from "../editor/openFileReporting";
import { errorMessage } from "../shared/errorMessage";
import { Icon } from "../shared/Icon";
import { scrollToRevealRow, virtualRowWindow } from "../shared/virtualRows";
import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { autoScrollStep, movedBeyondThreshold, rowAtOffset, TREE_ROW_HEIGHT } from "./dragGeometry";
import { buildPathIndex } from "./flattenTree";
import { hasPrimaryModifier, isMacPlatform } from "../sidebar/primaryModifier";
import { TreeContextMenu } from "./TreeContextMenu";
import { lazyRowIndex } from "./rowIndex";
import { useTreeRows } from "./useTreeRows";
import { TreeRowView, type TreeRowEvents } from "./TreeRowView";
import { treeMenuEntries, type TreeMenuAction } from "./treeMenu";
import {
  absoluteCopy,
  copyLines,
  createTreeEntry,
  insertPathsInTerminal,
  pasteTreeEntries,
  relativeCopyToast,
  reloadTreeAndGit,
  renameTreeEntry,
  stageTreePaths,
  trashTreeEntries,
  type TreeOperationDeps,
} from "./treeOperations";
import {
  changesUnder,
  parentDir,
  rebaseExpanded,
  rebasePath,
  renameSelectionEnd,
  targetFolderOf,
  topLevelPaths,
} from "./treePaths";
import {
  applySelectionClick,
  arrowTarget,
  dragSelection,
  EMPTY_SELECTION,
  isSameOrBelow,
  orderedSelection,
  pruneSelection,
  removeUnder,
  singleSelection,
  type TreeSelection,
} from "./treeSelection";
import "./fileTree.css";

const INITIAL_EXPANDED = ["src", "lurvik-daemon", "lurvik-ui"];
const OVERSCAN_ROWS = 16;
const INITIAL_VIEWPORT_HEIGHT = 600;

interface DragSelection {
  startX: number;
  startY: number;
  moved: boolean;
  anchorRow: number | null;
  additive: boolean;
  base: readonly string[];
  pointerY: number;
  frame: number | null;
  stop(): void;
}

interface CreateState {
  parentDir: string;
  isDir: boolean;
}

interface Guards {
  committing: boolean;
  cancelled: boolean;
}

const IS_MAC = isMacPlatform();

export function FileTree() {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const workspace = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId) ?? null);
  const tree = useAppStore((s) => s.tree);
  const gitStatus = useAppStore((s) => s.gitStatus);
  const includeHidden = useAppStore((s) => s.includeHiddenFiles);
  const activeFile = useEditorStore((s) => {
    if (!workspaceId) return null;
    const byWs = s.focusedPane === "split" ? s.activeSplitByWs : s.activePrimaryByWs;
    return byWs[workspaceId] ?? null;
  });
  const hasTerminal = useTerminalStore((s) => (workspaceId ? (s.sessionsByWs[workspaceId]?.length ?? 0) > 0 : false));

  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(INITIAL_EXPANDED));
  const [filter, setFilter] = useState("");
  const [selection, setSelection] = useState<TreeSelection>(EMPTY_SELECTION);
  const [cursor, setCursor] = useState<string | null>(null);
  const [hover, setHover] = useState<string | null>(null);
  const [cut, setCut] = useState<string[]>([]);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [create, setCreate] = useState<CreateState | null>(null);
  const [createName, setCreateName] = useState("");
  const [renamePath, setRenamePath] = useState<string | null>(null);
  const [renameName, setRenameName] = useState("");
  const [scrollTop, setScrollTop] = useState(0);
  const [viewportHeight, setViewportHeight] = useState(INITIAL_VIEWPORT_HEIGHT);

  const containerRef = useRef<HTMLDivElement>(null);
  const sizerRef = useRef<HTMLDivElement>(null);
  const renameInputRef = useRef<HTMLInputElement>(null);
  const clickGuard = useRef(false);
  const drag = useRef<DragSelection | null>(null);
  const createGuards = useRef<Guards>({ committing: false, cancelled: false });
  const renameGuards = useRef<Guards>({ committing: false, cancelled: false });

  const rows = useTreeRows(tree, expanded, filter);
  const visiblePaths = useMemo(() => rows.map((r) => r.node.path), [rows]);
  const rowIndexByPath = useMemo(() => lazyRowIndex(visiblePaths), [visiblePaths]);
  const pathIndex = useMemo(() => buildPathIndex(tree), [tree]);
  const ordered = useMemo(() => orderedSelection(selection, visiblePaths), [selection, visiblePaths]);
  const selectedEntries = useMemo(
    () => ordered.map((p) => pathIndex.get(p)).filter((n): n is FileTreeNode => n !== undefined),
    [ordered, pathIndex],
  );
  const selectedSet = useMemo(() => new Set(selection.selected), [selection]);
  const cutSet = useMemo(() => new Set(cut), [cut]);

  // Event listeners on the window read the latest values through this ref.
  const latest = useRef({ visiblePaths, selection });
  latest.current = { visiblePaths, selection };

  // ----- scrolling and measuring -----

  useLayoutEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const measure = () => {
      if (el.clientHeight > 0) setViewportHeight(el.clientHeight);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [workspaceId]);

  const revealRow = useCallback((index: number) => {
    const el = containerRef.current;
    if (!el) return;
    const next = scrollToRevealRow(el.scrollTop, el.clientHeight || INITIAL_VIEWPORT_HEIGHT, TREE_ROW_HEIGHT, index);
    if (next !== null) el.scrollTop = next;
  }, []);

  const focusTree = () => containerRef.current?.focus({ preventScroll: true });

  // ----- drag selection -----

  const endDrag = useCallback(() => {
    drag.current?.stop();
    drag.current = null;
  }, []);

  const applyDragAt = useCallback((pointerY: number) => {
    const d = drag.current;
    const sizer = sizerRef.current;
    const paths = latest.current.visiblePaths;
    if (!d || !sizer || paths.length === 0) return;
    const rect = sizer.getBoundingClientRect();
    let row: number;
    const offset = pointerY - rect.top;
    if (rect.height > 0) {
      if (d.anchorRow === null) {
        if (offset >= paths.length * TREE_ROW_HEIGHT) return;
        d.anchorRow = paths.length - 1;
      }
      row = rowAtOffset(offset, paths.length);
    } else {
      const hit = document.elementFromPoint(d.startX, pointerY)?.closest("[data-row-index]");
      if (!hit) return;
      row = Number(hit.getAttribute("data-row-index"));
      if (d.anchorRow === null) d.anchorRow = paths.length - 1;
    }
    setSelection(dragSelection(paths, d.anchorRow, row, d.additive ? d.base : []));
    setCursor(paths[row]);
  }, []);

  const startDrag = useCallback(
    (e: ReactPointerEvent, anchorRow: number | null, additive: boolean, base: readonly string[]) => {
      endDrag();
      const onMove = (ev: PointerEvent) => {
        const d = drag.current;
        if (!d) return;
        if (!d.moved) {
          if (!movedBeyondThreshold(ev.clientX - d.startX, ev.clientY - d.startY)) return;
          d.moved = true;
          setHover(null);
        }
        d.pointerY = ev.clientY;
        applyDragAt(ev.clientY);
        const scroller = containerRef.current;
        if (!scroller || d.frame !== null) return;
        const bounds = scroller.getBoundingClientRect();
        if (autoScrollStep(ev.clientY, bounds.top, bounds.bottom) === 0) return;
        const tick = () => {
          const cur = drag.current;
          if (!cur) return;
          const box = scroller.getBoundingClientRect();
          const step = autoScrollStep(cur.pointerY, box.top, box.bottom);
          if (step === 0) {
            cur.frame = null;
            return;
          }
          scroller.scrollTop += step;
          applyDragAt(cur.pointerY);
          cur.frame = requestAnimationFrame(tick);
        };
        d.frame = requestAnimationFrame(tick);
      };
      const onUp = () => {
        endDrag();
        // The click that follows this release still sees the guard.
        setTimeout(() => {
          clickGuard.current = false;
        }, 0);
      };
      const stop = () => {
        if (drag.current?.frame != null) cancelAnimationFrame(drag.current.frame);
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
        window.removeEventListener("pointercancel", onUp);
      };
      drag.current = {
        startX: e.clientX,
        startY: e.clientY,
        moved: false,
        anchorRow,
        additive,
        base,
        pointerY: e.clientY,
        frame: null,
        stop,
      };
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onUp);
    },
    [applyDragAt, endDrag],
  );

  useEffect(() => endDrag, [endDrag]);

  // ----- lifecycle -----

  useEffect(() => {
    endDrag();
    setSelection(EMPTY_SELECTION);
    setCursor(null);
    setHover(null);
    setCut([]);
    setMenu(null);
    setCreate(null);
    setRenamePath(null);
  }, [workspaceId, endDrag]);

  useEffect(() => {
    if (tree.length === 0) return;
    setSelection((s) => pruneSelection(s, (p) => pathIndex.has(p)));
    setCut((c) => (c.every((p) => pathIndex.has(p)) ? c : c.filter((p) => pathIndex.has(p))));
  }, [tree, pathIndex]);

  // ----- operations -----

  const operationDeps = useCallback((): TreeOperationDeps | null => {
    if (!workspaceId) return null;
    const app = useAppStore.getState();
    const editor = useEditorStore.getState();
    return {
      workspaceId,
      createEntry: (req) => daemonClient.createEntry(workspaceId, req),
      renameEntry: (req) => daemonClient.renameEntry(workspaceId, req),
      deleteEntry: (req) => daemonClient.deleteEntry(workspaceId, req),
      stageFiles: (req) => daemonClient.stageFiles(workspaceId, req),
      unstageFiles: (req) => daemonClient.unstageFiles(workspaceId, req),
      refreshFileTree: () => app.refreshFileTree(),
      refreshGitAndReview: () => app.refreshGitAndReview(),
      renameOpenPath: (from, to) => editor.renameOpenPath(workspaceId, from, to),
      closeDeletedPaths: (paths) => editor.closeDeletedPaths(workspaceId, paths),
      confirm: (question) => window.confirm(question),
      toast: (kind, message) => app.pushToast({ kind, message }),
    };
  }, [workspaceId]);

  const toggleFolder = (path: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  const switchToCode = () => {
    if (useAppStore.getState().mode !== "code") useAppStore.getState().setMode("code");
  };

  const openFiles = async (paths: string[], pane?: "split") => {
    if (!workspaceId) return;
    for (const p of paths) await openFileReporting(workspaceId, p, pane ? { pane } : undefined);
    switchToCode();
  };

  const startCreate = (isDir: boolean, entry?: FileTreeNode | null) => {
    createGuards.current = { committing: false, cancelled: false };
    let target: string;
    if (entry !== undefined) target = targetFolderOf(entry);
    else if (selection.selected.length === 1) {
      const only = selection.selected[0];
      const node = pathIndex.get(only);
      target = node ? targetFolderOf(node) : parentDir(only);
    } else target = "";
    if (target) setExpanded((prev) => new Set(prev).add(target));
    setCreate({ parentDir: target, isDir });
    setCreateName("");
  };

  const commitCreate = async () => {
    const guards = createGuards.current;
    const deps = operationDeps();
    if (!create || !deps || guards.committing || guards.cancelled) return;
    guards.committing = true;
    const { parentDir: target, isDir } = create;
    setCreate(null);
    try {
      const path = await createTreeEntry(deps, target, createName, isDir);
      if (path === null) return;
      if (target) setExpanded((prev) => new Set(prev).add(target));
      setCreateName("");
      setSelection(singleSelection(path));
      setCursor(path);
      if (!isDir) await openFiles([path]);
    } finally {
      guards.committing = false;
    }
  };

  const startRename = (entry: FileTreeNode) => {
    renameGuards.current = { committing: false, cancelled: false };
    setRenamePath(entry.path);
    setRenameName(entry.name);
    requestAnimationFrame(() => {
      const input = renameInputRef.current;
      if (!input) return;
      input.focus();
      input.setSelectionRange(0, renameSelectionEnd(entry.name, entry.kind === "File"));
    });
  };

  const commitRename = async (oldPath: string) => {
    const guards = renameGuards.current;
    const deps = operationDeps();
    if (!deps || guards.committing || guards.cancelled) return;
    guards.committing = true;
    setRenamePath(null);
    try {
      const to = await renameTreeEntry(deps, oldPath, renameName);
      if (to === null) return;
      setExpanded((prev) =>
        [...prev].some((p) => isSameOrBelow(p, oldPath))
          ? new Set([...prev].map((p) => rebasePath(p, oldPath, to)))
          : prev,
      );
      await reloadTreeAndGit(deps);
      setSelection(singleSelection(to));
      setCursor(to);
    } finally {
      guards.committing = false;
    }
  };

  const trash = async (paths: string[]) => {
    const deps = operationDeps();
    if (!deps) return;
    const deleted = await trashTreeEntries(deps, paths);
    if (deleted.length === 0) return;
    setSelection((s) => removeUnder(s, deleted));
    await reloadTreeAndGit(deps);
  };

  const cutPaths = (paths: string[]) => {
    const roots = topLevelPaths(paths);
    if (roots.length === 0) return;
    setCut(roots);
    useAppStore
      .getState()
      .pushToast({ kind: "info", message: roots.length === 1 ? `Cut ${roots[0]}` : `Cut ${roots.length} items` });
  };

  const paste = async (target: string) => {
    const deps = operationDeps();
    if (!deps || cut.length === 0) return;
    const { moves, completed } = await pasteTreeEntries(deps, cut, target);
    if (!completed) return;
    setCut([]);
    if (moves.length === 0) return;
    setExpanded((prev) => {
      const next = rebaseExpanded(prev, moves);
      if (target) next.add(target);
      return next;
    });
    await reloadTreeAndGit(deps);
    const destinations = moves.map((m) => m.to);
    const last = destinations[destinations.length - 1];
    setSelection({ selected: destinations, anchor: last });
    setCursor(last);
  };

  const insertPaths = async (paths: string[]) => {
    if (!workspaceId) return;
    const terminal = useTerminalStore.getState();
    await insertPathsInTerminal(
      {
        drawerOpen: () => useTerminalStore.getState().drawerOpen,
        openDrawer: async () => {
          await terminal.setDrawerOpen(workspaceId, true);
        },
        sendInputToActive: (text) => useTerminalStore.getState().sendInputToActive(workspaceId, text),
      },
      paths,
      (kind, message) => useAppStore.getState().pushToast({ kind, message }),
    );
  };

  const selectedChanges = (list: "staged" | "unstaged") =>
    gitStatus?.is_repo ? changesUnder(gitStatus[list], ordered) : [];

  const runMenuAction = async (action: TreeMenuAction) => {
    const deps = operationDeps();
    if (!deps || !workspaceId) return;
    const single = selectedEntries.length === 1 ? selectedEntries[0] : null;
    const targetFolder = targetFolderOf(single);
    const files = selectedEntries.filter((e) => e.kind === "File").map((e) => e.path);
    switch (action) {
      case "newFile":
      case "newFolder":
        startCreate(action === "newFolder", single);
        break;
      case "paste":
        await paste(targetFolder);
        break;
      case "openTerminal":
        await useTerminalStore.getState().openOrFocusTerminal(workspaceId, targetFolder || undefined);
        break;
      case "refresh":
        await useAppStore.getState().refreshFileTree();
        break;
      case "open":
      case "openSelected":
        await openFiles(files);
        break;
      case "openSplit":
        await openFiles(files, "split");
        break;
      case "openReview":
        if (single) {
          useAppStore.getState().setMode("review");
          await useAppStore.getState().selectReviewFile(single.path);
        }
        break;
      case "toggleFolder":
        if (single) toggleFolder(single.path);
        break;
      case "stage":
      case "unstage":
        await stageTreePaths(deps, selectedChanges(action === "stage" ? "unstaged" : "staged"), action === "stage");
        break;
      case "insertPaths":
        await insertPaths(ordered);
        break;
      case "copyRelative":
        await copyLines(ordered, relativeCopyToast(ordered.length), writeClipboard, deps.toast);
        break;
      case "copyAbsolute":
        if (workspace?.root_path) {
          const copy = absoluteCopy(workspace.root_path, ordered);
          await copyLines(copy.lines, copy.toast, writeClipboard, deps.toast);
        }
        break;
      case "cut":
        cutPaths(ordered);
        break;
      case "rename":
        if (single) startRename(single);
        break;
      case "trash":
        await trash(ordered);
        break;
    }
  };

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

  const closeMenu = useCallback(() => setMenu(null), []);

  // ----- pointer -----

  const isMenuGesture = (e: { button: number; ctrlKey: boolean }) => IS_MAC && e.button === 0 && e.ctrlKey;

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
    else void openFiles([node.path]);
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

  // ----- keyboard -----

  const selectAlone = (path: string) => {
    setSelection(singleSelection(path));
    setCursor(path);
    const i = rowIndexByPath.get(path);
    if (i !== undefined) revealRow(i);
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    const target = e.target as HTMLElement;
    if (target.tagName === "INPUT" || target.tagName === "TEXTAREA") return;
    const mod = hasPrimaryModifier(e);
    const key = e.key;
    const single = selectedEntries.length === 1 ? selectedEntries[0] : null;
    const roots = topLevelPaths(ordered);
    if (mod && key.toLowerCase() === "a") {
      e.preventDefault();
      if (visiblePaths.length > 0) {
        setSelection({ selected: [...visiblePaths], anchor: visiblePaths[0] });
        setCursor(visiblePaths[0]);
      }
    } else if (key === "ArrowDown" || key === "ArrowUp") {
      if (visiblePaths.length === 0) return;
      e.preventDefault();
      const row = arrowTarget(visiblePaths, cursor, selection.anchor, key === "ArrowDown");
      const path = visiblePaths[row];
      setCursor(path);
      setSelection((s) => applySelectionClick(s, visiblePaths, path, false, e.shiftKey));
      revealRow(row);
    } else if (key === "ArrowRight" && single?.kind === "Directory") {
      e.preventDefault();
      if (!expanded.has(single.path)) toggleFolder(single.path);
      else {
        const next = visiblePaths[(rowIndexByPath.get(single.path) ?? -2) + 1];
        if (next && next.startsWith(single.path + "/")) selectAlone(next);
      }
    } else if (key === "ArrowLeft" && single) {
      e.preventDefault();
      if (single.kind === "Directory" && expanded.has(single.path)) toggleFolder(single.path);
      else {
        const parent = parentDir(single.path);
        if (parent && rowIndexByPath.has(parent)) selectAlone(parent);
      }
    } else if (key === "Enter" && selectedEntries.length > 0) {
      e.preventDefault();
      if (single?.kind === "Directory") toggleFolder(single.path);
      else void openFiles(selectedEntries.filter((n) => n.kind === "File").map((n) => n.path));
    } else if (mod && key.toLowerCase() === "x" && roots.length > 0) {
      e.preventDefault();
      cutPaths(ordered);
    } else if (mod && key.toLowerCase() === "v" && cut.length > 0 && selectedEntries.length <= 1) {
      e.preventDefault();
      void paste(targetFolderOf(single));
    } else if (key === "F2" && single) {
      e.preventDefault();
      startRename(single);
    } else if ((key === "Delete" || (key === "Backspace" && e.metaKey)) && roots.length > 0) {
      e.preventDefault();
      void trash(ordered);
    } else if (key === "Escape") {
      if (menu) setMenu(null);
      else if (cut.length > 0) setCut([]);
      else if (selection.selected.length > 0) {
        setSelection(EMPTY_SELECTION);
        setCursor(null);
      }
    }
  };

  const rowEvents = useRef<TreeRowEvents>(null!);
  rowEvents.current = {
    pointerDown: onRowPointerDown,
    click: onRowClick,
    doubleClick: onRowDoubleClick,
    contextMenu: onRowContextMenu,
    hover: (e, path) => {
      if (e.buttons === 0 && !drag.current && !menu && hover !== path) setHover(path);
    },
    unhover: (path) => setHover((h) => (h === path ? null : h)),
    toggle: toggleFolder,
    renameChange: setRenameName,
    renameKey: (e, path) => {
      e.stopPropagation();
      if (e.key === "Enter") {
        e.preventDefault();
        void commitRename(path);
      } else if (e.key === "Escape") {
        e.preventDefault();
        renameGuards.current.cancelled = true;
        setRenamePath(null);
      }
    },
    renameBlur: (path) => void commitRename(path),
    renameInput: renameInputRef,
  };

  // ----- rendering -----

  if (!workspaceId) {
    return <div className="file-tree-empty">Open a workspace folder from the top switcher to explore files.</div>;
  }

  const treeCut = listingCut(tree);
  const window_ = virtualRowWindow(scrollTop, viewportHeight, TREE_ROW_HEIGHT, rows.length, OVERSCAN_ROWS);
  const shownRows = rows.slice(window_.start, window_.end);

  return (
    <div className="file-tree">
      <div className="file-tree-toolbar">
        <label className="file-tree-filter">
          <Icon name="search" size={12} />
          <input
            type="text"
            value={filter}
            placeholder="Filter files…"
            onChange={(e) => setFilter(e.target.value)}
            spellCheck={false}
          />
        </label>
        <button type="button" className="file-tree-tool" title="New File" onClick={() => startCreate(false)}>
          <Icon name="filePlus" />
        </button>
        <button type="button" className="file-tree-tool" title="New Folder" onClick={() => startCreate(true)}>
          <Icon name="folderPlus" />
        </button>
        <button
          type="button"
          className={includeHidden ? "file-tree-tool active" : "file-tree-tool"}
          title={includeHidden ? "Hide Hidden & Gitignored Files" : "Show Hidden & Gitignored Files"}
          onClick={() => reportFailure(useAppStore.getState().setIncludeHiddenFiles(!includeHidden), "Failed reloading the file tree")}
        >
          <Icon name={includeHidden ? "eye" : "eyeOff"} />
        </button>
        <button
          type="button"
          className="file-tree-tool"
          title="Refresh File Tree"
          onClick={() => reportFailure(useAppStore.getState().refreshFileTree(), "Failed reloading the file tree")}
        >
          <Icon name="refresh" />
        </button>
      </div>
      {create && (
        <div className="file-tree-create">
          <div className="file-tree-create-caption">
            {create.isDir ? "New folder in " : "New file in "}
            <code>{create.parentDir || "/"}</code>
          </div>
          <input
            autoFocus
            className="file-tree-create-input"
            value={createName}
            placeholder={create.isDir ? "folder-name" : "filename.ts"}
            spellCheck={false}
            onChange={(e) => setCreateName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void commitCreate();
              } else if (e.key === "Escape") {
                e.preventDefault();
                createGuards.current.cancelled = true;
                setCreate(null);
              }
            }}
            onBlur={() => {
              const g = createGuards.current;
              if (!g.committing && !g.cancelled) setCreate(null);
            }}
          />
        </div>
      )}
      <div
        ref={containerRef}
        className="file-tree-list"
        role="tree"
        aria-multiselectable="true"
        tabIndex={0}
        onKeyDown={onKeyDown}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        onPointerDown={onEmptyPointerDown}
        onContextMenu={onEmptyContextMenu}
        onPointerLeave={() => {
          if (!drag.current) setHover(null);
        }}
      >
        <div ref={sizerRef} className="file-tree-sizer" style={{ height: rows.length * TREE_ROW_HEIGHT }}>
          {shownRows.map((row, i) => {
            const { node } = row;
            const selected = selectedSet.has(node.path);
            return (
              <TreeRowView
                key={node.path}
                node={node}
                depth={row.depth}
                expanded={row.expanded}
                index={window_.start + i}
                selected={selected}
                hovered={hover === node.path}
                active={!selected && node.kind === "File" && node.path === activeFile}
                opacity={node.ignored ? 0.5 : cutSet.has(node.path) ? 0.55 : undefined}
                renameText={renamePath === node.path ? renameName : null}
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
          onChoose={(action) => reportFailure(runMenuAction(action), "The action failed")}
          onClose={closeMenu}
        />
      )}
    </div>
  );
}

function reportFailure(work: Promise<unknown>, fallback: string): void {
  work.catch((failure: unknown) => useAppStore.getState().pushToast({ kind: "error", message: errorMessage(failure, fallback) }));
}

async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error("no clipboard");
  await navigator.clipboard.writeText(text);
}

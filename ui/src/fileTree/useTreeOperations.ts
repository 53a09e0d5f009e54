import { useCallback, useRef, useState } from "react";
import type { RefObject } from "react";
import { daemonClient } from "../api/daemonClient";
import type { FileTreeNode } from "../api/wire";
import type { PathIndex } from "./flattenTree";
import { openFileReporting } from "../editor/openFileReporting";
import { holdKeysForFile } from "../editor/fileKeyHold";
import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { askConfirmation } from "../dialogs/confirm/confirmation";
import { holdKeysForTerminal } from "../terminal/terminalTypeAhead";
import { showLiveTerminal } from "../terminal/liveTerminal";
import {
  createTreeEntry,
  cutMessage,
  insertPathsInTerminal,
  pasteTreeEntries,
  pastedMessage,
  reloadTreeAndGit,
  renameTreeEntry,
  trashTreeEntries,
  type TreeOperationDeps,
} from "./treeOperations";
import { parentDir, rebaseExpanded, renameSelectionEnd, targetFolderOf, topLevelPaths } from "./treePaths";
import { onlyNarrowedSince, removeUnder, type TreeSelection } from "./treeSelection";
import { isAtOrBelow, rebasePath } from "../shared/pathBelow";

export interface CreateState {
  parentDir: string;
  isDir: boolean;
}

// A field that commits on Enter and on blur: whichever comes first commits, and Escape
// keeps the blur that follows from committing.
interface Guards {
  committing: boolean;
  cancelled: boolean;
}

export interface TreeOperationsInput {
  workspaceId: string | null;
  pathIndex: PathIndex;
  selection: TreeSelection;
  setSelection(update: TreeSelection | ((prev: TreeSelection) => TreeSelection)): void;
  setCursor(path: string | null): void;
  setExpanded(update: (prev: Set<string>) => Set<string>): void;
  expandFolder(path: string): void;
}

/** The daemon client and the stores, bound to one workspace. */
export function treeOperationDeps(workspaceId: string): TreeOperationDeps {
  const app = useAppStore.getState();
  const editor = useEditorStore.getState();
  return {
    workspaceId,
    createEntry: (req) => daemonClient.createEntry(workspaceId, req),
    renameEntry: (req) => daemonClient.renameEntry(workspaceId, req),
    deleteEntry: (req) => daemonClient.deleteEntry(workspaceId, req),
    stageFiles: (req) => app.ownGitWrite(() => daemonClient.stageFiles(workspaceId, req)),
    unstageFiles: (req) => app.ownGitWrite(() => daemonClient.unstageFiles(workspaceId, req)),
    refreshFileTree: () => app.refreshFileTree(),
    refreshGitAndReview: () => app.refreshGitAndReview(),
    renameOpenPath: (from, to) => editor.renameOpenPath(workspaceId, from, to),
    closeDeletedPaths: (paths) => editor.closeDeletedPaths(workspaceId, paths),
    unsavedPaths: (paths) =>
      Object.values(useEditorStore.getState().buffers)
        .filter((b) => b.workspaceId === workspaceId && b.isDirty && paths.some((p) => isAtOrBelow(b.path, p)))
        .map((b) => b.path)
        .sort(),
    confirm: askConfirmation,
    toast: (kind, message) => app.pushToast({ kind, message }),
  };
}

// The tree's file operations and the state they keep between steps: the cut set, the
// create box and the row being renamed.
export function useTreeOperations(input: TreeOperationsInput) {
  const { workspaceId, pathIndex, selection, setSelection, setCursor, setExpanded, expandFolder } = input;
  const [cut, setCut] = useState<string[]>([]);
  const [create, setCreate] = useState<CreateState | null>(null);
  const [createName, setCreateName] = useState("");
  const [renamePath, setRenamePath] = useState<string | null>(null);
  const [renameName, setRenameName] = useState("");
  const renameInputRef = useRef<HTMLInputElement>(null);
  const createGuards = useRef<Guards>({ committing: false, cancelled: false });
  const renameGuards = useRef<Guards>({ committing: false, cancelled: false });

  // The selection as of the last render, read after an operation's awaits.
  const selectionNow = useRef(selection);
  selectionNow.current = selection;
  // Selects an operation's result unless the person chose other rows while it ran.
  const selectResult = (before: TreeSelection, selected: string[], cursor: string) => {
    if (!onlyNarrowedSince(selectionNow.current, before)) return;
    setSelection({ selected, anchor: cursor });
    setCursor(cursor);
  };

  const openFiles = async (paths: string[], pane?: "split") => {
    if (!workspaceId) return;
    // What is typed as they open is for the last, which is shown.
    const last = paths.at(-1);
    if (last !== undefined) holdKeysForFile(workspaceId, last);
    for (const p of paths) await openFileReporting(workspaceId, p, { ...(pane ? { pane } : {}), holdKeys: false });
    if (useAppStore.getState().mode !== "code") useAppStore.getState().setMode("code");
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
    expandFolder(target);
    setCreate({ parentDir: target, isDir });
    setCreateName("");
  };

  const commitCreate = async () => {
    const guards = createGuards.current;
    if (!create || !workspaceId || guards.committing || guards.cancelled) return;
    guards.committing = true;
    const { parentDir: target, isDir } = create;
    setCreate(null);
    const before = selectionNow.current;
    try {
      const path = await createTreeEntry(treeOperationDeps(workspaceId), target, createName, isDir);
      if (path === null) return;
      expandFolder(target);
      setCreateName("");
      selectResult(before, [path], path);
      if (!isDir) await openFiles([path]);
    } finally {
      guards.committing = false;
    }
  };

  const cancelCreate = () => {
    createGuards.current.cancelled = true;
    setCreate(null);
  };

  const blurCreate = () => {
    const g = createGuards.current;
    if (!g.committing && !g.cancelled) setCreate(null);
  };

  const startRename = (entry: FileTreeNode) => {
    renameGuards.current = { committing: false, cancelled: false };
    setRenamePath(entry.path);
    setRenameName(entry.name);
    requestAnimationFrame(() => {
      const field = renameInputRef.current;
      if (!field) return;
      field.focus();
      field.setSelectionRange(0, renameSelectionEnd(entry.name, entry.kind === "File"));
    });
  };

  const commitRename = async (oldPath: string) => {
    const guards = renameGuards.current;
    if (!workspaceId || guards.committing || guards.cancelled) return;
    guards.committing = true;
    setRenamePath(null);
    const before = selectionNow.current;
    try {
      const deps = treeOperationDeps(workspaceId);
      const to = await renameTreeEntry(deps, oldPath, renameName);
      if (to === null) return;
      setExpanded((prev) =>
        [...prev].some((p) => isAtOrBelow(p, oldPath))
          ? new Set([...prev].map((p) => rebasePath(p, oldPath, to)))
          : prev,
      );
      await reloadTreeAndGit(deps);
      selectResult(before, [to], to);
    } finally {
      guards.committing = false;
    }
  };

  const cancelRename = () => {
    renameGuards.current.cancelled = true;
    setRenamePath(null);
  };

  const trash = async (paths: string[]) => {
    if (!workspaceId) return;
    const deps = treeOperationDeps(workspaceId);
    const deleted = await trashTreeEntries(deps, paths);
    if (deleted.length === 0) return;
    setSelection((s) => removeUnder(s, deleted));
    await reloadTreeAndGit(deps);
  };

  const cutPaths = (paths: string[]) => {
    const roots = topLevelPaths(paths);
    if (roots.length === 0) return;
    setCut(roots);
    useAppStore.getState().pushToast({ kind: "info", message: cutMessage(roots) });
  };

  const paste = async (target: string) => {
    if (!workspaceId || cut.length === 0) return;
    const before = selectionNow.current;
    const deps = treeOperationDeps(workspaceId);
    const { moves, completed } = await pasteTreeEntries(deps, cut, target);
    if (!completed) return;
    setCut([]);
    if (moves.length === 0) return;
    // The cut's toast would still name as cut what has now moved.
    const app = useAppStore.getState();
    for (const toast of app.toasts) if (toast.message === cutMessage(cut)) app.dismissToast(toast.id);
    app.pushToast({ kind: "info", message: pastedMessage(moves, target) });
    setExpanded((prev) => {
      const next = rebaseExpanded(prev, moves);
      if (target) next.add(target);
      return next;
    });
    await reloadTreeAndGit(deps);
    const destinations = moves.map((m) => m.to);
    selectResult(before, destinations, destinations[destinations.length - 1]);
  };

  const insertPaths = async (paths: string[]) => {
    if (!workspaceId) return;
    await insertPathsInTerminal(
      { holdAfter: holdKeysForTerminal, showLiveTerminal: () => showLiveTerminal(workspaceId) },
      paths,
      (kind, message) => useAppStore.getState().pushToast({ kind, message }),
    );
  };

  /** Forgets everything tied to the workspace that was shown. */
  const reset = useCallback(() => {
    setCut([]);
    setCreate(null);
    setRenamePath(null);
  }, []);

  /** Drops cut paths the new tree no longer has. */
  const pruneCut = useCallback(
    (exists: (path: string) => boolean) => setCut((c) => (c.every(exists) ? c : c.filter(exists))),
    [],
  );

  return {
    cut,
    clearCut: () => setCut([]),
    cutPaths,
    paste,
    create,
    createName,
    setCreateName,
    startCreate,
    commitCreate,
    cancelCreate,
    blurCreate,
    renamePath,
    renameName,
    setRenameName,
    renameInputRef: renameInputRef as RefObject<HTMLInputElement | null>,
    startRename,
    commitRename,
    cancelRename,
    trash,
    openFiles,
    insertPaths,
    reset,
    pruneCut,
  };
}

export type TreeOperations = ReturnType<typeof useTreeOperations>;

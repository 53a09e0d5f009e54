import { errorMessage } from "../shared/errorMessage";
import { planPaste, renameTarget, topLevelPaths, joinPath, type Move } from "./treePaths";
import { shellQuotePaths } from "../terminal/shellQuote";
import type { ConfirmationRequest } from "../dialogs/confirm/confirmation";

// What the file operations need from the daemon client and the stores. The view hands in
// the real ones; tests hand in recorders.
export interface TreeOperationDeps {
  workspaceId: string;
  createEntry(req: { path: string; is_dir: boolean }): Promise<unknown>;
  renameEntry(req: { from_path: string; to_path: string }): Promise<unknown>;
  deleteEntry(req: { path: string; use_trash: boolean }): Promise<unknown>;
  stageFiles(req: { paths: string[] }): Promise<unknown>;
  unstageFiles(req: { paths: string[] }): Promise<unknown>;
  refreshFileTree(): Promise<void>;
  refreshGitAndReview(): Promise<void>;
  renameOpenPath(from: string, to: string): Promise<void>;
  closeDeletedPaths(paths: string[]): void;
  /** The open files at or below the paths whose edits are not saved. */
  unsavedPaths(paths: readonly string[]): string[];
  confirm(request: ConfirmationRequest): boolean | Promise<boolean>;
  toast(kind: "info" | "error", message: string): void;
}

/** Reloads after an operation that went through; a failed reload is told apart, never thrown. */
async function reloadReporting(deps: TreeOperationDeps, reload: () => Promise<unknown>): Promise<void> {
  try {
    await reload();
  } catch (error) {
    deps.toast("error", errorMessage(error, "Failed reloading the file tree"));
  }
}

export function reloadTreeAndGit(deps: TreeOperationDeps): Promise<void> {
  return reloadReporting(deps, () => Promise.all([deps.refreshFileTree(), deps.refreshGitAndReview()]));
}

// Creates a file or folder in `folder`; gives the new path, or null when nothing was made.
export async function createTreeEntry(
  deps: TreeOperationDeps,
  folder: string,
  typed: string,
  isDir: boolean,
): Promise<string | null> {
  const name = typed.trim();
  if (!name) return null;
  const path = joinPath(folder, name);
  try {
    await deps.createEntry({ path, is_dir: isDir });
  } catch (error) {
    deps.toast("error", errorMessage(error, "Create failed"));
    return null;
  }
  await reloadReporting(deps, () => deps.refreshFileTree());
  return path;
}

// Renames an entry; gives the new path, or null when nothing was renamed.
export async function renameTreeEntry(deps: TreeOperationDeps, from: string, typed: string): Promise<string | null> {
  const to = renameTarget(from, typed);
  if (to === null) return null;
  try {
    await deps.renameEntry({ from_path: from, to_path: to });
    await deps.renameOpenPath(from, to);
  } catch (error) {
    deps.toast("error", errorMessage(error, "Rename failed"));
    return null;
  }
  return to;
}

export function trashQuestion(roots: readonly string[]): string {
  return roots.length === 1 ? `Move "${roots[0]}" to Trash?` : `Move ${roots.length} selected items to Trash?`;
}

/** The Trash's question, naming the open files whose unsaved edits would be lost with it. */
export function trashConfirmation(roots: readonly string[], unsaved: readonly string[]): ConfirmationRequest {
  const title =
    unsaved.length === 1
      ? "This file has unsaved edits, which will be lost:"
      : "These files have unsaved edits, which will be lost:";
  return {
    question: trashQuestion(roots),
    details: unsaved.length > 0 ? { title, items: [...unsaved] } : null,
    confirmLabel: "Move to Trash",
  };
}

// Moves the top-level paths to the Trash one at a time, after asking; stops at the first
// failure. Gives the roots that went.
export async function trashTreeEntries(deps: TreeOperationDeps, paths: readonly string[]): Promise<string[]> {
  const roots = topLevelPaths(paths);
  if (roots.length === 0 || !(await deps.confirm(trashConfirmation(roots, deps.unsavedPaths(roots))))) return [];
  const deleted: string[] = [];
  for (const root of roots) {
    try {
      await deps.deleteEntry({ path: root, use_trash: true });
      deleted.push(root);
    } catch (error) {
      deps.toast("error", errorMessage(error, "Delete failed"));
      break;
    }
  }
  if (deleted.length > 0) deps.closeDeletedPaths(deleted);
  return deleted;
}

/** The toast of a cut: what is waiting to be moved. */
export function cutMessage(roots: readonly string[]): string {
  return roots.length === 1 ? `Cut ${roots[0]}` : `Cut ${roots.length} items`;
}

/** The toast of a paste that went through: what moved where. */
export function pastedMessage(moves: readonly Move[], target: string): string {
  if (moves.length === 1) return `Moved ${moves[0].from} to ${moves[0].to}`;
  return `Moved ${moves.length} items to ${target === "" ? "the workspace's top folder" : target}`;
}

export interface PasteResult {
  moves: Move[];
  /** False when a move failed: the cut set stays as it was. */
  completed: boolean;
}

// Moves the cut entries into `target` one at a time; stops at the first failure.
export async function pasteTreeEntries(
  deps: TreeOperationDeps,
  cut: readonly string[],
  target: string,
): Promise<PasteResult> {
  const moves: Move[] = [];
  for (const move of planPaste(cut, target)) {
    try {
      await deps.renameEntry({ from_path: move.from, to_path: move.to });
      await deps.renameOpenPath(move.from, move.to);
      moves.push(move);
    } catch (error) {
      deps.toast("error", errorMessage(error, "Move failed"));
      return { moves, completed: false };
    }
  }
  return { moves, completed: true };
}

export async function stageTreePaths(deps: TreeOperationDeps, paths: string[], stage: boolean): Promise<void> {
  try {
    await (stage ? deps.stageFiles({ paths }) : deps.unstageFiles({ paths }));
  } catch (error) {
    deps.toast("error", errorMessage(error, stage ? "Stage failed" : "Unstage failed"));
    return;
  }
  // The index alone changed: the git reload reads the tree's marks with it, no listing changed.
  await reloadReporting(deps, () => deps.refreshGitAndReview());
}

export async function copyLines(
  lines: readonly string[],
  toastText: string,
  writeText: (text: string) => Promise<void>,
  toast: TreeOperationDeps["toast"],
): Promise<void> {
  if (lines.length === 0) return;
  try {
    await writeText(lines.join("\n"));
  } catch {
    toast("error", "Failed copying to clipboard");
    return;
  }
  toast("info", toastText);
}

export function relativeCopyToast(n: number): string {
  return n === 1 ? "Copied relative path" : `Copied ${n} relative paths`;
}

export function absoluteCopy(rootPath: string, paths: readonly string[]): { lines: string[]; toast: string } {
  const root = rootPath.endsWith("/") ? rootPath.slice(0, -1) : rootPath;
  return {
    lines: paths.map((p) => `${root}/${p}`),
    toast: paths.length === 1 ? "Copied absolute path" : `Copied ${paths.length} absolute paths`,
  };
}

export const CONTROL_CHARACTER_MESSAGE = "Cannot insert a path with control characters into a terminal";

export interface TerminalPort {
  /** Holds what is typed from now on for the terminal that takes the keyboard next, after `text`. */
  holdAfter(text: string): void;
  /** Brings forward a terminal whose shell runs to take the keyboard and what is held. */
  showLiveTerminal(): Promise<void>;
}

// Types the quoted paths into a terminal whose shell runs, ahead of what is typed meanwhile. A
// path with control characters is never typed: the user gets an error toast instead.
export async function insertPathsInTerminal(
  port: TerminalPort,
  paths: readonly string[],
  toast: TreeOperationDeps["toast"],
): Promise<boolean> {
  if (paths.length === 0) return false;
  const quoted = shellQuotePaths(paths);
  if (quoted === null) {
    toast("error", CONTROL_CHARACTER_MESSAGE);
    return false;
  }
  port.holdAfter(`${quoted} `);
  await port.showLiveTerminal();
  return true;
}

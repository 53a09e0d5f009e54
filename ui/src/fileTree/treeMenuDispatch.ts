import type { FileTreeNode, GitStatusSummary } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { holdKeysForTerminal } from "../terminal/terminalTypeAhead";
import { liveTerminal } from "../terminal/liveTerminal";
import type { TreeMenuAction } from "./treeMenu";
import type { Bridge } from "../bridge/bridge";
import { inTerminalWindow } from "../remote/connectionActions";
import { shellQuotePaths } from "../terminal/shellQuote";
import { absoluteCopy, copyLines, relativeCopyToast, stageTreePaths } from "./treeOperations";
import { changesUnder, targetFolderOf } from "./treePaths";
import { treeOperationDeps, type TreeOperations } from "./useTreeOperations";

export interface TreeMenuContext {
  /** The page's host: where the terminals have a window of their own, its terminals are there. */
  bridge?: Bridge;
  workspaceId: string;
  workspaceRoot: string | null;
  gitStatus: GitStatusSummary | null;
  selectedEntries: FileTreeNode[];
  /** The selected paths in row order. */
  ordered: string[];
  toggleFolder(path: string): void;
  ops: TreeOperations;
}

// Runs what the context menu's item stands for on the current selection.
export async function runTreeMenuAction(action: TreeMenuAction, ctx: TreeMenuContext): Promise<void> {
  const { workspaceId, selectedEntries, ordered, ops } = ctx;
  const deps = treeOperationDeps(workspaceId);
  const single = selectedEntries.length === 1 ? selectedEntries[0] : null;
  const targetFolder = targetFolderOf(single);
  const files = selectedEntries.filter((e) => e.kind === "File").map((e) => e.path);
  const selectedChanges = (list: "staged" | "unstaged") =>
    ctx.gitStatus?.is_repo ? changesUnder(ctx.gitStatus[list], ordered) : [];
  switch (action) {
    case "newFile":
    case "newFolder":
      ops.startCreate(action === "newFolder", single);
      break;
    case "paste":
      await ops.paste(targetFolder);
      break;
    case "openTerminal": {
      const terminals = useTerminalStore.getState();
      const cwd = targetFolder || undefined;
      if (
        ctx.bridge &&
        inTerminalWindow(ctx.bridge, workspaceId, () => terminals.openOrFocusTerminal(workspaceId, cwd))
      )
        break;
      holdKeysForTerminal();
      await terminals.openOrFocusTerminal(workspaceId, cwd);
      break;
    }
    case "refresh":
      await useAppStore.getState().refreshFileTree();
      break;
    case "open":
    case "openSelected":
      await ops.openFiles(files);
      break;
    case "openSplit":
      await ops.openFiles(files, "split");
      break;
    case "openReview":
      if (single) {
        useAppStore.getState().setMode("review");
        await useAppStore.getState().goToReviewFile(single.path);
      }
      break;
    case "toggleFolder":
      if (single) ctx.toggleFolder(single.path);
      break;
    case "stage":
    case "unstage":
      await stageTreePaths(deps, selectedChanges(action === "stage" ? "unstaged" : "staged"), action === "stage");
      break;
    case "insertPaths": {
      // Named from the root: the shell may be in any folder, or have moved since it started.
      if (!ctx.workspaceRoot) break;
      const paths = absoluteCopy(ctx.workspaceRoot, ordered).lines;
      const quoted = shellQuotePaths(paths);
      if (
        quoted !== null &&
        ctx.bridge &&
        inTerminalWindow(ctx.bridge, workspaceId, () => liveTerminal(workspaceId), `${quoted} `)
      )
        break;
      await ops.insertPaths(paths);
      break;
    }
    case "copyRelative":
      await copyLines(ordered, relativeCopyToast(ordered.length), writeClipboard, deps.toast);
      break;
    case "copyAbsolute":
      if (ctx.workspaceRoot) {
        const copy = absoluteCopy(ctx.workspaceRoot, ordered);
        await copyLines(copy.lines, copy.toast, writeClipboard, deps.toast);
      }
      break;
    case "cut":
      ops.cutPaths(ordered);
      break;
    case "rename":
      if (single) ops.startRename(single);
      break;
    case "trash":
      await ops.trash(ordered);
      break;
  }
}

async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error("no clipboard");
  await navigator.clipboard.writeText(text);
}

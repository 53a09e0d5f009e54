// What the active workspace holds: its tree and file list, git status, refs and worktrees,
// and the reloads that read them (with the review overview and notes) anew.
import { isStillWanted } from "../../review/reviewDiffTarget";
import type { AppStoreDeps } from "./appStoreDeps";
import type { GetAppState, SetAppState, WorkspaceDataActions, WorkspaceDataData } from "./appState";
import { orEmpty } from "./failures";
import { applyReviewFileChoice } from "./reviewSlice";

export function initialWorkspaceData(): WorkspaceDataData {
  return {
    includeHiddenFiles: false,
    tree: [],
    flatFiles: [],
    gitStatus: null,
    compareRefs: [],
    worktrees: [],
  };
}

export function createWorkspaceDataActions(set: SetAppState, get: GetAppState, { client }: AppStoreDeps): WorkspaceDataActions {
  return {
    refreshWorkspaceData: async (options) => {
      const { activeWorkspaceId: id, includeHiddenFiles, reviewBaseline } = get();
      if (!id) return;
      const [tree, flatFiles, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes, discoveredProjects] =
        await Promise.all([
          client.getFileTree(id, includeHiddenFiles),
          client.listFlatFiles(id),
          client.getGitStatus(id),
          client.getReviewOverview(id, reviewBaseline),
          client.listWorkspaces(),
          orEmpty(client.getGitRefs(id)),
          orEmpty(client.getGitWorktrees(id)),
          orEmpty(client.listReviewNotes(id)),
          orEmpty(client.discoverWorkspaces()),
        ]);
      set({ tree, flatFiles, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes, discoveredProjects });
      await applyReviewFileChoice(set, get, reviewOverview);
      if (options?.includeGraph || get().mode === "git") await get().loadCommitGraph();
    },

    refreshFileTree: async () => {
      const { activeWorkspaceId: id, includeHiddenFiles } = get();
      if (!id) return;
      const [tree, flatFiles] = await Promise.all([client.getFileTree(id, includeHiddenFiles), client.listFlatFiles(id)]);
      set({ tree, flatFiles });
    },

    refreshGitAndReview: async () => {
      const { activeWorkspaceId: id, includeHiddenFiles, reviewBaseline } = get();
      if (!id) return;
      const [tree, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes] = await Promise.all([
        client.getFileTree(id, includeHiddenFiles),
        client.getGitStatus(id),
        client.getReviewOverview(id, reviewBaseline),
        client.listWorkspaces(),
        orEmpty(client.getGitRefs(id)),
        orEmpty(client.getGitWorktrees(id)),
        orEmpty(client.listReviewNotes(id)),
      ]);
      set({ tree, gitStatus, reviewOverview, workspaces, compareRefs, worktrees, reviewNotes });
      const selected = get().reviewSelectedPath;
      if (selected && reviewOverview.files.some((f) => f.path === selected)) {
        const target = { workspaceId: id, baseline: reviewBaseline, path: selected };
        const diff = await client.getGitDiff(id, selected, { scope: "head", baseline: reviewBaseline });
        if (isStillWanted(target, get())) set({ activeReviewDiff: diff });
      } else if (reviewOverview.files.length > 0) {
        await get().selectReviewFile(reviewOverview.files[0].path);
      } else {
        set({ reviewSelectedPath: null, activeReviewDiff: null });
      }
      if (get().mode === "git") await get().loadCommitGraph();
    },

    setIncludeHiddenFiles: async (flag) => {
      set({ includeHiddenFiles: flag });
      await get().refreshFileTree();
    },
  };
}

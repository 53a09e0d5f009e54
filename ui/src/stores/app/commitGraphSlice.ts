// The commit graph of the active workspace and the commit, and file of it, the user looks at.
import type { CommitGraphResp } from "../../api/wire";
import type { CommitGraphActions, CommitGraphData } from "./appState";
import type { SliceContext } from "./sliceContext";
import { loadFailureText } from "./loadRule";

export const GRAPH_PAGE_ROWS = 300;

export const graphReloadKey = (workspaceId: string) => `graph:${workspaceId}`;

export function initialCommitGraphData(): CommitGraphData {
  return {
    commitGraph: null,
    selectedCommitSha: null,
    selectedCommitDetail: null,
    selectedCommitFilePath: null,
    selectedCommitFileDiff: null,
  };
}

export function createCommitGraphActions({
  set,
  get,
  deps,
  reloads,
  fresh,
  loadRetry,
}: SliceContext): CommitGraphActions {
  const { client } = deps;
  return {
    loadCommitGraph: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      await reloads.request(graphReloadKey(id), async () => {
        if (get().activeWorkspaceId !== id) return;
        const stamp = fresh.stamp();
        let graph: CommitGraphResp;
        try {
          graph = await client.getCommitGraph(id, GRAPH_PAGE_ROWS, 0);
        } catch (failure) {
          if (get().activeWorkspaceId !== id) return;
          // Nothing of an earlier reading stays beside the reason: not the chosen commit either.
          fresh.store(stamp, { graphFailure: loadFailureText(failure) });
          if (get().selectedCommitSha !== null) await get().selectCommit(null);
          loadRetry.failed(id);
          return;
        }
        if (get().activeWorkspaceId !== id) return;
        fresh.store(stamp, { commitGraph: graph, graphFailure: null });
        // A chosen commit the history no longer holds (amended, rebased away) gives way to the newest.
        const chosen = get().selectedCommitSha;
        if (chosen !== null && graph.nodes.some((n) => n.sha === chosen)) return;
        if (graph.nodes.length > 0) await get().selectCommit(graph.nodes[0].sha);
        else if (chosen !== null) await get().selectCommit(null);
      });
    },

    selectCommit: async (sha) => {
      set({
        selectedCommitSha: sha,
        selectedCommitDetail: null,
        selectedCommitFilePath: null,
        selectedCommitFileDiff: null,
        commitFailure: null,
        commitFileFailure: null,
      });
      const id = get().activeWorkspaceId;
      if (!id || !sha) return;
      const current = () => get().activeWorkspaceId === id && get().selectedCommitSha === sha;
      try {
        const detail = await client.getCommitDetail(id, sha);
        if (!current()) return;
        set({ selectedCommitDetail: detail });
        if (detail.files.length > 0) await get().selectCommitFile(detail.files[0].path);
      } catch (failure) {
        if (current()) set({ commitFailure: loadFailureText(failure) });
      }
    },

    selectCommitFile: async (path) => {
      set({ selectedCommitFilePath: path, selectedCommitFileDiff: null, commitFileFailure: null });
      const { activeWorkspaceId: id, selectedCommitSha: sha } = get();
      if (!id || !sha || !path) return;
      const current = () =>
        get().activeWorkspaceId === id && get().selectedCommitSha === sha && get().selectedCommitFilePath === path;
      try {
        const diff = await client.getGitDiff(id, path, { commitSha: sha });
        if (current()) set({ selectedCommitFileDiff: diff });
      } catch (failure) {
        if (current()) set({ selectedCommitFileDiff: null, commitFileFailure: loadFailureText(failure) });
      }
    },
  };
}

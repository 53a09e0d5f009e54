// The commit graph of the active workspace and the commit, and file of it, the user looks at.
import type { CommitGraphResp } from "../../api/wire";
import type { AppStoreDeps } from "./appStoreDeps";
import type { CommitGraphActions, CommitGraphData, GetAppState, SetAppState } from "./appState";

export const GRAPH_PAGE_ROWS = 300;
const EMPTY_GRAPH: CommitGraphResp = { nodes: [], max_lanes: 0 };

export function initialCommitGraphData(): CommitGraphData {
  return {
    commitGraph: null,
    selectedCommitSha: null,
    selectedCommitDetail: null,
    selectedCommitFilePath: null,
    selectedCommitFileDiff: null,
  };
}

export function createCommitGraphActions(set: SetAppState, get: GetAppState, { client }: AppStoreDeps): CommitGraphActions {
  return {
    loadCommitGraph: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      let graph: CommitGraphResp;
      try {
        graph = await client.getCommitGraph(id, GRAPH_PAGE_ROWS, 0);
      } catch {
        set({ commitGraph: EMPTY_GRAPH });
        return;
      }
      set({ commitGraph: graph });
      if (get().selectedCommitSha === null && graph.nodes.length > 0) await get().selectCommit(graph.nodes[0].sha);
    },

    selectCommit: async (sha) => {
      set({ selectedCommitSha: sha, selectedCommitDetail: null, selectedCommitFilePath: null, selectedCommitFileDiff: null });
      const id = get().activeWorkspaceId;
      if (!id || !sha) return;
      try {
        const detail = await client.getCommitDetail(id, sha);
        if (get().selectedCommitSha !== sha) return;
        set({ selectedCommitDetail: detail });
        if (detail.files.length > 0) await get().selectCommitFile(detail.files[0].path);
      } catch {
        // The detail stays empty.
      }
    },

    selectCommitFile: async (path) => {
      set({ selectedCommitFilePath: path, selectedCommitFileDiff: null });
      const { activeWorkspaceId: id, selectedCommitSha: sha } = get();
      if (!id || !sha || !path) return;
      const current = () => get().selectedCommitSha === sha && get().selectedCommitFilePath === path;
      try {
        const diff = await client.getGitDiff(id, path, { commitSha: sha });
        if (current()) set({ selectedCommitFileDiff: diff });
      } catch {
        if (current()) set({ selectedCommitFileDiff: null });
      }
    },
  };
}

// The commit graph of the active workspace and the commit, and file of it, the user looks at.
import type { CommitGraphResp } from "../../api/wire";
import type { CommitGraphActions, CommitGraphData } from "./appState";
import type { SliceContext } from "./sliceContext";

export const GRAPH_PAGE_ROWS = 300;
const EMPTY_GRAPH: CommitGraphResp = { nodes: [], max_lanes: 0 };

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

export function createCommitGraphActions({ set, get, deps, reloads, fresh }: SliceContext): CommitGraphActions {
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
        } catch {
          graph = EMPTY_GRAPH;
        }
        if (get().activeWorkspaceId !== id) return;
        fresh.store(stamp, { commitGraph: graph });
        if (get().selectedCommitSha === null && graph.nodes.length > 0) await get().selectCommit(graph.nodes[0].sha);
      });
    },

    selectCommit: async (sha) => {
      set({
        selectedCommitSha: sha,
        selectedCommitDetail: null,
        selectedCommitFilePath: null,
        selectedCommitFileDiff: null,
      });
      const id = get().activeWorkspaceId;
      if (!id || !sha) return;
      const current = () => get().activeWorkspaceId === id && get().selectedCommitSha === sha;
      try {
        const detail = await client.getCommitDetail(id, sha);
        if (!current()) return;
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
      const current = () =>
        get().activeWorkspaceId === id && get().selectedCommitSha === sha && get().selectedCommitFilePath === path;
      try {
        const diff = await client.getGitDiff(id, path, { commitSha: sha });
        if (current()) set({ selectedCommitFileDiff: diff });
      } catch {
        if (current()) set({ selectedCommitFileDiff: null });
      }
    },
  };
}

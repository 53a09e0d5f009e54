// What the active workspace holds: its tree and file list, git status, refs and worktrees,
// and the reloads that read them (with the review overview and notes) anew. Each reload
// runs one at a time per workspace (events during a run queue one more run), and its
// answer is stored only while the workspace and baseline it asked about are still active.
import type { ReviewOverview } from "../../api/wire";
import type { AppState, WorkspaceDataActions, WorkspaceDataData } from "./appState";
import { allSettledOrFail, orEmpty, orNull } from "./failures";
import { followHeadOverview, withWorkspaceBranch } from "./headCounts";
import { gitReloadKey, reviewReloadKey } from "./reloadKeys";
import { applyReviewFileChoice, keepGoneFileWithEdit, reloadShownDiff } from "./reviewSlice";
import type { SliceContext } from "./sliceContext";
import { loadFailureText, type LoadFailureKey } from "./loadRule";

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

export function createWorkspaceDataActions(ctx: SliceContext): WorkspaceDataActions {
  const { set, get, deps, reloads, fresh, reviewEchoes, gitEchoes, loadRetry } = ctx;
  const { client } = deps;

  /** What a reload asked about; its answer is dropped once the user moved elsewhere. */
  function askedAbout() {
    const { activeWorkspaceId, reviewBaseline, includeHiddenFiles } = get();
    return { id: activeWorkspaceId, baseline: reviewBaseline, includeHiddenFiles };
  }
  const stillActive = (id: string) => get().activeWorkspaceId === id;
  /**
   * Stores what `member` makes of the answer as soon as it comes, while the workspace is shown;
   * with `failure`, the view's failure member is cleared by the answer (unless `clears` is false:
   * one of the view's several loads), or holds the reason the load failed (while `wanted` holds).
   */
  const shownAs = <T>(
    stamp: number,
    id: string,
    answer: Promise<T>,
    member: (value: T) => Partial<AppState> | null,
    failure?: { key: LoadFailureKey; wanted?: () => boolean; clears?: boolean },
  ): Promise<T> =>
    answer.then(
      (value) => {
        const partial = stillActive(id) ? member(value) : null;
        const clears = failure !== undefined && failure.clears !== false;
        if (partial) fresh.store(stamp, clears ? { ...partial, [failure.key]: null } : partial);
        return value;
      },
      (reason: unknown) => {
        if (failure && stillActive(id) && (failure.wanted?.() ?? true)) {
          fresh.store(stamp, { [failure.key]: loadFailureText(reason) });
          loadRetry.failed(id);
        }
        throw reason;
      },
    );
  const filesLoad = (asked: { includeHiddenFiles: boolean }) => ({
    key: "filesFailure" as const,
    wanted: () => sameTreeOptions(asked),
  });
  const reviewLoad = (asked: { baseline: string }) => ({
    key: "reviewFailure" as const,
    wanted: () => sameBaseline(asked),
  });
  const sameBaseline = (asked: { baseline: string }) => get().reviewBaseline === asked.baseline;
  const sameTreeOptions = (asked: { includeHiddenFiles: boolean }) =>
    get().includeHiddenFiles === asked.includeHiddenFiles;

  /** The refs, worktrees and notes, each shown as it comes or with why it could not be read; a
   * failure of one fails no other part of the reload. */
  const listsShown = (stamp: number, id: string) =>
    [
      shownAs(stamp, id, client.getGitRefs(id), (compareRefs) => ({ compareRefs }), { key: "refsFailure" }),
      shownAs(stamp, id, client.getGitWorktrees(id), (worktrees) => ({ worktrees }), { key: "worktreesFailure" }),
      shownAs(stamp, id, client.listReviewNotes(id), (reviewNotes) => ({ reviewNotes }), { key: "notesFailure" }),
    ].map((load) => orNull<unknown>(load));

  /** Keeps the shown file's diff current, or chooses a file when it left the overview shown now
   * (the answer just stored, or a newer one stored meanwhile). */
  async function showOverviewFiles(id: string, answered: ReviewOverview): Promise<void> {
    const files = (get().reviewOverview ?? answered).files;
    const selected = get().reviewSelectedPath;
    if (keepGoneFileWithEdit(ctx, files)) return;
    if (selected && files.some((f) => f.path === selected)) {
      await reloadShownDiff(ctx, id, selected);
    } else if (files.length > 0) {
      await get().selectReviewFile(files[0].path);
    } else {
      set({ reviewSelectedPath: null, activeReviewDiff: null });
    }
  }

  return {
    refreshWorkspaceData: async (options) => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      // The graph is read also when the rest failed: what failed there (a folder moved away) shows
      // in the graph at once, not only once it is read again.
      const graph = async () => {
        if (stillActive(id) && (options?.includeGraph || get().mode === "git")) await get().loadCommitGraph();
      };
      await reloads
        .request(`all:${id}`, async () => {
          if (!stillActive(id)) return;
          reviewEchoes.clear(id);
          gitEchoes.clear(id);
          const asked = askedAbout();
          const stamp = fresh.stamp();
          // Each answer is shown as it comes: no part of the first view waits for a slower one.
          await allSettledOrFail([
            shownAs(
              stamp,
              id,
              client.getFileTree(id, asked.includeHiddenFiles),
              (tree) => (sameTreeOptions(asked) ? { tree } : null),
              filesLoad(asked),
            ),
            // The tree's answer clears the failure of the two.
            shownAs(stamp, id, client.listFlatFiles(id), (flatFiles) => ({ flatFiles }), {
              key: "filesFailure",
              clears: false,
            }),
            shownAs(stamp, id, client.getGitStatus(id), (gitStatus) => ({ gitStatus }), { key: "changesFailure" }),
            shownAs(
              stamp,
              id,
              client.getReviewOverview(id, asked.baseline),
              (reviewOverview) => (sameBaseline(asked) ? { reviewOverview } : null),
              reviewLoad(asked),
            ).then(async (reviewOverview) => {
              if (!stillActive(id) || !sameBaseline(asked)) return;
              await applyReviewFileChoice(ctx, get().reviewOverview ?? reviewOverview);
            }),
            // The lists of workspaces and projects are kept whichever workspace is shown.
            client.listWorkspaces().then((workspaces) => fresh.store(stamp, { workspaces })),
            orEmpty(client.discoverWorkspaces()).then((discoveredProjects) =>
              fresh.store(stamp, { discoveredProjects }),
            ),
            ...listsShown(stamp, id),
          ]);
        })
        .catch(async (failure: unknown) => {
          await graph();
          throw failure;
        });
      await graph();
    },

    refreshFileTree: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      await reloads.request(`tree:${id}`, async () => {
        if (!stillActive(id)) return;
        const asked = askedAbout();
        const stamp = fresh.stamp();
        const [tree, flatFiles] = await allSettledOrFail([
          shownAs(stamp, id, client.getFileTree(id, asked.includeHiddenFiles), () => null, filesLoad(asked)),
          shownAs(stamp, id, client.listFlatFiles(id), () => null, filesLoad(asked)),
        ]);
        if (!stillActive(id) || !sameTreeOptions(asked)) return;
        fresh.store(stamp, { tree, flatFiles, filesFailure: null });
        followHeadOverview(ctx);
      });
    },

    // Git's state and what follows from it: status, the overview and the shown diff, the tree's
    // marks and counts, refs, worktrees, notes. The workspace list is read only against another
    // baseline than HEAD: against HEAD the active workspace's counts and branch follow from the
    // overview and the status read here.
    refreshGitAndReview: async (options) => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      const run = async () => {
        if (!stillActive(id)) return;
        const asked = askedAbout();
        const againstHead = asked.baseline === "HEAD";
        const stamp = fresh.stamp();
        // Each answer is shown as it comes: a staged row moves with the status, not the overview.
        // The daemon reads one workspace's git state one reading at a time, so the tree and the
        // overview (each a reading of the whole change) are asked once the status has answered:
        // asked together, the status could wait for both.
        const status = shownAs(stamp, id, client.getGitStatus(id), (gitStatus) => ({ gitStatus }), {
          key: "changesFailure",
        });
        const afterStatus = <T>(read: () => Promise<T>): Promise<T> => status.then(read, read);
        const readings = allSettledOrFail([
          afterStatus(() =>
            shownAs(
              stamp,
              id,
              client.getFileTree(id, asked.includeHiddenFiles),
              (tree) => (sameTreeOptions(asked) ? { tree } : null),
              filesLoad(asked),
            ),
          ),
          status,
          afterStatus(() =>
            shownAs(
              stamp,
              id,
              client.getReviewOverview(id, asked.baseline),
              (reviewOverview) => (sameBaseline(asked) ? { reviewOverview } : null),
              reviewLoad(asked),
            ),
          ),
          againstHead
            ? Promise.resolve()
            : client.listWorkspaces().then((workspaces) => fresh.store(stamp, { workspaces })),
          ...listsShown(stamp, id),
        ]);
        // The graph is read also when the rest failed, as Changes shows its failure at once.
        const [, gitStatus, reviewOverview] = await readings.catch(async (failure: unknown) => {
          if (stillActive(id) && get().mode === "git") await get().loadCommitGraph();
          throw failure;
        });
        if (!stillActive(id)) return;
        if (fresh.stampOf("workspaces") < stamp) {
          const listed = withWorkspaceBranch(get().workspaces, id, gitStatus.branch);
          if (listed !== get().workspaces) set({ workspaces: listed });
        }
        followHeadOverview(ctx);
        if (!sameBaseline(asked)) return;
        await showOverviewFiles(id, reviewOverview);
        if (get().mode === "git") await get().loadCommitGraph();
      };
      await reloads.request(gitReloadKey(id), run, { deferred: options?.fromEvent ?? false });
    },

    ownGitWrite: async (send) => {
      const id = get().activeWorkspaceId;
      if (!id) return send();
      const withdraw = [gitEchoes.expect(id), reviewEchoes.expect(id)];
      try {
        return await reloads.hold(gitReloadKey(id), () => reloads.hold(reviewReloadKey(id), send));
      } catch (failure) {
        for (const w of withdraw) w();
        throw failure;
      }
    },

    // A review change alone (marks) changes the overview, the shown diff's flags and the counts
    // made from the overview against HEAD, nothing of git. Git's own changes come with a
    // GitStateChanged first, whose reload reads the review too.
    refreshReview: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      if (reviewEchoes.take(id)) return;
      if (reloads.isQueued(gitReloadKey(id))) return;
      await reloads.request(reviewReloadKey(id), async () => {
        if (!stillActive(id)) return;
        const asked = askedAbout();
        const stamp = fresh.stamp();
        // Against another baseline the tree's counts (made against HEAD) are read with it.
        const againstHead = asked.baseline === "HEAD";
        const [reviewOverview, tree] = await allSettledOrFail([
          shownAs(stamp, id, client.getReviewOverview(id, asked.baseline), () => null, reviewLoad(asked)),
          againstHead
            ? Promise.resolve(null)
            : shownAs(stamp, id, client.getFileTree(id, asked.includeHiddenFiles), () => null, filesLoad(asked)),
        ]);
        if (!stillActive(id) || !sameBaseline(asked)) return;
        fresh.store(stamp, {
          reviewOverview,
          reviewFailure: null,
          ...(tree !== null && sameTreeOptions(asked) ? { tree, filesFailure: null } : {}),
        });
        followHeadOverview(ctx);
        await showOverviewFiles(id, reviewOverview);
      });
    },

    setIncludeHiddenFiles: async (flag) => {
      set({ includeHiddenFiles: flag });
      await get().refreshFileTree();
    },
  };
}

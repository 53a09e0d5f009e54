// Review mode: the baseline, the overview and notes, the file shown and its diff, the
// review actions.
import type { FileDiffPayload, ReviewOverview } from "../../api/wire";
import { createReviewActions } from "../review/reviewActions";
import { isStillWanted, reviewDiffTarget } from "../review/reviewDiffTarget";
import type { ReviewData, ReviewDiffLayout, ReviewSliceActions } from "./appState";
import { followHeadOverview } from "./headCounts";
import { gitReloadKey, reviewReloadKey } from "./reloadKeys";
import type { SliceContext } from "./sliceContext";
import { failureToast } from "../toast";
import { loadFailureText } from "./loadRule";

function initialDiffLayout(): ReviewDiffLayout {
  return typeof window !== "undefined" && window.innerWidth < 960 ? "inline" : "split";
}

/** The review members that describe one workspace and go when another one is chosen. */
export function reviewSelectionReset() {
  return {
    reviewBaseline: "HEAD",
    reviewNotes: [],
    reviewSelectedPath: null,
    reviewRevealTarget: null,
    activeReviewDiff: null,
    reviewUnsavedEditPath: null,
  } satisfies Partial<ReviewData>;
}

export function initialReviewData(): ReviewData {
  return {
    ...reviewSelectionReset(),
    reviewOverview: null,
    reviewHideReviewed: false,
    reviewGrouping: "module",
    reviewDiffLayout: initialDiffLayout(),
    // The review view's own: a draft outlives a change of workspace.
    reviewNoteDraftPath: null,
  };
}

/**
 * Keeps a file that left the overview shown while its diff holds an unsaved edit (a new file
 * removed from outside): its diff now has nothing on disk, and the edit waits under the
 * conflict bar until the user writes it back or lets it go. Once kept, it stays shown until the
 * user chooses another file, so that an undo can still bring a dropped edit back. True when kept.
 */
export function keepGoneFileWithEdit({ set, get }: SliceContext, files: ReviewOverview["files"]): boolean {
  const { reviewSelectedPath: selected, reviewUnsavedEditPath: unsaved, activeReviewDiff: diff } = get();
  if (selected === null || diff?.path !== selected || files.some((f) => f.path === selected)) return false;
  const gone = isGoneFromDisk(diff);
  if (selected !== unsaved && !gone) return false;
  if (!gone) set({ activeReviewDiff: { ...diff, new_content: "", hunks: [] } });
  return true;
}

/** A diff with nothing on its new side and no change: what a kept file that left the disk shows
 * (not one too large to show, nor one whose content is not present, which send neither). */
function isGoneFromDisk(diff: FileDiffPayload): boolean {
  return diff.too_large === null && diff.not_present === null && diff.new_content === "" && diff.hunks.length === 0;
}

/** The first file to review: the kept selection, else the first not yet reviewed. */
export async function applyReviewFileChoice(ctx: SliceContext, overview: ReviewOverview): Promise<void> {
  const { set, get } = ctx;
  const selected = get().reviewSelectedPath;
  if (keepGoneFileWithEdit(ctx, overview.files)) return;
  if (selected && overview.files.some((f) => f.path === selected)) {
    await get().selectReviewFile(selected);
  } else if (overview.files.length > 0) {
    const firstOpen = overview.files.find((f) => f.review_state !== "Reviewed") ?? overview.files[0];
    await get().selectReviewFile(firstOpen.path);
  } else {
    set({ reviewSelectedPath: null, activeReviewDiff: null });
  }
}

/** Reads the shown file's diff again (one read at a time per file); the answer is kept only
 * while the user still looks at that file of that workspace against that baseline. */
export function reloadShownDiff(
  { get, deps, reloads, fresh }: SliceContext,
  workspaceId: string,
  path: string,
): Promise<void> {
  return reloads.request(`diff:${workspaceId}:${path}`, async () => {
    const target = reviewDiffTarget(get());
    if (!target || target.workspaceId !== workspaceId || target.path !== path) return;
    const stamp = fresh.stamp();
    let diff;
    try {
      diff = await deps.client.getGitDiff(workspaceId, path, { scope: "head", baseline: target.baseline });
    } catch (failure) {
      if (isStillWanted(target, get()))
        fresh.store(stamp, { reviewDiffFailure: { path, message: loadFailureText(failure) } });
      throw failure;
    }
    if (isStillWanted(target, get())) fresh.store(stamp, { activeReviewDiff: diff, reviewDiffFailure: null });
  });
}

export function createReviewSliceActions(ctx: SliceContext): ReviewSliceActions {
  const { set, get, deps, reloads, fresh, reviewEchoes } = ctx;
  const { client } = deps;
  return {
    ...createReviewActions({
      client,
      get,
      set: (partial) => {
        fresh.storeNow(partial);
        if (partial.reviewOverview) followHeadOverview(ctx);
      },
      refreshGitAndReview: () => get().refreshGitAndReview(),
      holdGitReloads: (workspaceId, work) =>
        reloads.hold(gitReloadKey(workspaceId), () => reloads.hold(reviewReloadKey(workspaceId), work)),
      expectReviewEcho: (workspaceId) => reviewEchoes.expect(workspaceId),
      ownGitWrite: (send) => get().ownGitWrite(send),
      selectReviewFile: (path) => get().selectReviewFile(path),
      mayLeaveReviewFile: (from, to) => {
        const id = get().activeWorkspaceId;
        return id === null || deps.mayLeave({ kind: "reviewFile", workspaceId: id, from, to, by: "user" });
      },
      pushToast: (toast) => get().pushToast(toast),
      dismissToast: (id) => get().dismissToast(id),
      handleExternalFileChange: (workspaceId, path, diskHash) =>
        deps.editor.handleExternalFileChange(workspaceId, path, diskHash),
      writeClipboard: (text) => deps.writeClipboard(text),
    }),

    refreshReviewNotes: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      await reloads.request(`notes:${id}`, async () => {
        if (get().activeWorkspaceId !== id) return;
        const stamp = fresh.stamp();
        try {
          const notes = await client.listReviewNotes(id);
          if (get().activeWorkspaceId === id) fresh.store(stamp, { reviewNotes: notes, notesFailure: null });
        } catch (failure) {
          if (get().activeWorkspaceId !== id) return;
          fresh.store(stamp, { notesFailure: loadFailureText(failure) });
          ctx.loadRetry.failed(id);
        }
      });
    },

    setReviewBaseline: async (ref) => {
      const previous = get().reviewBaseline;
      set({ reviewBaseline: ref, reviewRevealTarget: null });
      const id = get().activeWorkspaceId;
      if (!id) return;
      const stamp = fresh.stamp();
      let overview: ReviewOverview;
      try {
        overview = await client.getReviewOverview(id, ref);
      } catch (failure) {
        // Refused: the picker names again the baseline whose numbers the review still shows.
        if (get().activeWorkspaceId === id && get().reviewBaseline === ref) set({ reviewBaseline: previous });
        get().pushToast(failureToast(failure, `Failed loading diff vs ${ref}`));
        return;
      }
      if (get().activeWorkspaceId !== id || get().reviewBaseline !== ref) return;
      fresh.store(stamp, { reviewOverview: overview, reviewFailure: null });
      try {
        await applyReviewFileChoice(ctx, overview);
      } catch (failure) {
        get().pushToast(failureToast(failure, `Failed loading diff vs ${ref}`));
      }
    },

    selectReviewFile: async (path) => {
      const another = path !== get().reviewSelectedPath;
      set({ reviewSelectedPath: path });
      // Another file's failure is not this one's.
      if (another) fresh.storeNow({ reviewDiffFailure: null });
      const id = get().activeWorkspaceId;
      if (!id || !path) {
        set({ activeReviewDiff: null });
        return;
      }
      const target = reviewDiffTarget(get())!;
      try {
        await reloadShownDiff(ctx, id, path);
      } catch {
        // reloadShownDiff kept the reason for this file; the earlier file's diff is not shown for it.
        if (isStillWanted(target, get())) fresh.storeNow({ activeReviewDiff: null });
      }
    },

    goToReviewFile: async (path, by = "user") => {
      const id = get().activeWorkspaceId;
      const from = get().activeReviewDiff?.path ?? get().reviewSelectedPath;
      if (id !== null && !deps.mayLeave({ kind: "reviewFile", workspaceId: id, from, to: path, by })) return false;
      await get().selectReviewFile(path);
      return true;
    },

    setReviewHideReviewed: (flag) => set({ reviewHideReviewed: flag }),
    setReviewGrouping: (grouping) => set({ reviewGrouping: grouping }),
    setReviewDiffLayout: (layout) => set({ reviewDiffLayout: layout }),
    setReviewUnsavedEdit: (path) => {
      if (get().reviewUnsavedEditPath !== path) set({ reviewUnsavedEditPath: path });
    },
    setReviewNoteDraft: (path) => {
      if (get().reviewNoteDraftPath !== path) set({ reviewNoteDraftPath: path });
    },
  };
}

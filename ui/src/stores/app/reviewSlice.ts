// Review mode: the baseline, the overview and notes, the file shown and its diff, the
// review actions.
import type { ReviewOverview } from "../../api/wire";
import { createReviewActions } from "../../review/reviewActions";
import { isStillWanted, reviewDiffTarget } from "../../review/reviewDiffTarget";
import type { AppStoreDeps } from "./appStoreDeps";
import type { GetAppState, ReviewData, ReviewDiffLayout, ReviewSliceActions, SetAppState } from "./appState";
import { messageOf } from "./failures";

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
  } satisfies Partial<ReviewData>;
}

export function initialReviewData(): ReviewData {
  return {
    ...reviewSelectionReset(),
    reviewOverview: null,
    reviewHideReviewed: false,
    reviewGrouping: "module",
    reviewDiffLayout: initialDiffLayout(),
  };
}

/** The first file to review: the kept selection, else the first not yet reviewed. */
export async function applyReviewFileChoice(set: SetAppState, get: GetAppState, overview: ReviewOverview): Promise<void> {
  const selected = get().reviewSelectedPath;
  if (selected && overview.files.some((f) => f.path === selected)) {
    await get().selectReviewFile(selected);
  } else if (overview.files.length > 0) {
    const firstOpen = overview.files.find((f) => f.review_state !== "Reviewed") ?? overview.files[0];
    await get().selectReviewFile(firstOpen.path);
  } else {
    set({ reviewSelectedPath: null, activeReviewDiff: null });
  }
}

export function createReviewSliceActions(set: SetAppState, get: GetAppState, deps: AppStoreDeps): ReviewSliceActions {
  const { client } = deps;
  return {
    ...createReviewActions({
      client,
      get,
      set,
      refreshGitAndReview: () => get().refreshGitAndReview(),
      selectReviewFile: (path) => get().selectReviewFile(path),
      pushToast: (toast) => get().pushToast(toast),
      dismissToast: (id) => get().dismissToast(id),
      handleExternalFileChange: (workspaceId, path, diskHash) => deps.editor.handleExternalFileChange(workspaceId, path, diskHash),
      reloadFromDisk: (workspaceId, path) => deps.editor.reloadFromDisk(workspaceId, path),
      writeClipboard: (text) => deps.writeClipboard(text),
      confirm: (question) => deps.confirm(question),
    }),

    refreshReviewNotes: async () => {
      const id = get().activeWorkspaceId;
      if (!id) return;
      try {
        const notes = await client.listReviewNotes(id);
        if (get().activeWorkspaceId === id) set({ reviewNotes: notes });
      } catch {
        // Notes keep their values.
      }
    },

    setReviewBaseline: async (ref) => {
      set({ reviewBaseline: ref, reviewRevealTarget: null });
      const id = get().activeWorkspaceId;
      if (!id) return;
      try {
        const overview = await client.getReviewOverview(id, ref);
        set({ reviewOverview: overview });
        await applyReviewFileChoice(set, get, overview);
      } catch (failure) {
        get().pushToast({ kind: "error", message: messageOf(failure) ?? `Failed loading diff vs ${ref}` });
      }
    },

    selectReviewFile: async (path) => {
      set({ reviewSelectedPath: path });
      const { activeWorkspaceId: id, reviewBaseline } = get();
      if (!id || !path) {
        set({ activeReviewDiff: null });
        return;
      }
      // Dropped when the user moved to another workspace, baseline or file meanwhile.
      const target = reviewDiffTarget(get())!;
      try {
        const diff = await client.getGitDiff(id, path, { scope: "head", baseline: reviewBaseline });
        if (isStillWanted(target, get())) set({ activeReviewDiff: diff });
      } catch {
        if (isStillWanted(target, get())) set({ activeReviewDiff: null });
      }
    },

    setReviewHideReviewed: (flag) => set({ reviewHideReviewed: flag }),
    setReviewGrouping: (grouping) => set({ reviewGrouping: grouping }),
    setReviewDiffLayout: (layout) => set({ reviewDiffLayout: layout }),
  };
}

import { discardUndoFrom, notPlacedMessage, restoreDiscardedText, type DiscardUndo } from "./discardUndo";
import { nextUnreviewedPath } from "./reviewNavigation";
import { copiedNotesMessage, formatReviewNotesMarkdown } from "./reviewNotesMarkdown";
import type {
  CreateReviewNoteReq,
  FileDiffPayload,
  HunkActionKind,
  HunkActionResp,
  MarkReviewedReq,
  ReviewNote,
  ReviewOverview,
  UpdateReviewNoteReq,
  WorkspaceInfo,
  WriteFileReq,
} from "../../api/wire";
import { failureToast } from "../toast";

/** The application-store members the review actions read and write. */
export interface ReviewStateSlice {
  activeWorkspaceId: string | null;
  reviewBaseline: string;
  reviewSelectedPath: string | null;
  reviewOverview: ReviewOverview | null;
  reviewNotes: ReviewNote[];
  workspaces: WorkspaceInfo[];
  activeReviewDiff: FileDiffPayload | null;
}

export interface ReviewActionClient {
  markReviewed(id: string, req: MarkReviewedReq): Promise<ReviewOverview>;
  hunkAction(id: string, req: { path: string; hunk_patch: string; action: HunkActionKind }): Promise<HunkActionResp>;
  writeFile(id: string, req: WriteFileReq): Promise<{ disk_hash: string }>;
  readFile(id: string, path: string): Promise<{ content: string; disk_hash: string; is_binary: boolean }>;
  createReviewNote(id: string, req: CreateReviewNoteReq): Promise<ReviewNote>;
  listReviewNotes(id: string): Promise<ReviewNote[]>;
  updateReviewNote(id: string, noteId: string, req: UpdateReviewNoteReq): Promise<ReviewNote>;
  deleteReviewNote(id: string, noteId: string): Promise<unknown>;
}

export interface ToastRequest {
  kind: "info" | "error" | "undo";
  message: string;
  undo?: DiscardUndo;
  copy?: { label: string; text: string };
}

/** What the review actions use of the store, the editor store and the page. */
export interface ReviewActionHost {
  client: ReviewActionClient;
  get(): ReviewStateSlice;
  set(partial: Partial<ReviewStateSlice>): void;
  refreshGitAndReview(): Promise<void>;
  /** Sends the page's own change of git's state; the daemon's events of it reload nothing. */
  ownGitWrite<T>(send: () => Promise<T>): Promise<T>;
  /** Runs the page's own write with the workspace's git and review reloads held until it ends. */
  holdGitReloads<T>(workspaceId: string, work: () => Promise<T>): Promise<T>;
  /** Lets the daemon's event of a mark sent now pass without a reload; the result withdraws that
   * when the mark failed. */
  expectReviewEcho(workspaceId: string): () => void;
  selectReviewFile(path: string | null): Promise<void>;
  /** The page's guard for leaving the shown file for another: false when the user refused. */
  mayLeaveReviewFile(from: string, to: string): boolean;
  pushToast(toast: ToastRequest): void;
  dismissToast(id: string): void;
  /** A write of the file by the page, as any change on disk, to the other holders of its text. */
  handleExternalFileChange(workspaceId: string, path: string, diskHash: string): Promise<void>;
  writeClipboard(text: string): Promise<void>;
}

export interface ReviewActions {
  markFileOrHunksReviewed(path: string, hunkHashes: string[], reviewed: boolean): Promise<void>;
  markFileReviewedAndAdvance(path: string): Promise<void>;
  performHunkAction(path: string, hunkPatch: string, action: HunkActionKind): Promise<void>;
  undoDiscard(toastId: string, undo: DiscardUndo): Promise<void>;
  addReviewNote(req: CreateReviewNoteReq): Promise<ReviewNote | null>;
  /** Writes a note's new text; the note as the daemon has it now, or null when refused (said). */
  rewriteReviewNote(noteId: string, body: string): Promise<ReviewNote | null>;
  resolveOrUpdateReviewNote(noteId: string, req: UpdateReviewNoteReq): Promise<void>;
  removeReviewNote(noteId: string): Promise<void>;
  copyOpenReviewNotesForAgent(): Promise<boolean>;
}

/** The diff with the given hunks (every hunk for an empty list) marked as the daemon now has them. */
export function withReviewMarks(diff: FileDiffPayload, hunkHashes: string[], reviewed: boolean): FileDiffPayload {
  const marked = (hash: string) => hunkHashes.length === 0 || hunkHashes.includes(hash);
  return { ...diff, hunks: diff.hunks.map((h) => (marked(h.hunk_hash) ? { ...h, reviewed } : h)) };
}

/**
 * The overview with a whole file marked as the daemon will have it: shown the moment it is
 * clicked, while the daemon's answer (the overview made anew) is on its way. The same overview
 * when the file is not listed or already so.
 */
export function withFileMarked(overview: ReviewOverview, path: string, reviewed: boolean): ReviewOverview {
  const file = overview.files.find((f) => f.path === path);
  if (!file) return overview;
  const hunks = reviewed ? file.total_hunks : 0;
  const state = reviewed ? "Reviewed" : "Unreviewed";
  if (file.reviewed_hunks === hunks && file.review_state === state) return overview;
  const hunkDelta = hunks - file.reviewed_hunks;
  const fileDelta = (reviewed ? 1 : 0) - (file.review_state === "Reviewed" ? 1 : 0);
  return {
    ...overview,
    reviewed_hunks: overview.reviewed_hunks + hunkDelta,
    reviewed_files: overview.reviewed_files + fileDelta,
    modules: overview.modules.map((m) =>
      m.module_path === file.module_path
        ? {
            ...m,
            reviewed_hunk_count: m.reviewed_hunk_count + hunkDelta,
            reviewed_file_count: m.reviewed_file_count + fileDelta,
          }
        : m,
    ),
    files: overview.files.map((f) => (f === file ? { ...f, reviewed_hunks: hunks, review_state: state } : f)),
  };
}

export function createReviewActions(host: ReviewActionHost): ReviewActions {
  const { client } = host;

  // The changes of notes being sent now, by note: the same change asked for again meanwhile (a
  // second click while the daemon is slow) joins it rather than being sent twice.
  const noteChanges = new Map<string, { change: string; done: Promise<void> }>();
  const changeNoteOnce = (noteId: string, change: string, send: () => Promise<void>): Promise<void> => {
    const under = noteChanges.get(noteId);
    if (under?.change === change) return under.done;
    const done = send().finally(() => {
      if (noteChanges.get(noteId)?.done === done) noteChanges.delete(noteId);
    });
    noteChanges.set(noteId, { change, done });
    return done;
  };

  const actions: ReviewActions = {
    // The mark's answer is the whole overview, and the shown diff's hunks take the mark at
    // once; the daemon's event of this change, which may come before the answer, reloads
    // nothing (the counts made from the overview follow it in the store). Other events that
    // come meanwhile reload once the answer is shown.
    async markFileOrHunksReviewed(path, hunkHashes, reviewed) {
      const { activeWorkspaceId: id, reviewBaseline: baseline, reviewOverview: before } = host.get();
      if (id === null) return;
      // A whole file's mark shows at once; the answer confirms it (or a failure takes it back).
      const early = before !== null && hunkHashes.length === 0 ? withFileMarked(before, path, reviewed) : before;
      if (early !== before) host.set({ reviewOverview: early });
      await host.holdGitReloads(id, async () => {
        const withdrawEcho = host.expectReviewEcho(id);
        let overview: ReviewOverview;
        try {
          overview = await client.markReviewed(id, {
            baseline_ref: baseline,
            targets: [{ file_path: path, hunk_hashes: hunkHashes }],
            reviewed,
          });
        } catch (failure) {
          withdrawEcho();
          if (early !== before && host.get().reviewOverview === early) host.set({ reviewOverview: before });
          throw failure;
        }
        const now = host.get();
        if (now.activeWorkspaceId !== id || now.reviewBaseline !== baseline) return;
        const shown = now.activeReviewDiff;
        const marksShown = shown !== null && shown.path === path && now.reviewSelectedPath === path;
        host.set({
          reviewOverview: overview,
          ...(marksShown ? { activeReviewDiff: withReviewMarks(shown, hunkHashes, reviewed) } : {}),
        });
      });
    },

    // The next file is known before the daemon answers the mark: it is shown meanwhile.
    async markFileReviewedAndAdvance(path) {
      const next = nextUnreviewedPath(host.get().reviewOverview?.files ?? [], path);
      // Asked before the mark: a refusal leaves the file as it was, shown and unmarked.
      if (next !== null && !host.mayLeaveReviewFile(path, next)) return;
      const marked = actions.markFileOrHunksReviewed(path, [], true);
      if (next !== null) await host.selectReviewFile(next);
      await marked;
    },

    async performHunkAction(path, hunkPatch, action) {
      const id = host.get().activeWorkspaceId;
      if (id === null) return;
      try {
        const resp = await host.ownGitWrite(() => client.hunkAction(id, { path, hunk_patch: hunkPatch, action }));
        const undo = action === "Discard" ? discardUndoFrom(id, path, hunkPatch, resp) : null;
        if (undo) host.pushToast({ kind: "undo", message: `Discarded hunk in ${path}`, undo });
        if (resp.new_disk_hash) await host.handleExternalFileChange(id, path, resp.new_disk_hash);
        await host.refreshGitAndReview();
      } catch (err) {
        host.pushToast(failureToast(err, `Hunk ${action} failed`));
      }
    },

    async undoDiscard(toastId, undo) {
      let outcome;
      let written: string | null = null;
      try {
        outcome = await restoreDiscardedText(undo, {
          writeFile: async (workspaceId, req) => {
            written = (await client.writeFile(workspaceId, req)).disk_hash;
          },
          readFile: (workspaceId, path) => client.readFile(workspaceId, path),
        });
      } catch (err) {
        // The toast stays, so the user can try again.
        host.pushToast(failureToast(err, "Undo failed"));
        return;
      }
      host.dismissToast(toastId);
      if (outcome.kind === "notPlaced") {
        host.pushToast({
          kind: "error",
          message: notPlacedMessage(undo.path),
          copy: { label: "Copy Discarded Lines", text: outcome.discardedLines },
        });
        return;
      }
      try {
        // An editor holding unsaved text of the file keeps it and is told of the change.
        if (written !== null) await host.handleExternalFileChange(undo.workspaceId, undo.path, written);
        await host.refreshGitAndReview();
      } catch (err) {
        host.pushToast(failureToast(err, "Undo failed"));
      }
    },

    async addReviewNote(req) {
      const id = host.get().activeWorkspaceId;
      if (id === null) return null;
      try {
        const note = await client.createReviewNote(id, req);
        host.set({ reviewNotes: await client.listReviewNotes(id) });
        return note;
      } catch (err) {
        host.pushToast(failureToast(err, "Failed saving review note"));
        return null;
      }
    },

    async rewriteReviewNote(noteId, body) {
      const id = host.get().activeWorkspaceId;
      if (id === null) return null;
      try {
        const note = await client.updateReviewNote(id, noteId, { body, status: null, resolution_note: null });
        host.set({ reviewNotes: host.get().reviewNotes.map((n) => (n.id === noteId ? note : n)) });
        return note;
      } catch (err) {
        host.pushToast(failureToast(err, "Failed updating review note"));
        return null;
      }
    },

    async resolveOrUpdateReviewNote(noteId, req) {
      const id = host.get().activeWorkspaceId;
      if (id === null) return;
      await changeNoteOnce(noteId, JSON.stringify(req), async () => {
        try {
          const note = await client.updateReviewNote(id, noteId, req);
          host.set({ reviewNotes: host.get().reviewNotes.map((n) => (n.id === noteId ? note : n)) });
        } catch (err) {
          host.pushToast(failureToast(err, "Failed updating review note"));
        }
      });
    },

    async removeReviewNote(noteId) {
      const id = host.get().activeWorkspaceId;
      if (id === null) return;
      await changeNoteOnce(noteId, "delete", async () => {
        try {
          await client.deleteReviewNote(id, noteId);
          host.set({ reviewNotes: host.get().reviewNotes.filter((n) => n.id !== noteId) });
        } catch (err) {
          host.pushToast(failureToast(err, "Failed deleting review note"));
        }
      });
    },

    async copyOpenReviewNotesForAgent() {
      const { activeWorkspaceId, workspaces, reviewNotes } = host.get();
      const workspace = workspaces.find((w) => w.id === activeWorkspaceId);
      if (!workspace) return false;
      const open = reviewNotes.filter((n) => n.status === "Open");
      if (open.length === 0) {
        host.pushToast({ kind: "info", message: "No open review notes to copy." });
        return false;
      }
      try {
        await host.writeClipboard(formatReviewNotesMarkdown(workspace.name, workspace.root_path, open));
      } catch {
        host.pushToast({ kind: "error", message: "Clipboard access unavailable." });
        return false;
      }
      host.pushToast({ kind: "info", message: copiedNotesMessage(open.length) });
      return true;
    },
  };
  return actions;
}

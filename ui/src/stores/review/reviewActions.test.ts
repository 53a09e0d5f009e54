import { describe, expect, it } from "vitest";
import {
  createReviewActions,
  withFileMarked,
  type ReviewActionHost,
  type ReviewStateSlice,
  type ToastRequest,
} from "./reviewActions";
import { fileEntry } from "./testEntries";
import type { FileDiffPayload, ReviewNote, ReviewOverview } from "../../api/wire";

const overview = (files = [fileEntry("a.ts")]): ReviewOverview => ({
  baseline_ref: "HEAD",
  total_files: files.length,
  reviewed_files: 0,
  total_hunks: 0,
  reviewed_hunks: 0,
  total_additions: 0,
  total_deletions: 0,
  modules: [],
  files,
});
const diff = (path: string): FileDiffPayload => ({
  path,
  old_path: null,
  old_content: "",
  new_content: "",
  is_binary: false,
  is_submodule: false,
  hunks: [],
  too_large: null,
  not_present: null,
});
const note = (id: string, status: "Open" | "Resolved" = "Open"): ReviewNote => ({
  id,
  workspace_id: "w1",
  file_path: "a.ts",
  line_number: 1,
  hunk_hash: null,
  code_snippet: "",
  body: `note ${id}`,
  status,
  resolution_note: null,
  created_at_ms: 0,
  updated_at_ms: 0,
});

/** A store and daemon in memory that record what the actions did. */
function harness(over: Partial<ReviewStateSlice> = {}) {
  const state: ReviewStateSlice = {
    activeWorkspaceId: "w1",
    reviewBaseline: "HEAD",
    reviewSelectedPath: "a.ts",
    reviewOverview: overview(),
    reviewNotes: [],
    workspaces: [{ id: "w1", name: "app", root_path: "/w/app" } as ReviewStateSlice["workspaces"][number]],
    activeReviewDiff: null,
    ...over,
  };
  const calls: string[] = [];
  const toasts: ToastRequest[] = [];
  const dismissed: string[] = [];
  const clipboard: string[] = [];
  const fail: Record<string, unknown> = {};
  const answers: Record<string, unknown> = {};
  const call = async <T>(name: string, value: T): Promise<T> => {
    calls.push(name);
    if (name in fail) throw fail[name];
    return (name in answers ? answers[name] : value) as T;
  };
  const host: ReviewActionHost = {
    client: {
      markReviewed: (_id, req) =>
        call(`mark ${req.baseline_ref} ${req.targets[0].file_path} ${req.reviewed}`, overview()),
      hunkAction: (_id, req) => call(`hunk ${req.action}`, { previous_content: "old text", new_disk_hash: "h2" }),
      writeFile: (_id, req) => call(`write ${req.expected_disk_hash} ${req.force}`, { disk_hash: "h3" }),
      readFile: () => call("read", { content: "new\n", disk_hash: "h4", is_binary: false }),
      createReviewNote: () => call("create", note("n9")),
      listReviewNotes: () => call("list", [note("n1"), note("n9")]),
      updateReviewNote: (_id, noteId) => call("update", { ...note(noteId), status: "Resolved" }),
      deleteReviewNote: () => call("delete", { deleted: true }),
    },
    get: () => state,
    set: (p) => Object.assign(state, p),
    refreshGitAndReview: () => call("refresh", undefined),
    holdGitReloads: (_id, work) => work(),
    ownGitWrite: (send) => send(),
    expectReviewEcho: () => () => calls.push("echo withdrawn"),
    selectReviewFile: async (path) => {
      calls.push(`select ${path}`);
    },
    mayLeaveReviewFile: (from, to) => {
      calls.push(`leave ${from} for ${to}`);
      return !("leave" in fail);
    },
    pushToast: (t) => toasts.push(t),
    dismissToast: (id) => dismissed.push(id),
    handleExternalFileChange: (_w, path, hash) => call(`external ${path} ${hash}`, undefined),
    writeClipboard: async (text) => {
      if ("clipboard" in fail) throw fail.clipboard;
      clipboard.push(text);
    },
  };
  return { state, calls, toasts, dismissed, clipboard, fail, answers, host, actions: createReviewActions(host) };
}

describe("hunk actions", () => {
  it.each([
    ["Stage", { previous_content: "old", new_disk_hash: "h2" }, false],
    ["Unstage", { previous_content: "old", new_disk_hash: "h2" }, false],
    ["Discard", { previous_content: "old", new_disk_hash: "h2" }, true],
    ["Discard", { previous_content: null, new_disk_hash: "h2" }, false],
  ] as const)("%s answering %j offers an undo: %s", async (action, resp, undo) => {
    const h = harness();
    h.answers[`hunk ${action}`] = resp;
    await h.actions.performHunkAction("a.ts", "patch", action);
    expect(h.calls).toEqual([`hunk ${action}`, "external a.ts h2", "refresh"]);
    expect(h.toasts).toEqual(
      undo
        ? [
            {
              kind: "undo",
              message: "Discarded hunk in a.ts",
              undo: {
                workspaceId: "w1",
                path: "a.ts",
                hunkPatch: "patch",
                previousContent: "old",
                diskHashAfterDiscard: "h2",
              },
            },
          ]
        : [],
    );
  });

  it("skips the editor when the file is gone", async () => {
    const h = harness();
    h.answers["hunk Discard"] = { previous_content: "x", new_disk_hash: null };
    await h.actions.performHunkAction("a.ts", "patch", "Discard");
    expect(h.calls).toEqual(["hunk Discard", "refresh"]);
  });

  it.each([
    [new Error("patch does not apply"), "patch does not apply"],
    [new Error(""), "Hunk Unstage failed"],
  ])("a failure is one error toast: %s", async (err, message) => {
    const h = harness();
    h.fail["hunk Unstage"] = err;
    await h.actions.performHunkAction("a.ts", "patch", "Unstage");
    expect(h.toasts).toEqual([{ kind: "error", message }]);
    expect(h.calls).toEqual(["hunk Unstage"]);
  });
});

describe("undoDiscard", () => {
  const undo = {
    workspaceId: "w1",
    path: "a.ts",
    hunkPatch: "@@ -1 +1 @@\n-new\n+newer\n",
    previousContent: "old",
    diskHashAfterDiscard: "h2",
  };
  const changedSince = Object.assign(new Error("changed on disk"), { status: 409 });

  // The undo's write is a change on disk to the editor, as any other: a buffer with unsaved
  // text keeps it and shows the conflict, where a reload would replace it.
  it("writes with the discard's hash, dismisses, and tells the editor the hash it wrote", async () => {
    const h = harness();
    await h.actions.undoDiscard("t1", undo);
    expect(h.calls).toEqual(["write h2 false", "external a.ts h3", "refresh"]);
    expect(h.dismissed).toEqual(["t1"]);
  });

  it("puts the hunk back into a file changed since, written against the hash it read", async () => {
    const h = harness();
    h.fail["write h2 false"] = changedSince;
    await h.actions.undoDiscard("t1", undo);
    expect(h.calls).toEqual(["write h2 false", "read", "write h4 false", "external a.ts h3", "refresh"]);
    expect(h.dismissed).toEqual(["t1"]);
    expect(h.toasts).toEqual([]);
  });

  it("says so, writes nothing and offers the discarded lines where the hunk no longer applies", async () => {
    const h = harness();
    h.fail["write h2 false"] = changedSince;
    h.answers.read = { content: "rewritten\n", disk_hash: "h4", is_binary: false };
    await h.actions.undoDiscard("t1", undo);
    expect(h.calls).toEqual(["write h2 false", "read"]);
    expect(h.dismissed).toEqual(["t1"]);
    expect(h.toasts).toEqual([
      {
        kind: "error",
        message: "Could not undo the discard in a.ts: the lines around the hunk changed since. Nothing was written.",
        copy: { label: "Copy Discarded Lines", text: "newer\n" },
      },
    ]);
  });

  it("keeps the toast when the write fails", async () => {
    const h = harness();
    h.fail["write h2 false"] = new Error("");
    await h.actions.undoDiscard("t1", undo);
    expect(h.dismissed).toEqual([]);
    expect(h.toasts).toEqual([{ kind: "error", message: "Undo failed" }]);
  });
});

describe("marking reviewed", () => {
  const hunk = (hash: string, reviewed = false) => ({ hunk_hash: hash, reviewed }) as FileDiffPayload["hunks"][number];
  const shown = (path: string) => ({ ...diff(path), hunks: [hunk("h1"), hunk("h2")] });
  const marks = (d: FileDiffPayload | null) => d?.hunks.map((h) => h.reviewed);

  // The mark alone: its answer is the overview, and the shown diff takes the new marks.
  it.each([
    ["one hunk of the shown file", "a.ts", ["h2"], true, [false, true]],
    ["the whole shown file", "a.ts", [], true, [true, true]],
    ["a file not shown", "b.ts", ["h1"], true, [false, false]],
  ] as const)("marks %s with one request", async (_, selected, hashes, reviewed, expected) => {
    const h = harness({ reviewSelectedPath: selected, activeReviewDiff: shown(selected) });
    h.answers["mark HEAD a.ts true"] = overview([fileEntry("a.ts", { reviewed_hunks: 1 })]);
    await h.actions.markFileOrHunksReviewed("a.ts", [...hashes], reviewed);
    expect(h.calls).toEqual(["mark HEAD a.ts true"]);
    expect(h.state.reviewOverview?.files[0].reviewed_hunks).toBe(1);
    expect(marks(h.state.activeReviewDiff)).toEqual(expected);
  });

  it.each([
    ["another baseline", { reviewBaseline: "main" }],
    ["another workspace", { activeWorkspaceId: "w2" }],
  ])("drops the answer when the user moved to %s meanwhile", async (_, moved) => {
    const h = harness({ activeReviewDiff: shown("a.ts") });
    const before = h.state.reviewOverview;
    const mark = h.host.client.markReviewed;
    h.host.client.markReviewed = async (...args) => {
      const answer = await mark(...args);
      Object.assign(h.state, moved);
      return answer;
    };
    await h.actions.markFileOrHunksReviewed("a.ts", [], true);
    // The answer is not stored: what shows is the mark as it was clicked.
    expect(h.state.reviewOverview?.files).toEqual(withFileMarked(before!, "a.ts", true).files);
    expect(marks(h.state.activeReviewDiff)).toEqual([false, false]);
  });

  it("shows a whole file's mark before the daemon answers, and takes it back when it fails", async () => {
    const files = [fileEntry("a.ts", { module_path: "m", total_hunks: 3, reviewed_hunks: 1 }), fileEntry("b.ts")];
    const module = {
      module_path: "m",
      file_count: 1,
      reviewed_file_count: 0,
      hunk_count: 3,
      reviewed_hunk_count: 1,
      additions: 0,
      deletions: 0,
      risk_flags: [],
    };
    const start = { ...overview(files), total_hunks: 3, reviewed_hunks: 1, modules: [module] };
    for (const fails of [false, true]) {
      const h = harness({ reviewOverview: start });
      let answer!: () => void;
      h.host.client.markReviewed = () =>
        new Promise((resolve, reject) => {
          answer = () => (fails ? reject(new Error("refused")) : resolve(overview(files)));
        });
      const marked = h.actions.markFileOrHunksReviewed("a.ts", [], true);
      const early = h.state.reviewOverview!;
      expect(early.files[0]).toMatchObject({ reviewed_hunks: 3, review_state: "Reviewed" });
      expect(early).toMatchObject({ reviewed_hunks: 3, reviewed_files: 1 });
      expect(early.modules[0]).toMatchObject({ reviewed_hunk_count: 3, reviewed_file_count: 1 });
      answer();
      if (fails) {
        await expect(marked).rejects.toThrow("refused");
        expect(h.state.reviewOverview).toBe(start);
      } else {
        await marked;
        expect(h.state.reviewOverview).not.toBe(early);
      }
    }
  });

  it("mark and go on selects the next unreviewed file without waiting for the mark's answer", async () => {
    const h = harness({ reviewOverview: overview([fileEntry("a.ts"), fileEntry("b.ts")]) });
    let answer!: () => void;
    h.host.client.markReviewed = () =>
      new Promise((resolve) => (answer = () => resolve(overview([fileEntry("a.ts", { review_state: "Reviewed" })]))));
    const advanced = h.actions.markFileReviewedAndAdvance("a.ts");
    await Promise.resolve();
    expect(h.calls).toEqual(["leave a.ts for b.ts", "select b.ts"]);
    answer();
    await advanced;
  });

  it("mark and go on refused by the page's guard marks nothing and stays", async () => {
    const h = harness({ reviewOverview: overview([fileEntry("a.ts"), fileEntry("b.ts")]) });
    h.fail.leave = true;
    let marks = 0;
    h.host.client.markReviewed = async () => {
      marks++;
      return overview([]);
    };
    await h.actions.markFileReviewedAndAdvance("a.ts");
    expect(h.calls).toEqual(["leave a.ts for b.ts"]);
    expect(marks).toBe(0);
  });
});

describe("notes", () => {
  it("adds a note and reloads the whole list", async () => {
    const h = harness();
    const req = { file_path: "a.ts", line_number: 1, hunk_hash: null, code_snippet: "", body: "x" };
    expect((await h.actions.addReviewNote(req))?.id).toBe("n9");
    expect(h.state.reviewNotes.map((n) => n.id)).toEqual(["n1", "n9"]);
  });

  it("without a workspace adds nothing and asks nothing", async () => {
    const h = harness({ activeWorkspaceId: null });
    expect(
      await h.actions.addReviewNote({ file_path: "a", line_number: 1, hunk_hash: null, code_snippet: "", body: "x" }),
    ).toBeNull();
    expect(h.calls).toEqual([]);
  });

  it("replaces a resolved note in place and removes a deleted one", async () => {
    const h = harness({ reviewNotes: [note("n1"), note("n2"), note("n3")] });
    await h.actions.resolveOrUpdateReviewNote("n2", { status: "Resolved", resolution_note: null, body: null });
    expect(h.state.reviewNotes.map((n) => `${n.id}:${n.status}`)).toEqual(["n1:Open", "n2:Resolved", "n3:Open"]);
    await h.actions.removeReviewNote("n1");
    expect(h.state.reviewNotes.map((n) => n.id)).toEqual(["n2", "n3"]);
  });

  // Clicked again while the daemon is slow: the change under way is not sent a second time.
  it("sends a note's change or removal once while it is under way", async () => {
    const h = harness({ reviewNotes: [note("n1"), note("n2")] });
    let answer!: () => void;
    const slow = new Promise<void>((resolve) => (answer = resolve));
    const { updateReviewNote, deleteReviewNote } = h.host.client;
    h.host.client.updateReviewNote = async (...args) => (await slow, updateReviewNote(...args));
    h.host.client.deleteReviewNote = async (...args) => (await slow, deleteReviewNote(...args));
    const resolve = () => h.actions.resolveOrUpdateReviewNote("n1", { status: "Resolved" });
    const sent = [resolve(), resolve(), h.actions.removeReviewNote("n2"), h.actions.removeReviewNote("n2")];
    answer();
    await Promise.all(sent);
    expect(h.calls).toEqual(["update", "delete"]);
    expect(h.toasts).toEqual([]);
    // Once answered, asking again sends again.
    await resolve();
    expect(h.calls).toEqual(["update", "delete", "update"]);
  });

  it.each([
    ["create", "addReviewNote", "Failed saving review note"],
    ["update", "resolveOrUpdateReviewNote", "Failed updating review note"],
    ["delete", "removeReviewNote", "Failed deleting review note"],
  ] as const)("a failed %s keeps the list and says %s", async (request, action, message) => {
    const h = harness({ reviewNotes: [note("n1")] });
    h.fail[request] = new Error("");
    const run = {
      addReviewNote: () =>
        h.actions.addReviewNote({ file_path: "a", line_number: 1, hunk_hash: null, code_snippet: "", body: "x" }),
      resolveOrUpdateReviewNote: () => h.actions.resolveOrUpdateReviewNote("n1", { status: "Resolved" }),
      removeReviewNote: () => h.actions.removeReviewNote("n1"),
    }[action];
    await run();
    expect(h.toasts).toEqual([{ kind: "error", message }]);
    expect(h.state.reviewNotes.map((n) => `${n.id}:${n.status}`)).toEqual(["n1:Open"]);
  });

  it.each([
    [
      "one open note",
      [note("n1"), note("n2", "Resolved")],
      true,
      { kind: "info", message: "Copied 1 review note for your agent (Ctrl+Shift+C)" },
    ],
    [
      "only resolved notes",
      [note("n2", "Resolved")],
      false,
      { kind: "info", message: "No open review notes to copy." },
    ],
  ])("copying with %s", async (_, notes, copied, toast) => {
    const h = harness({ reviewNotes: notes });
    expect(await h.actions.copyOpenReviewNotesForAgent()).toBe(copied);
    expect(h.toasts).toEqual([toast]);
    expect(h.clipboard.length).toBe(copied ? 1 : 0);
  });

  it("reports a refused clipboard", async () => {
    const h = harness({ reviewNotes: [note("n1")] });
    h.fail.clipboard = new Error("denied");
    expect(await h.actions.copyOpenReviewNotesForAgent()).toBe(false);
    expect(h.toasts).toEqual([{ kind: "error", message: "Clipboard access unavailable." }]);
  });
});

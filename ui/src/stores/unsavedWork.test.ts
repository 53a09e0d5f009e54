import { afterEach, describe, expect, it, vi } from "vitest";
import { daemonClient } from "../api/daemonClient";
import type { ReviewNote } from "../api/wire";
import { useAppStore } from "./appStore";
import { useCodeNoteDrafts } from "./codeNoteDrafts";
import { useEditorStore, type EditorBuffer } from "./editorStore";
import { ONLY_VIEW, pageViews, type ReviewSaveOutcome } from "./pageViews";
import { unsavedLabel } from "./leaveRule";
import { pageGuard } from "./pageStores";

const { saveAllUnsaved, unsavedFiles } = pageGuard;

const buffer = (path: string, isDirty: boolean) =>
  ({ key: `ws::${path}`, workspaceId: "ws", path, isDirty }) as EditorBuffer;

describe("unsavedFiles", () => {
  afterEach(() => useEditorStore.setState({ buffers: {} }));

  it("names every changed buffer, shown in a tab or not, and the review diff's edit", () => {
    useEditorStore.setState({
      buffers: { a: buffer("src/a.ts", true), b: buffer("src/b.ts", false), c: buffer("closed.ts", true) },
      primaryTabsByWs: { ws: ["src/a.ts", "src/b.ts"] },
    });
    let reviewEdit: string | null = "src/review.ts";
    const unmount = pageViews.reviewDiff.mount(ONLY_VIEW, {
      save: async () => "saved",
      unsavedPath: () => reviewEdit,
      unsavedText: () => null,
      writing: () => false,
      dropEdit: () => {},
    });
    expect(unsavedFiles()).toEqual([
      { workspaceId: "ws", path: "src/a.ts", place: "editor" },
      { workspaceId: "ws", path: "closed.ts", place: "editor" },
      { path: "src/review.ts", place: "review" },
    ]);
    reviewEdit = null;
    expect(unsavedFiles()).toHaveLength(2);
    unmount();
    useEditorStore.setState({ buffers: { b: buffer("src/b.ts", false) } });
    expect(unsavedFiles()).toEqual([]);
  });

  it("names a review note being written, and Save All adds it or says it could not", async () => {
    let draft: string | null = "src/noted.ts";
    let added = false;
    const unmount = pageViews.reviewNoteDraft.mount(ONLY_VIEW, {
      draft: () => (draft === null ? null : { workspaceId: "ws", path: draft }),
      save: async () => {
        if (added) draft = null;
        return added;
      },
      discard: () => (draft = null),
    });
    expect(unsavedFiles().map(unsavedLabel)).toEqual(["review note on src/noted.ts"]);
    expect(await saveAllUnsaved()).toBe("review note on src/noted.ts: it could not be added");
    added = true;
    expect(await saveAllUnsaved()).toBeNull();
    expect(unsavedFiles()).toEqual([]);
    unmount();
  });
});

// What the desktop's failed-save message says of the review diff's edit: the reason it was not
// written, and nothing when the user chose to keep it (not writing over a newer file).
describe("saveAllUnsaved and the review diff's edit", () => {
  it.each<[string, ReviewSaveOutcome, string | null]>([
    ["written", "saved", null],
    ["kept by the user's choice", "kept", ""],
    [
      "refused",
      { failed: "The Lurvik daemon is not reachable, so nothing was changed." },
      "src/review.ts: The Lurvik daemon is not reachable, so nothing was changed.",
    ],
  ])("%s", async (_what, outcome, answer) => {
    const unmount = pageViews.reviewDiff.mount(ONLY_VIEW, {
      save: async () => outcome,
      unsavedPath: () => "src/review.ts",
      unsavedText: () => null,
      writing: () => false,
      dropEdit: () => {},
    });
    try {
      expect(await saveAllUnsaved()).toBe(answer);
    } finally {
      unmount();
    }
  });
});

describe("saveAllUnsaved and the code editor's note being written", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    useCodeNoteDrafts.setState({ drafts: {} });
  });

  const draft = (workspaceId: string, path: string, body: string) =>
    useCodeNoteDrafts.getState().start({ workspaceId, path, line: 4, hunkHash: "h", codeSnippet: "x = 1", body });

  // The desktop's Save All asked again while the daemon is slow: the note is added once.
  it("adds a note once when Save All is asked again while its add is under way", async () => {
    useAppStore.setState({ activeWorkspaceId: "ws" });
    let answer!: () => void;
    const slow = new Promise<void>((resolve) => (answer = resolve));
    const create = vi
      .spyOn(daemonClient, "createReviewNote")
      .mockImplementation(async () => (await slow, { id: "n" }) as ReviewNote);
    vi.spyOn(daemonClient, "listReviewNotes").mockResolvedValue([]);
    draft("ws", "src/a.ts", "look here");
    const both = [saveAllUnsaved(), saveAllUnsaved()];
    answer();
    expect(await Promise.all(both)).toEqual([null, null]);
    expect(create).toHaveBeenCalledTimes(1);
    expect(unsavedFiles()).toEqual([]);
  });

  it("names each one with text, adds those of the shown workspace and says which it could not", async () => {
    useAppStore.setState({ activeWorkspaceId: "ws" });
    const create = vi.spyOn(daemonClient, "createReviewNote").mockResolvedValue({ id: "n" } as ReviewNote);
    vi.spyOn(daemonClient, "listReviewNotes").mockResolvedValue([]);
    draft("ws", "src/a.ts", " look here ");
    draft("ws", "src/blank.ts", "  ");
    draft("other", "src/b.ts", "elsewhere");
    expect(unsavedFiles().map(unsavedLabel)).toEqual(["review note on src/a.ts", "review note on src/b.ts"]);
    expect(await saveAllUnsaved()).toBe("review note on src/b.ts: it could not be added");
    expect(create.mock.calls).toEqual([
      ["ws", { file_path: "src/a.ts", line_number: 4, hunk_hash: "h", code_snippet: "x = 1", body: "look here" }],
    ]);
    expect(unsavedFiles().map(unsavedLabel)).toEqual(["review note on src/b.ts"]);
  });
});

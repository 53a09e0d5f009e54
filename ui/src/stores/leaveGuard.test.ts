import { afterEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "./appStore";
import { useCodeNoteDrafts } from "./codeNoteDrafts";
import { useEditorStore, type EditorBuffer } from "./editorStore";
import { createLeaveGuard, type UnsavedHolder } from "./leaveGuard";
import { droppedBy, leaveQuestion, type Leave, type UnsavedFile } from "./leaveRule";
import { pageGuard } from "./pageStores";
import { ONLY_VIEW, pageViews } from "./pageViews";

const { mayLeave, unsavedDroppedBy } = pageGuard;

// What the page holds in the table below: an editor buffer in each of two workspaces, the
// review diff's edit and a note being written in the review (both in w1, on different files),
// and a note being written in the code editor of w2.
const held: UnsavedFile[] = [
  { workspaceId: "w1", path: "a.ts", place: "editor" },
  { workspaceId: "w2", path: "b.ts", place: "editor" },
  { workspaceId: "w1", path: "shown.ts", place: "review" },
  { workspaceId: "w1", path: "noted.ts", place: "note" },
  { workspaceId: "w2", path: "c.ts", place: "codeNote" },
];
const named = (files: UnsavedFile[]) => files.map((f) => `${f.place}:${f.path}`);

describe("what each way out drops", () => {
  it.each<[string, Leave, string[]]>([
    ["a change of mode", { kind: "mode" }, []],
    ["a reload or close", { kind: "page" }, named(held)],
    ["another daemon", { kind: "host" }, named(held)],
    ["another workspace", { kind: "workspace", from: "w1", to: "w2" }, ["review:shown.ts"]],
    ["a workspace being registered", { kind: "workspace", from: "w1", to: null }, ["review:shown.ts"]],
    ["the same workspace again", { kind: "workspace", from: "w1", to: "w1" }, []],
    ["from a workspace the review does not show", { kind: "workspace", from: "w2", to: "w1" }, []],
    [
      "the shown workspace removed",
      { kind: "removal", workspaceId: "w1" },
      ["editor:a.ts", "review:shown.ts", "note:noted.ts"],
    ],
    ["another workspace removed", { kind: "removal", workspaceId: "w2" }, ["editor:b.ts", "codeNote:c.ts"]],
    [
      "another review file, the draft on neither",
      { kind: "reviewFile", workspaceId: "w1", from: "shown.ts", to: "x.ts", by: "user" },
      ["review:shown.ts"],
    ],
    [
      "the draft's own file: shown again, kept",
      { kind: "reviewFile", workspaceId: "w1", from: "shown.ts", to: "noted.ts", by: "user" },
      ["review:shown.ts"],
    ],
    [
      "leaving the draft's file",
      { kind: "reviewFile", workspaceId: "w1", from: "noted.ts", to: "x.ts", by: "user" },
      ["review:shown.ts", "note:noted.ts"],
    ],
    [
      "an agent's move from the draft's file: kept for its file",
      { kind: "reviewFile", workspaceId: "w1", from: "noted.ts", to: "x.ts", by: "agent" },
      ["review:shown.ts"],
    ],
    [
      "the file with the edit again",
      { kind: "reviewFile", workspaceId: "w1", from: "shown.ts", to: "shown.ts", by: "user" },
      [],
    ],
    [
      "a review file of another workspace",
      { kind: "reviewFile", workspaceId: "w2", from: "b.ts", to: "x.ts", by: "user" },
      [],
    ],
  ])("%s", (_what, leave, dropped) => {
    expect(named(droppedBy(leave, held))).toEqual(dropped);
  });
});

// The review's edit being written now (Ctrl+S, then at once another file): a way out that leaves
// the page running lets the write go on and land; a reload or close would cut it off.
describe("what each way out drops of an edit being written", () => {
  const writing: UnsavedFile = { workspaceId: "w1", path: "shown.ts", place: "review", writing: true };
  it.each<[string, Leave, string[]]>([
    ["another review file", { kind: "reviewFile", workspaceId: "w1", from: "shown.ts", to: "x.ts", by: "user" }, []],
    ["another workspace", { kind: "workspace", from: "w1", to: "w2" }, []],
    ["a reload or close", { kind: "page" }, ["review:shown.ts"]],
    ["another daemon", { kind: "host" }, ["review:shown.ts"]],
    ["the workspace removed", { kind: "removal", workspaceId: "w1" }, ["review:shown.ts"]],
  ])("%s", (_what, leave, dropped) => {
    expect(named(droppedBy(leave, [writing]))).toEqual(dropped);
  });
});

describe("the question", () => {
  it("names each thing the way out would drop", () => {
    expect(leaveQuestion([held[2]])).toBe('Discard your unsaved edit of "shown.ts"?');
    expect(leaveQuestion([held[3]])).toBe('Discard the review note you are writing on "noted.ts"?');
    expect(leaveQuestion([held[0], held[2], held[4]])).toBe(
      'Discard your unsaved edit of "a.ts", your unsaved edit of "shown.ts" and the review note you are writing on "c.ts"?',
    );
  });
});

describe("the guard over the page's holders", () => {
  const unmounts: (() => void)[] = [];
  afterEach(() => {
    for (const unmount of unmounts.splice(0)) unmount();
    useEditorStore.setState({ buffers: {}, primaryTabsByWs: {} });
    useCodeNoteDrafts.setState({ drafts: {} });
    useAppStore.setState({ activeWorkspaceId: null });
  });

  /** The review of w1 with an edit of shown.ts and a note being written on noted.ts; an editor buffer of w2. */
  function holdText() {
    useAppStore.setState({ activeWorkspaceId: "w1" });
    useEditorStore.setState({
      buffers: { "w2::b.ts": { key: "w2::b.ts", workspaceId: "w2", path: "b.ts", isDirty: true } as EditorBuffer },
    });
    const review = { unsaved: "shown.ts" as string | null };
    const draft = { on: "noted.ts" as string | null };
    unmounts.push(
      pageViews.reviewDiff.mount(ONLY_VIEW, {
        save: async () => "saved",
        unsavedPath: () => review.unsaved,
        unsavedText: () => null,
        writing: () => false,
        dropEdit: () => {},
      }),
      pageViews.reviewNoteDraft.mount(ONLY_VIEW, {
        draft: () => (draft.on === null ? null : { workspaceId: "w1", path: draft.on }),
        save: async () => false,
        discard: () => (draft.on = null),
      }),
    );
    return { review, draft };
  }

  it("asks nothing when the way out drops nothing", () => {
    holdText();
    const ask = vi.fn(() => false);
    expect(mayLeave({ kind: "mode" }, ask)).toBe(true);
    expect(mayLeave({ kind: "reviewFile", workspaceId: "w1", from: "shown.ts", to: "shown.ts", by: "user" }, ask)).toBe(
      true,
    );
    expect(ask).not.toHaveBeenCalled();
  });

  it("the review's edit is of the shown workspace: another workspace asks about it", () => {
    holdText();
    const ask = vi.fn(() => false);
    expect(mayLeave({ kind: "workspace", from: "w1", to: "w2" }, ask)).toBe(false);
    expect(ask).toHaveBeenCalledWith('Discard your unsaved edit of "shown.ts"?');
  });

  it("a refusal keeps everything; an agreement lets go of what was named", () => {
    const { draft } = holdText();
    const leave: Leave = { kind: "reviewFile", workspaceId: "w1", from: "noted.ts", to: "x.ts", by: "user" };
    expect(mayLeave(leave, () => false)).toBe(false);
    expect(draft.on).toBe("noted.ts");
    expect(mayLeave(leave, () => true)).toBe(true);
    expect(draft.on).toBeNull();
    expect(named(unsavedDroppedBy({ kind: "page" }))).toEqual(["editor:b.ts", "review:shown.ts"]);
  });

  it("a removal agreed to lets go of the workspace's buffers and notes being written", () => {
    holdText();
    useCodeNoteDrafts
      .getState()
      .start({ workspaceId: "w2", path: "c.ts", line: 1, hunkHash: null, codeSnippet: "", body: "why" });
    expect(mayLeave({ kind: "removal", workspaceId: "w2" }, () => true)).toBe(true);
    expect(named(unsavedDroppedBy({ kind: "page" }))).toEqual(["review:shown.ts", "note:noted.ts"]);
  });
});

// Save All held up by a slow write while the user saves another of its files by hand (a note
// added from its panel, say): what was saved meanwhile is no failure, and is not sent again.
describe("Save All and a file saved meanwhile", () => {
  it("passes over what is no longer unsaved when its turn comes", async () => {
    let answer!: () => void;
    const slow = new Promise<void>((resolve) => (answer = resolve));
    const saved: string[] = [];
    const held = new Set(["slow.ts", "noted.ts"]);
    const holder = (path: string, write: () => Promise<void>): UnsavedHolder => ({
      unsaved: () => (held.has(path) ? [{ workspaceId: "w1", path, place: "note" }] : []),
      discard: () => held.delete(path),
      save: async () => {
        if (!held.has(path)) return { failed: "it could not be added" };
        await write();
        saved.push(path);
        held.delete(path);
        return "saved";
      },
    });
    const guard = createLeaveGuard([holder("slow.ts", () => slow), holder("noted.ts", async () => {})], () => true);
    const saving = guard.saveAllUnsaved();
    held.delete("noted.ts");
    answer();
    expect(await saving).toBeNull();
    expect(saved).toEqual(["slow.ts"]);
  });
});

// The page's holders of what the user typed and has not saved: the code editor's changed
// buffers (shown in a tab or not: closing a tab keeps its buffer), the review diff's edit of its
// right side and the review notes being written (in the review view or the code editor). Each
// is made from the store or view channel that holds the text and handed to the guard
// (pageStores.ts). (A commit message is kept across a reload instead.)
import type { HolderSave, UnsavedHolder } from "./leaveGuard";
import { writtenCodeNoteDrafts, type CodeNoteDrafts } from "./codeNoteDrafts";
import { bufferKey, type EditorState } from "./editor/editorStoreCore";
import { ONLY_VIEW, type ReviewDiffView, type ReviewNoteDraftView } from "./pageViews";
import type { ViewChannel } from "./viewChannel";

export { noteDraftQuestion, unsavedLabel, type UnsavedFile } from "./leaveRule";

/** The code editor's changed buffers. A discard closes the file's tabs and lets its buffer go. */
export function editorBuffersHolder(editor: () => EditorState): UnsavedHolder {
  return {
    unsaved: () =>
      Object.values(editor().buffers)
        .filter((buffer) => buffer.isDirty)
        .map((buffer) => ({ workspaceId: buffer.workspaceId, path: buffer.path, place: "editor" })),
    discard: (file) => {
      if (file.workspaceId !== undefined) editor().closeDeletedPaths(file.workspaceId, [file.path]);
    },
    save: async (file) => {
      if (file.workspaceId === undefined) return { failed: "it could not be saved" };
      if (await editor().saveFile(file.workspaceId, file.path)) return "saved";
      return { failed: editor().saveFailures[bufferKey(file.workspaceId, file.path)] ?? "it could not be saved" };
    },
  };
}

/** The review diff's edit of the shown workspace. Its discard is the way out's own: the diff
 * shown is replaced. */
export function reviewDiffHolder(
  channel: ViewChannel<ReviewDiffView>,
  activeWorkspace: () => string | null,
): UnsavedHolder {
  return {
    unsaved: () => {
      const path = channel.ask(ONLY_VIEW, (diff) => diff.unsavedPath());
      if (!path) return [];
      const active = activeWorkspace();
      const writing = channel.ask(ONLY_VIEW, (diff) => diff.writing()) === true;
      return [
        { ...(active !== null ? { workspaceId: active } : {}), path, place: "review", ...(writing ? { writing } : {}) },
      ];
    },
    discard: () => {},
    save: async () => (await channel.ask(ONLY_VIEW, (diff) => diff.save())) ?? { failed: "it could not be saved" },
  };
}

/** The review note being written in the review view. */
export function reviewNoteHolder(channel: ViewChannel<ReviewNoteDraftView>): UnsavedHolder {
  return {
    unsaved: () => {
      const note = channel.ask(ONLY_VIEW, (draft) => draft.draft());
      return note ? [{ ...note, place: "note" }] : [];
    },
    discard: () => channel.ask(ONLY_VIEW, (draft) => draft.discard()),
    save: async () => added(await channel.ask(ONLY_VIEW, (draft) => draft.save())),
  };
}

/** The notes being written in the code editor, one per file. */
export function codeNoteHolder(drafts: CodeNoteDrafts, add: (workspaceId: string, path: string) => Promise<boolean>) {
  const holder: UnsavedHolder = {
    unsaved: () =>
      writtenCodeNoteDrafts(drafts).map((draft) => ({
        workspaceId: draft.workspaceId,
        path: draft.path,
        place: "codeNote",
      })),
    discard: (file) => {
      if (file.workspaceId !== undefined) drafts.getState().drop(file.workspaceId, file.path);
    },
    save: async (file) => added(file.workspaceId !== undefined && (await add(file.workspaceId, file.path))),
  };
  return holder;
}

const added = (yes: boolean | undefined): HolderSave => (yes ? "saved" : { failed: "it could not be added" });

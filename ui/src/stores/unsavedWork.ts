// What the user typed and has not saved: the code editor's changed buffers (shown in a tab
// or not: closing a tab keeps its buffer), the review diff's edit of its right side and the
// review notes being written (in the review view or the code editor). The page asks before it is left while any remains, and the
// desktop before its window closes. (A commit message is kept across a reload instead.)
import { useAppStore } from "./appStore";
import { addCodeNoteDraft, useCodeNoteDrafts, writtenCodeNoteDrafts } from "./codeNoteDrafts";
import { bufferKey, useEditorStore } from "./editorStore";
import { ONLY_VIEW, pageViews } from "./pageViews";

export interface UnsavedFile {
  workspaceId?: string;
  path: string;
  /** Where it lives: a code editor buffer, the review diff's right side, or a review note being
   * written on the file in the review view or the code editor. */
  place: "editor" | "review" | "note" | "codeNote";
}

/** How the close question names it (the desktop counts the "review note on" ones apart from files). */
export function unsavedLabel(file: UnsavedFile): string {
  return file.place === "note" || file.place === "codeNote" ? `review note on ${file.path}` : file.path;
}

/** Asked before a note being written is dropped for another. */
export function noteDraftQuestion(path: string): string {
  return `Discard the review note you are writing on "${path}"?`;
}

export function unsavedFiles(): UnsavedFile[] {
  const files: UnsavedFile[] = Object.values(useEditorStore.getState().buffers)
    .filter((buffer) => buffer.isDirty)
    .map((buffer) => ({ workspaceId: buffer.workspaceId, path: buffer.path, place: "editor" }));
  // The review shows the chosen workspace only.
  const active = useAppStore.getState().activeWorkspaceId;
  const review = pageViews.reviewDiff.ask(ONLY_VIEW, (diff) => diff.unsavedPath());
  if (review) files.push({ ...(active !== null ? { workspaceId: active } : {}), path: review, place: "review" });
  const note = pageViews.reviewNoteDraft.ask(ONLY_VIEW, (draft) => draft.draft());
  if (note) files.push({ ...note, place: "note" });
  for (const draft of writtenCodeNoteDrafts())
    files.push({ workspaceId: draft.workspaceId, path: draft.path, place: "codeNote" });
  return files;
}

/** Lets go of one holder's text, once the user agreed to lose it. The review diff's edit goes
 * with the diff that the way out replaces. */
export function discardUnsaved(file: UnsavedFile): void {
  if (file.place === "note") pageViews.reviewNoteDraft.ask(ONLY_VIEW, (draft) => draft.discard());
  else if (file.place === "codeNote" && file.workspaceId !== undefined)
    useCodeNoteDrafts.getState().drop(file.workspaceId, file.path);
  else if (file.place === "editor" && file.workspaceId !== undefined)
    useEditorStore.getState().closeDeletedPaths(file.workspaceId, [file.path]);
}

/**
 * Saves every unsaved edit; null once all are written, else why not (each file that failed).
 * An edit the user chose to keep unsaved (not writing over a newer file) fails with nothing to
 * say: the empty text.
 */
export async function saveAllUnsaved(): Promise<string | null> {
  const failures: string[] = [];
  let kept = false;
  for (const file of unsavedFiles()) {
    if (file.place === "editor" && file.workspaceId !== undefined) {
      const editor = useEditorStore.getState();
      if (await editor.saveFile(file.workspaceId, file.path)) continue;
      const why = useEditorStore.getState().saveFailures[bufferKey(file.workspaceId, file.path)];
      failures.push(`${file.path}: ${why ?? "it could not be saved"}`);
    } else if (file.place === "review") {
      const outcome = await pageViews.reviewDiff.ask(ONLY_VIEW, (diff) => diff.save());
      if (outcome === "kept") kept = true;
      else if (outcome !== "saved") failures.push(`${file.path}: ${outcome?.failed ?? "it could not be saved"}`);
    } else if (file.place === "note") {
      const added = await pageViews.reviewNoteDraft.ask(ONLY_VIEW, (draft) => draft.save());
      if (!added) failures.push(`${unsavedLabel(file)}: it could not be added`);
    } else if (file.place === "codeNote" && file.workspaceId !== undefined) {
      if (await addCodeNoteDraft(file.workspaceId, file.path)) continue;
      failures.push(`${unsavedLabel(file)}: it could not be added`);
    }
  }
  if (failures.length > 0) return failures.join("\n");
  return kept ? "" : null;
}

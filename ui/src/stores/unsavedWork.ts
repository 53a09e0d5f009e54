// What the user typed and has not saved: the code editor's changed buffers (shown in a tab
// or not: closing a tab keeps its buffer) and the review diff's edit of its right side. The
// page asks before it is left while any remains, and the desktop before its window closes.
import { bufferKey, useEditorStore } from "./editorStore";
import { ONLY_VIEW, pageViews } from "./pageViews";

export interface UnsavedFile {
  workspaceId?: string;
  path: string;
  /** Where the edit lives: a code editor buffer, or the review diff's right side. */
  place: "editor" | "review";
}

export function unsavedFiles(): UnsavedFile[] {
  const files: UnsavedFile[] = Object.values(useEditorStore.getState().buffers)
    .filter((buffer) => buffer.isDirty)
    .map((buffer) => ({ workspaceId: buffer.workspaceId, path: buffer.path, place: "editor" }));
  const review = pageViews.reviewDiff.ask(ONLY_VIEW, (diff) => diff.unsavedPath());
  if (review) files.push({ path: review, place: "review" });
  return files;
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
    }
  }
  if (failures.length > 0) return failures.join("\n");
  return kept ? "" : null;
}

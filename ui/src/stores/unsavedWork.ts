// What the user typed and has not saved: the code editor's changed buffers (shown in a tab
// or not: closing a tab keeps its buffer) and the review diff's edit of its right side. The
// page asks before it is left while any remains.
import { useEditorStore } from "./editorStore";
import { ONLY_VIEW, pageViews } from "./pageViews";

export interface UnsavedFile {
  path: string;
  /** Where the edit lives: a code editor buffer, or the review diff's right side. */
  place: "editor" | "review";
}

export function unsavedFiles(): UnsavedFile[] {
  const files: UnsavedFile[] = Object.values(useEditorStore.getState().buffers)
    .filter((buffer) => buffer.isDirty)
    .map((buffer) => ({ path: buffer.path, place: "editor" }));
  const review = pageViews.reviewDiff.ask(ONLY_VIEW, (diff) => diff.unsavedPath());
  if (review) files.push({ path: review, place: "review" });
  return files;
}

import { useAppStore } from "../stores/appStore";
import { bufferKey, useEditorStore, type PaneId } from "../stores/editorStore";
import { pageKeyHold } from "../stores/pageKeyHold";
import { failureToast } from "../stores/toast";
import { fileHoldId, holdKeysForFile } from "./fileKeyHold";
// Watches from the page's start where the person goes while a file opens.
import "./keyboardWentElsewhere";

/**
 * Opens a file the user chose in the code editor, which takes the keyboard with what was typed
 * while it opened (held from now on; `holdKeys: false` where the caller holds them already);
 * a refusal (too large, unreadable, gone) is shown as an error toast with the daemon's message,
 * and what was typed for it, and typed on at once, as not typed: the keyboard does not go back
 * to where it was before, where the rest of the typing would land. Resolves true when the file
 * is open.
 */
export async function openFileReporting(
  workspaceId: string,
  path: string,
  options?: { pane?: PaneId; line?: number; holdKeys?: boolean },
): Promise<boolean> {
  const { holdKeys = true, ...place } = options ?? {};
  if (holdKeys) holdKeysForFile(workspaceId, path);
  try {
    await useEditorStore.getState().openFile(workspaceId, path, { ...place, focus: true });
  } catch (failure) {
    useAppStore.getState().pushToast(failureToast(failure, `Failed opening ${path}`));
    pageKeyHold.dropFor(fileHoldId(workspaceId, path), "the file could not be opened");
    return false;
  }
  // A file the editor cannot show as text takes no typing.
  if (useEditorStore.getState().buffers[bufferKey(workspaceId, path)]?.model == null)
    pageKeyHold.dropFor(fileHoldId(workspaceId, path), "the file is not shown as text");
  return true;
}

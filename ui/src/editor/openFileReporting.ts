import { useAppStore } from "../stores/appStore";
import { bufferKey, useEditorStore, type PaneId } from "../stores/editorStore";
import { pageKeyHold } from "../stores/pageKeyHold";
import { failureToast } from "../stores/toast";
import { fileHoldId, holdKeysForFile } from "./fileKeyHold";
// Watches from the page's start where the person goes while a file opens.
import "./keyboardWentElsewhere";

function giveFocusBack(element: Element | null): void {
  const focused = document.activeElement;
  if (focused !== null && focused !== document.body && focused.isConnected) return;
  if (element instanceof HTMLElement && element.isConnected) element.focus({ preventScroll: true });
}

/**
 * Opens a file the user chose in the code editor, which takes the keyboard with what was typed
 * while it opened (held from now on; `holdKeys: false` where the caller holds them already);
 * a refusal (too large, unreadable, gone) is shown as an error toast with the daemon's message,
 * and what was typed for it as not typed, and the keyboard goes back to `returnFocus` (where it
 * was before the way that opened it, a palette say, took it) unless the user put it elsewhere.
 * Resolves true when the file is open.
 */
export async function openFileReporting(
  workspaceId: string,
  path: string,
  options?: { pane?: PaneId; line?: number; holdKeys?: boolean; returnFocus?: Element | null },
): Promise<boolean> {
  const { holdKeys = true, returnFocus = null, ...place } = options ?? {};
  if (holdKeys) holdKeysForFile(workspaceId, path);
  try {
    await useEditorStore.getState().openFile(workspaceId, path, { ...place, focus: true });
  } catch (failure) {
    useAppStore.getState().pushToast(failureToast(failure, `Failed opening ${path}`));
    pageKeyHold.dropFor(fileHoldId(workspaceId, path), "the file could not be opened");
    giveFocusBack(returnFocus);
    return false;
  }
  // A file the editor cannot show as text takes no typing.
  if (useEditorStore.getState().buffers[bufferKey(workspaceId, path)]?.model == null)
    pageKeyHold.dropFor(fileHoldId(workspaceId, path), "the file is not shown as text");
  return true;
}

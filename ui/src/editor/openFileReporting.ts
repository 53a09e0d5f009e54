import { useAppStore } from "../stores/appStore";
import { useEditorStore, type PaneId } from "../stores/editorStore";
import { failureToast } from "../stores/toast";
// Watches from the page's start where the person goes while a file opens.
import "./keyboardWentElsewhere";

/**
 * Opens a file the user chose in the code editor, which takes the keyboard; a refusal (too
 * large, unreadable, gone) is shown as an error toast with the daemon's message. Resolves true
 * when the file is open.
 */
export async function openFileReporting(
  workspaceId: string,
  path: string,
  options?: { pane?: PaneId; line?: number },
): Promise<boolean> {
  try {
    await useEditorStore.getState().openFile(workspaceId, path, { ...options, focus: true });
    return true;
  } catch (failure) {
    useAppStore.getState().pushToast(failureToast(failure, `Failed opening ${path}`));
    return false;
  }
}

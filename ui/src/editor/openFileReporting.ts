import { useAppStore } from "../stores/appStore";
import { useEditorStore, type PaneId } from "../stores/editorStore";
import { failureToast } from "../stores/toast";

/**
 * Opens a file in the code editor; a refusal (too large, unreadable, gone) is shown as an
 * error toast with the daemon's message. Resolves true when the file is open.
 */
export async function openFileReporting(
  workspaceId: string,
  path: string,
  options?: { pane?: PaneId; line?: number },
): Promise<boolean> {
  try {
    await useEditorStore.getState().openFile(workspaceId, path, options);
    return true;
  } catch (failure) {
    useAppStore.getState().pushToast(failureToast(failure, `Failed opening ${path}`));
    return false;
  }
}

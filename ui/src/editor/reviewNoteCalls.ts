import { daemonClient } from "../api/daemonClient";
import type { CreateReviewNoteReq, ReviewNote } from "../api/wire";
import { useAppStore } from "../stores/appStore";

// Creating and resolving review notes from the code editor, then reloading the notes.

export async function addReviewNote(workspaceId: string, req: CreateReviewNoteReq): Promise<ReviewNote | null> {
  try {
    const note = await daemonClient.createReviewNote(workspaceId, req);
    await useAppStore.getState().refreshReviewNotes();
    return note;
  } catch {
    useAppStore.getState().pushToast({ kind: "error", message: "Failed saving review note" });
    return null;
  }
}

export async function setReviewNoteStatus(workspaceId: string, noteId: string, status: "Open" | "Resolved") {
  try {
    await daemonClient.updateReviewNote(workspaceId, noteId, { status, resolution_note: null, body: null });
    await useAppStore.getState().refreshReviewNotes();
  } catch {
    useAppStore.getState().pushToast({ kind: "error", message: "Failed updating review note" });
  }
}

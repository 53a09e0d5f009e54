// The review notes being written in the code editor's inline popover, one per file. They live
// here, not in the editor's view, so that a change of file or of mode keeps them; the page
// asks before a reload drops them and the desktop names them before its window closes.
import { create } from "zustand";
import type { CreateReviewNoteReq, ReviewNote } from "../api/wire";
import { bufferKey } from "./editor/editorStoreCore";
import { afterSave, newDraftToken, saveNoteDraft, type SavableNoteDraft } from "./noteDraftSave";

/** A note begun on one line of one file, with what it was begun on. */
export interface CodeNoteDraft extends SavableNoteDraft {
  workspaceId: string;
  path: string;
  line: number;
  hunkHash: string | null;
  codeSnippet: string;
  body: string;
}

/** What starting a draft is given: the rest is the draft's own. */
export type NewCodeNoteDraft = Omit<CodeNoteDraft, "token" | "noteId">;

interface CodeNoteDraftsState {
  /** By the file's buffer key. */
  drafts: Record<string, CodeNoteDraft>;
  start(draft: NewCodeNoteDraft): void;
  write(workspaceId: string, path: string, body: string): void;
  drop(workspaceId: string, path: string): void;
  /** Draft `token` on the file was saved as note `noteId` with `body`. */
  saved(workspaceId: string, path: string, token: number, noteId: string, body: string): void;
}

export const useCodeNoteDrafts = create<CodeNoteDraftsState>()((set, get) => ({
  drafts: {},
  start: (draft) =>
    set({
      drafts: {
        ...get().drafts,
        [bufferKey(draft.workspaceId, draft.path)]: { ...draft, token: newDraftToken(), noteId: null },
      },
    }),
  write: (workspaceId, path, body) => {
    const key = bufferKey(workspaceId, path);
    const draft = get().drafts[key];
    if (draft) set({ drafts: { ...get().drafts, [key]: { ...draft, body } } });
  },
  drop: (workspaceId, path) => {
    const { [bufferKey(workspaceId, path)]: _dropped, ...rest } = get().drafts;
    set({ drafts: rest });
  },
  saved: (workspaceId, path, token, noteId, body) => {
    const key = bufferKey(workspaceId, path);
    const draft = get().drafts[key];
    if (draft?.token !== token) return;
    const next = afterSave(draft, noteId, body);
    if (next) set({ drafts: { ...get().drafts, [key]: next } });
    else get().drop(workspaceId, path);
  },
}));

export type CodeNoteDrafts = typeof useCodeNoteDrafts;

/** The drafts someone has written something in. */
export const writtenCodeNoteDrafts = (drafts: CodeNoteDrafts = useCodeNoteDrafts) =>
  Object.values(drafts.getState().drafts).filter((draft) => draft.body.trim() !== "");

/** What adding a note asks of the application store. */
export interface NoteAdder {
  activeWorkspaceId: string | null;
  addReviewNote(req: CreateReviewNoteReq): Promise<ReviewNote | null>;
  rewriteReviewNote(noteId: string, body: string): Promise<ReviewNote | null>;
}

const noteRequest = (draft: CodeNoteDraft, body: string): CreateReviewNoteReq => ({
  file_path: draft.path,
  line_number: draft.line,
  hunk_hash: draft.hunkHash,
  code_snippet: draft.codeSnippet,
  body,
});

/**
 * Adds the note being written on the file as a review note (to the shown workspace only; a
 * refusal is shown as a toast), or rewrites the note an earlier save of it made; resolves
 * whether its text is now a note. Text typed meanwhile is kept, and goes to the same note.
 */
export function addCodeNoteDraft(workspaceId: string, path: string, app: NoteAdder): Promise<boolean> {
  return saveNoteDraft(
    {
      current: () => {
        const draft = useCodeNoteDrafts.getState().drafts[bufferKey(workspaceId, path)];
        return draft && workspaceId === app.activeWorkspaceId ? draft : null;
      },
      saved: (token, noteId, body) => useCodeNoteDrafts.getState().saved(workspaceId, path, token, noteId, body),
    },
    {
      add: (draft, body) => app.addReviewNote(noteRequest(draft, body)),
      rewrite: (noteId, body) => app.rewriteReviewNote(noteId, body),
    },
  );
}

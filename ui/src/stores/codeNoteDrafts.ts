// The review notes being written in the code editor's inline popover, one per file. They live
// here, not in the editor's view, so that a change of file or of mode keeps them; the page
// asks before a reload drops them and the desktop names them before its window closes.
import { create } from "zustand";
import type { CreateReviewNoteReq, ReviewNote } from "../api/wire";
import { bufferKey } from "./editor/editorStoreCore";

/** A note begun on one line of one file, with what it was begun on. */
export interface CodeNoteDraft {
  workspaceId: string;
  path: string;
  line: number;
  hunkHash: string | null;
  codeSnippet: string;
  body: string;
}

interface CodeNoteDraftsState {
  /** By the file's buffer key. */
  drafts: Record<string, CodeNoteDraft>;
  start(draft: CodeNoteDraft): void;
  write(workspaceId: string, path: string, body: string): void;
  drop(workspaceId: string, path: string): void;
}

export const useCodeNoteDrafts = create<CodeNoteDraftsState>()((set, get) => ({
  drafts: {},
  start: (draft) => set({ drafts: { ...get().drafts, [bufferKey(draft.workspaceId, draft.path)]: draft } }),
  write: (workspaceId, path, body) => {
    const key = bufferKey(workspaceId, path);
    const draft = get().drafts[key];
    if (draft) set({ drafts: { ...get().drafts, [key]: { ...draft, body } } });
  },
  drop: (workspaceId, path) => {
    const { [bufferKey(workspaceId, path)]: _dropped, ...rest } = get().drafts;
    set({ drafts: rest });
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
}

const noteRequest = (draft: CodeNoteDraft): CreateReviewNoteReq => ({
  file_path: draft.path,
  line_number: draft.line,
  hunk_hash: draft.hunkHash,
  code_snippet: draft.codeSnippet,
  body: draft.body.trim(),
});

// The drafts being added now: asked again meanwhile (Save All twice while the daemon is slow),
// the same draft joins its add rather than adding the note twice.
const adding = new Map<CodeNoteDraft, Promise<boolean>>();

/**
 * Adds the note being written on the file as a review note (to the shown workspace only; a
 * refusal is shown as a toast); resolves whether it was added. Text typed meanwhile is kept.
 */
export function addCodeNoteDraft(workspaceId: string, path: string, app: NoteAdder): Promise<boolean> {
  const drafts = useCodeNoteDrafts.getState();
  const draft = drafts.drafts[bufferKey(workspaceId, path)];
  if (!draft || draft.body.trim() === "" || workspaceId !== app.activeWorkspaceId) return Promise.resolve(false);
  const under = adding.get(draft);
  if (under) return under;
  const add = (async () => {
    try {
      if ((await app.addReviewNote(noteRequest(draft))) === null) return false;
      if (useCodeNoteDrafts.getState().drafts[bufferKey(workspaceId, path)] === draft) drafts.drop(workspaceId, path);
      return true;
    } finally {
      adding.delete(draft);
    }
  })();
  adding.set(draft, add);
  return add;
}

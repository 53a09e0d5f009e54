// The mounted views the page's model asks to act, one channel per kind of view.
import type { ColorSchemeId, ResolvedTheme } from "../appearance/colorSchemes";
import type { TextModelHost } from "./editor/editorStoreCore";
import type { TerminalHandle } from "./terminal/terminalStoreCore";
import { createViewChannel } from "./viewChannel";

/** The target of a kind of view the page shows once at most. */
export const ONLY_VIEW = "page";

/**
 * How saving the review diff's edit ended: written, kept unsaved because the user chose not to
 * write over the file's newer text, or not written for the reason given.
 */
export type ReviewSaveOutcome = "saved" | "kept" | { failed: string };

/** The review diff's modified side, which the page's save key saves. */
export interface ReviewDiffView {
  save(): Promise<ReviewSaveOutcome>;
  /** The path whose right side holds an edit not written to disk, or null. */
  unsavedPath(): string | null;
  /** The text of that edit, or null. */
  unsavedText(): string | null;
  /** True while a save is writing that very text. */
  writing(): boolean;
  /** Lets go of that edit (the user agreed): the side shows the disk text it was made from, as
   * one edit that an undo takes back. */
  dropEdit(): void;
}

/** The review note being written in the review view. */
export interface ReviewNoteDraftView {
  /** The workspace and file a draft with text is on, or null. */
  draft(): { workspaceId: string; path: string } | null;
  /** Resolves whether the note was added. */
  save(): Promise<boolean>;
  /** Lets the draft go. */
  discard(): void;
}

/** A code or diff editor, which sets the editors' one theme; one mounting later sets it itself. */
export interface EditorThemeView {
  apply(theme: ResolvedTheme, scheme: ColorSchemeId): void;
}

/** The code editor's part the editor store needs before any editor shows a file. */
export interface CodeEditorSetUp {
  /** Loads the code editor (the first time) and gives its text models. */
  textModels(): Promise<TextModelHost>;
}

export const pageViews = {
  /** By session id. */
  terminals: createViewChannel<TerminalHandle>(),
  /** At `ONLY_VIEW`. */
  reviewDiff: createViewChannel<ReviewDiffView>(),
  /** At `ONLY_VIEW`. */
  reviewNoteDraft: createViewChannel<ReviewNoteDraftView>(),
  /** At `ONLY_VIEW`, mounted with the page's main view. */
  codeEditor: createViewChannel<CodeEditorSetUp>(),
  /** At `ONLY_VIEW`. */
  editorTheme: createViewChannel<EditorThemeView>(),
};

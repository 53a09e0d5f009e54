import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { daemonClient } from "../api/daemonClient";
import type { ReviewNote } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { openFileReporting } from "../editor/openFileReporting";
import { bufferKey, placedIn, useEditorStore } from "../stores/editorStore";
import { BaselinePicker } from "./BaselinePicker";
import { FileNotes } from "./FileNotes";
import { groupReviewFiles, type ReviewGrouping } from "./groupReviewFiles";
import { HunkStrip, type HunkStripHandlers } from "./HunkStrip";
import { ImpactMap } from "./ImpactMap";
import { NewNotePanel } from "./NewNotePanel";
import { baselineRefList, hunkActionsAllowed } from "./baselineRefs";
import { hunkLine, lastNoteLine, pendingFileNote, pendingHunkNote, type PendingNote } from "./pendingNote";
import { languageForPath } from "../editor/languageForPath";
import type { DiffCursorReport } from "./ReviewDiffEditor";
import { ReviewDiffEditor } from "./LazyReviewDiffEditor";
import { ReviewFileList } from "./ReviewFileList";
import { TooLargeDiff } from "./TooLargeDiff";
import { isDeletedFile } from "./deletedFile";
import { saveDiffEdit, type DiffEdit } from "./saveDiffEdit";
import { moduleCardTarget } from "../stores/review/reviewNavigation";
import { formatReviewProgress, reviewProgressPercent } from "./reviewProgress";
import "./review.css";
import { keyLabel, withKey } from "../shared/keyBindings";
import { quietly } from "../shared/quietly";
import { LoadFailure } from "../shared/LoadFailure";
import { LineCounts } from "../shared/LineCounts";
import { NotPresentDiff } from "../shared/NotPresentDiff";
import { failureToast } from "../stores/toast";
import { ONLY_VIEW, pageViews, type ReviewSaveOutcome } from "../stores/pageViews";
import { noteDraftQuestion } from "../stores/leaveRule";
import { afterSave, newDraftToken, saveNoteDraft, type SavableNoteDraft } from "../stores/noteDraftSave";

const groupings: ReviewGrouping[] = ["module", "category", "recent"];

/** Asked before the review's edit of a file replaces a code editor tab's own unsaved text of it. */
export function carryEditQuestion(path: string): string {
  return `"${path}" has other unsaved text in the code editor. Replace it there with your edit from the review?`;
}
// Marking passes its failures on and shows nothing; the next reload brings the true state.
const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** A note being written, on the file it was begun on. */
interface NoteDraft extends PendingNote, SavableNoteDraft {
  body: string;
  workspaceId: string;
  path: string;
}

const noNotes: ReviewNote[] = [];

interface RevealRequest {
  line: number;
  nonce: number;
}

/** Review mode: the change set against a baseline, file by file and hunk by hunk. */
export function ReviewView() {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId)!;
  const baseline = useAppStore((s) => s.reviewBaseline);
  const compareRefs = useAppStore((s) => s.compareRefs);
  const refsFailure = useAppStore((s) => s.refsFailure);
  const notesFailure = useAppStore((s) => s.notesFailure);
  // Notes that could not be read again are not counted as if current.
  const notes = useAppStore((s) => (s.notesFailure === null ? s.reviewNotes : noNotes));
  const overview = useAppStore((s) => s.reviewOverview);
  const selectedPath = useAppStore((s) => s.reviewSelectedPath);
  const hideReviewed = useAppStore((s) => s.reviewHideReviewed);
  const grouping = useAppStore((s) => s.reviewGrouping);
  const layout = useAppStore((s) => s.reviewDiffLayout);
  const revealTarget = useAppStore((s) => s.reviewRevealTarget);
  const diff = useAppStore((s) => s.activeReviewDiff);
  const failure = useAppStore((s) => s.reviewFailure);
  const diffFailure = useAppStore((s) => s.reviewDiffFailure);
  const holdsEdit = useAppStore((s) => s.reviewUnsavedEditPath !== null);
  const app = useAppStore.getState;
  const cursorInfo = useEditorStore((s) => s.cursorInfo);
  const selectionInfo = useEditorStore((s) => s.selectionInfo);

  const [impactOpen, setImpactOpen] = useState(true);
  const [reveal, setReveal] = useState<RevealRequest | null>(null);
  const [chosenHunk, setChosenHunk] = useState<string | null>(null);
  // Kept while another file is shown (chosen by an agent, say) and shown again on its own file.
  const [draft, setDraftState] = useState<NoteDraft | null>(null);
  // The draft as the latest change left it, also before the view draws it again: a save that
  // lands reads and changes it at once, and what is typed then must not undo that change.
  const draftRef = useRef(draft);
  const changeDraft = useCallback((next: (current: NoteDraft | null) => NoteDraft | null) => {
    draftRef.current = next(draftRef.current);
    setDraftState(draftRef.current);
  }, []);
  const [noteSaving, setNoteSaving] = useState(false);

  const groups = useMemo(
    () => (overview ? groupReviewFiles(overview.files, grouping, hideReviewed) : []),
    [overview, grouping, hideReviewed],
  );
  const selectedEntry = useMemo(() => overview?.files.find((f) => f.path === selectedPath), [overview, selectedPath]);
  const openNotesByPath = useMemo(() => {
    const counts = new Map<string, number>();
    for (const n of notes) if (n.status === "Open") counts.set(n.file_path, (counts.get(n.file_path) ?? 0) + 1);
    return counts;
  }, [notes]);
  const openNoteTotal = useMemo(() => notes.filter((n) => n.status === "Open").length, [notes]);
  const diffPath = diff?.path ?? null;
  const fileNotes = useMemo(() => notes.filter((n) => n.file_path === diffPath), [notes, diffPath]);
  const actionsAllowed = hunkActionsAllowed(baseline);
  const deleted = diff !== null && isDeletedFile(selectedEntry, diff);
  // Until the selected file's diff arrives, the one shown before stays hidden (an edit of it
  // can still be saved) and the pane says what it waits for.
  const shownIsSelected = diff !== null && diff.path === selectedPath;
  const tooLarge = diff?.too_large ?? null;
  // Shown though the overview no longer lists it: a new file removed under an unsaved edit, or a
  // file whose changes went meanwhile. Its right side stays editable, so that an undo after
  // Reload from Disk brings the edit back.
  const goneWithEdit = diff !== null && overview !== null && selectedPath === diff.path && selectedEntry === undefined;
  // Gone from disk when neither side has text; a file that still has its text matches the
  // baseline, and is no deletion.
  const gone = goneWithEdit && diff.old_content === "" && diff.new_content === "";
  const placed = placedIn({ cursorInfo, selectionInfo }, workspaceId, diffPath);
  const pending = draft !== null && draft.workspaceId === workspaceId && draft.path === diffPath ? draft : null;
  const draftWithText = draft !== null && draft.body.trim() !== "" ? draft : null;
  const setPending = (note: PendingNote) => changeDraft((current) => current && { ...current, ...note });
  /** Begins a note on the shown file; a draft with text is replaced only if the user agrees. */
  const startNote = (note: PendingNote) => {
    if (diff && mayDropNoteDraft())
      changeDraft(() => ({ ...note, workspaceId, path: diff.path, token: newDraftToken(), noteId: null }));
  };
  useEffect(() => {
    if (revealTarget && diffPath !== null && revealTarget.path === diffPath) {
      setReveal({ line: revealTarget.line, nonce: revealTarget.nonce });
    }
  }, [revealTarget, diffPath]);

  const revealLine = (line: number) => setReveal({ line, nonce: Date.now() });

  /** Adds the draft as a note (to its own workspace only), or rewrites the note an earlier save of
   * it made; resolves whether its text is now a note. */
  const saveNote = useCallback((): Promise<boolean> => {
    setNoteSaving(true);
    return saveNoteDraft<NoteDraft>(
      {
        current: () => {
          const note = draftRef.current;
          return note && note.workspaceId === useAppStore.getState().activeWorkspaceId ? note : null;
        },
        saved: (token, noteId, body) =>
          changeDraft((current) => (current?.token === token ? afterSave(current, noteId, body) : current)),
      },
      {
        add: (note, body) =>
          useAppStore.getState().addReviewNote({
            file_path: note.path,
            line_number: Math.max(1, note.lineNumber),
            hunk_hash: note.hunkHash,
            code_snippet: note.codeSnippet,
            body,
          }),
        rewrite: (noteId, body) => useAppStore.getState().rewriteReviewNote(noteId, body),
      },
    ).finally(() => setNoteSaving(false));
  }, [changeDraft]);

  const draftPath = draftWithText?.path ?? null;
  useEffect(() => {
    app().setReviewNoteDraft(draftPath);
  }, [app, draftPath]);
  useEffect(() => () => app().setReviewNoteDraft(null), [app]);
  useEffect(
    () =>
      pageViews.reviewNoteDraft.mount(ONLY_VIEW, {
        draft: () => {
          const note = draftRef.current;
          return note && note.body.trim() !== "" ? { workspaceId: note.workspaceId, path: note.path } : null;
        },
        save: saveNote,
        discard: () => changeDraft(() => null),
      }),
    [saveNote, changeDraft],
  );

  /** A note draft with text goes for another only if the user agrees. */
  const mayDropNoteDraft = () => draftWithText === null || window.confirm(noteDraftQuestion(draftWithText.path));
  /** Another file: the page's guard asks first whatever would be lost. */
  const goTo = (path: string) => {
    if (path !== selectedPath) quietly(app().goToReviewFile(path));
  };

  // The edit goes to the file its diff shows, which is not always the selected one: a newly
  // selected file's diff may still be on its way.
  const saveModified = async (edit: DiffEdit): Promise<ReviewSaveOutcome> => {
    const { path } = edit;
    let written = "";
    try {
      const outcome = await saveDiffEdit(edit, {
        readFile: (p) => daemonClient.readFile(workspaceId, p),
        writeFile: async (req) => {
          written = (await daemonClient.writeFile(workspaceId, req)).disk_hash;
        },
        confirmOverwrite: (question) => window.confirm(question),
      });
      if (outcome === "keptDisk") return "kept";
    } catch (err) {
      const toast = failureToast(err, `Failed saving ${path}`);
      app().pushToast(toast);
      return { failed: toast.message };
    }
    app().pushToast({ kind: "info", message: `Saved ${path}` });
    try {
      // To the code editor this write is a change on disk as any other: a tab with unsaved text
      // of the file keeps it and shows the conflict; a clean one shows the new text.
      await useEditorStore.getState().handleExternalFileChange(workspaceId, path, written);
      await app().refreshGitAndReview();
    } catch (err) {
      app().pushToast(failureToast(err, `Saved ${path}, but reloading it failed`));
    }
    return "saved";
  };

  /** Opens the shown file in the code editor. An unsaved edit of it goes along, so that the file
   * has one unsaved text: the editor takes it (one undo there gives the tab's text back) and
   * the diff shows the disk's again; over a tab's own different unsaved text, only if the user
   * agrees. */
  const openInEditor = async (path: string, line: number | undefined) => {
    const editor = useEditorStore.getState;
    const edit = pageViews.reviewDiff.ask(ONLY_VIEW, (view) =>
      view.unsavedPath() === path ? view.unsavedText() : null,
    );
    const tab = editor().buffers[bufferKey(workspaceId, path)];
    if (edit != null && tab?.isDirty && tab.content !== edit && !window.confirm(carryEditQuestion(path))) return;
    if (!(await openFileReporting(workspaceId, path, line !== undefined ? { line } : {}))) return;
    if (edit != null && editor().takeText(workspaceId, path, edit))
      pageViews.reviewDiff.ask(ONLY_VIEW, (view) => view.dropEdit());
    app().setMode("code");
  };

  const reportCursor = (r: DiffCursorReport) => {
    const editor = useEditorStore.getState();
    editor.setCursorInfo({ workspaceId, path: r.path, line: r.line, column: r.column });
    if (r.selectedText && r.startLine !== undefined && r.endLine !== undefined) {
      editor.setSelectionInfo({ startLine: r.startLine, endLine: r.endLine, selectedText: r.selectedText });
    } else {
      editor.setSelectionInfo(null);
    }
  };

  // The chips' handlers keep their identity, so the strip of a file of many hunks draws again
  // only when its hunks or choice change, not with every cursor move the diff reports.
  const onHunk = useRef<HunkStripHandlers | null>(null);
  onHunk.current = {
    onReveal: (h) => {
      setChosenHunk(h.id);
      revealLine(hunkLine(h));
    },
    onToggleReviewed: (h) => {
      if (diff) quietly(app().markFileOrHunksReviewed(diff.path, [h.hunk_hash], !h.reviewed));
    },
    onAddNote: (h) => {
      setChosenHunk(h.id);
      revealLine(hunkLine(h));
      startNote(pendingHunkNote(h));
    },
    onAction: (h, action) => {
      if (diff) void app().performHunkAction(diff.path, h.patch_text, action);
    },
    onRedrawnUnderClick: (h, what) => {
      const at = diff?.hunks.findIndex((each) => each.id === h.id) ?? -1;
      app().pushToast({
        kind: "error",
        message: `Not done: the hunks were drawn anew as you clicked ${what}${at >= 0 ? ` on Hunk ${at + 1}` : ""}; look again and click once more`,
      });
    },
  };
  const hunkHandlers = useMemo<HunkStripHandlers>(
    () => ({
      onReveal: (h) => onHunk.current?.onReveal(h),
      onToggleReviewed: (h) => onHunk.current?.onToggleReviewed(h),
      onAddNote: (h) => onHunk.current?.onAddNote(h),
      onAction: (h, action) => onHunk.current?.onAction(h, action),
      onRedrawnUnderClick: (h, what) => onHunk.current?.onRedrawnUnderClick(h, what),
    }),
    [],
  );

  const hasChanges = overview !== null && overview.total_files > 0;
  const showFiles = hasChanges || goneWithEdit;
  const percent = overview ? reviewProgressPercent(overview) : 0;

  return (
    <div className="review-view" data-testid="review-view">
      <div className="review-header">
        <div className="review-header-left">
          <div className="review-title-row">
            <span className="review-title">Change Review vs</span>
            <BaselinePicker
              workspaceId={workspaceId}
              baseline={baseline}
              compareRefs={compareRefs}
              refsFailure={refsFailure}
              onChoose={(r) => void app().setReviewBaseline(r)}
            />
            {hasChanges && failure === null && (
              <span className="review-progress-badge" data-testid="review-progress">
                {formatReviewProgress(overview)}
              </span>
            )}
          </div>
          {hasChanges && failure === null && (
            <div className="review-progress-row">
              <div className="review-progress-bar">
                <div style={{ width: `${percent}%` }} />
              </div>
              <LineCounts
                additions={overview.total_additions}
                deletions={overview.total_deletions}
                notPresent={null}
                addClass="review-add"
                delClass="review-del"
              />
            </div>
          )}
        </div>
        <div className="review-header-right">
          {openNoteTotal > 0 && (
            <button
              type="button"
              className="review-pill"
              title={withKey("Copy all open review notes as Markdown", "copy_review_notes")}
              onClick={() => void app().copyOpenReviewNotesForAgent()}
            >
              Copy Notes ({openNoteTotal})
            </button>
          )}
          {failure === null && overview && overview.modules.length > 0 && (
            <button type="button" className="review-pill" onClick={() => setImpactOpen((o) => !o)}>
              Impact Map {impactOpen ? "▾" : "▸"}
            </button>
          )}
          <button
            type="button"
            className={`review-pill${hideReviewed ? " on" : ""}`}
            onClick={() => app().setReviewHideReviewed(!hideReviewed)}
          >
            Hide Reviewed
          </button>
          <div className="review-switch">
            {groupings.map((g) => (
              <button
                type="button"
                key={g}
                className={g === grouping ? "on" : ""}
                onClick={() => app().setReviewGrouping(g)}
              >
                {capitalised(g)}
              </button>
            ))}
          </div>
          <div className="review-switch">
            <button
              type="button"
              className={layout === "split" ? "on" : ""}
              onClick={() => app().setReviewDiffLayout("split")}
            >
              Split
            </button>
            <button
              type="button"
              className={layout === "inline" ? "on" : ""}
              onClick={() => app().setReviewDiffLayout("inline")}
            >
              Inline
            </button>
          </div>
        </div>
      </div>

      {impactOpen && failure === null && overview && overview.modules.length > 0 && (
        <ImpactMap
          modules={overview.modules}
          onOpenModule={(m) => {
            const path = moduleCardTarget(overview.files, m);
            if (path !== null) goTo(path);
          }}
        />
      )}

      {failure !== null && (
        // Not "clean" nor an earlier answer: the reason the changes could not be read. A diff
        // holding an edit stays below it, so that the edit is not lost.
        <LoadFailure
          what={`The changes against ${baseline} could not be read.`}
          reason={failure}
          onRetry={() => quietly(app().refreshReview())}
        />
      )}
      {notesFailure !== null && (
        <LoadFailure
          what="The review notes could not be read."
          reason={notesFailure}
          onRetry={() => quietly(app().refreshReviewNotes())}
        />
      )}
      {failure !== null && !goneWithEdit && !holdsEdit ? null : overview === null && !goneWithEdit ? (
        // Not "clean" before the daemon has answered: at start-up the list comes a moment later.
        <div className="review-clean" data-state="loading">
          <p className="muted">Reading the changes…</p>
        </div>
      ) : !showFiles ? (
        <div className="review-clean">
          <div className="review-clean-icon">✓</div>
          <h2>{baseline === "HEAD" ? "Working Tree Clean" : `No Changes vs ${baseline}`}</h2>
          <p>
            No changed files found relative to <code>{baseline}</code>. Compare against another branch or commit below
            if your agent already committed changes.
          </p>
          <div className="review-clean-buttons">
            {baselineRefList(refsFailure === null ? compareRefs : [])
              .filter((r) => r.name !== baseline)
              .slice(0, 3)
              .map((r) => (
                <button
                  type="button"
                  key={r.name}
                  className="review-pill"
                  onClick={() => void app().setReviewBaseline(r.name)}
                >
                  Compare vs {r.name}
                </button>
              ))}
          </div>
        </div>
      ) : (
        <div className="review-body">
          <ReviewFileList
            groups={groups}
            selectedPath={selectedPath}
            openNotesByPath={openNotesByPath}
            onSelect={goTo}
            onToggleReviewed={(p, reviewed) => quietly(app().markFileOrHunksReviewed(p, [], reviewed))}
          />
          {selectedPath === null && (
            <div className="review-detail review-placeholder">Select a changed file to inspect hunks.</div>
          )}
          {selectedPath !== null && !shownIsSelected && (
            <div
              className="review-detail review-placeholder"
              data-testid="review-diff-waiting"
              data-state={diffFailure?.path === selectedPath ? "failed" : "loading"}
            >
              {diffFailure?.path === selectedPath ? (
                <LoadFailure what={`The diff of ${selectedPath} could not be read.`} reason={diffFailure.message} />
              ) : (
                `Loading the diff of ${selectedPath}…`
              )}
            </div>
          )}
          {diff !== null && selectedPath !== null && (
            <div
              className="review-detail"
              data-testid="review-detail"
              style={shownIsSelected ? undefined : { display: "none" }}
            >
              <div className="review-detail-header">
                <span className="review-mono review-detail-path">{diff.path}</span>
                {selectedEntry?.staged && <span className="review-staged-badge">Staged</span>}
                {(deleted || gone) && <span className="review-deleted-badge">Deleted</span>}
                {!diff.is_binary &&
                  !diff.is_submodule &&
                  !deleted &&
                  tooLarge === null &&
                  diff.not_present === null && (
                    <span className="review-hint review-wide-only">
                      Right pane editable · {keyLabel("save_file")} saves
                    </span>
                  )}
                <span className="review-spacer" />
                <button
                  type="button"
                  className="review-pill"
                  onClick={() => startNote(pendingFileNote(diff, placed?.cursor ?? null, placed?.selection ?? null))}
                >
                  Add Note
                </button>
                {/* The editor refuses a file above the limit too. */}
                {!deleted && !gone && tooLarge === null && (
                  <button
                    type="button"
                    className="review-pill"
                    onClick={() => void openInEditor(diff.path, placed?.cursor.line)}
                  >
                    Open in Editor
                  </button>
                )}
                <button
                  type="button"
                  className="review-pill"
                  onClick={() => quietly(app().markFileReviewedAndAdvance(diff.path))}
                >
                  Mark Reviewed &amp; Next
                </button>
              </div>
              {diff.hunks.length > 0 && (
                <HunkStrip
                  key={diff.path}
                  hunks={diff.hunks}
                  chosenHunkId={chosenHunk}
                  actionsAllowed={actionsAllowed}
                  {...hunkHandlers}
                />
              )}
              {pending && (
                <NewNotePanel
                  note={pending}
                  lastLine={
                    deleted || diff.is_submodule || diff.is_binary || tooLarge !== null || diff.not_present !== null
                      ? null
                      : lastNoteLine(diff.new_content)
                  }
                  savedAsNote={pending.noteId !== null}
                  saving={noteSaving}
                  onChange={setPending}
                  onCancel={() => changeDraft(() => null)}
                  onSave={() => void saveNote()}
                />
              )}
              {fileNotes.length > 0 && (
                <FileNotes
                  notes={fileNotes}
                  onReveal={revealLine}
                  onToggleResolved={(n) =>
                    void app().resolveOrUpdateReviewNote(n.id, {
                      status: n.status === "Open" ? "Resolved" : "Open",
                      resolution_note: null,
                      body: null,
                    })
                  }
                  onDelete={(n) => void app().removeReviewNote(n.id)}
                />
              )}
              <div className="review-diff-host">
                {diff.not_present !== null ? (
                  <NotPresentDiff reason={diff.not_present} className="review-placeholder" />
                ) : tooLarge !== null ? (
                  <TooLargeDiff tooLarge={tooLarge} actsOnWholeFile={actionsAllowed} />
                ) : diff.is_binary ? (
                  <div className="review-placeholder">Binary file diff cannot be displayed inline.</div>
                ) : (
                  <ReviewDiffEditor
                    path={diff.path}
                    originalContent={diff.old_content}
                    modifiedContent={diff.new_content}
                    language={languageForPath(diff.path)}
                    renderSideBySide={layout === "split"}
                    readOnly={deleted || diff.is_submodule}
                    revealLine={reveal?.line}
                    revealNonce={reveal?.nonce}
                    onSaveModified={saveModified}
                    onCursorOrSelectionChange={reportCursor}
                    onDirtyChange={(dirty) => {
                      app().setReviewUnsavedEdit(dirty ? diff.path : null);
                    }}
                  />
                )}
              </div>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

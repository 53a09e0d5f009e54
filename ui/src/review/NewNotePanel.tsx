import { noteLineFromInput, noteLineRefusal, type PendingNote } from "./pendingNote";
import { keyLabel } from "../shared/keyBindings";

interface Props {
  note: PendingNote;
  /** The file's last line, where a note may go no further; null when unknown (a deleted file). */
  lastLine: number | null;
  /** The draft's text was saved as a note already: a save rewrites that note. */
  savedAsNote: boolean;
  saving: boolean;
  onChange(note: PendingNote): void;
  onCancel(): void;
  onSave(): void;
}

export function NewNotePanel({ note, lastLine, savedAsNote, saving, onChange, onCancel, onSave }: Props) {
  const lineRefusal = noteLineRefusal(note.lineNumber, lastLine);
  return (
    <div className="review-note-panel" data-testid="new-note-panel">
      <div className="review-note-panel-head">
        <strong>{savedAsNote ? "Review Note" : "New Review Note"}</strong>
        <label>
          Line:{" "}
          <input
            type="number"
            min={1}
            max={lastLine ?? undefined}
            aria-invalid={lineRefusal !== null}
            value={note.lineNumber}
            onChange={(e) => onChange({ ...note, lineNumber: noteLineFromInput(e.target.value) })}
          />
        </label>
        <span className="review-hint">{keyLabel("submit_text")} to save</span>
      </div>
      {lineRefusal !== null && (
        <div className="review-note-line-refusal" role="alert">
          {lineRefusal}
        </div>
      )}
      {note.codeSnippet.trim() !== "" && <pre className="review-note-snippet">{note.codeSnippet}</pre>}
      <textarea
        rows={2}
        autoFocus
        value={note.body}
        placeholder={`Leave review feedback for your agent (readable via Lurvik MCP or ${keyLabel("copy_review_notes")})…`}
        onChange={(e) => onChange({ ...note, body: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            if (lineRefusal === null) onSave();
          } else if (e.key === "Escape") {
            onCancel();
          }
        }}
      />
      <div className="review-note-panel-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="review-primary"
          disabled={saving || note.body.trim() === "" || lineRefusal !== null}
          onClick={onSave}
        >
          {savedAsNote ? "Update Note" : "Save Note"}
        </button>
      </div>
    </div>
  );
}

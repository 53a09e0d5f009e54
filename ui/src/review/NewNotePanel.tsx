import { noteLineFromInput, type PendingNote } from "./pendingNote";
import { keyLabel } from "../shared/keyBindings";

interface Props {
  note: PendingNote;
  /** The draft's text was saved as a note already: a save rewrites that note. */
  savedAsNote: boolean;
  saving: boolean;
  onChange(note: PendingNote): void;
  onCancel(): void;
  onSave(): void;
}

export function NewNotePanel({ note, savedAsNote, saving, onChange, onCancel, onSave }: Props) {
  return (
    <div className="review-note-panel" data-testid="new-note-panel">
      <div className="review-note-panel-head">
        <strong>{savedAsNote ? "Review Note" : "New Review Note"}</strong>
        <label>
          Line:{" "}
          <input
            type="number"
            min={1}
            value={note.lineNumber}
            onChange={(e) => onChange({ ...note, lineNumber: noteLineFromInput(e.target.value) })}
          />
        </label>
        <span className="review-hint">{keyLabel("submit_text")} to save</span>
      </div>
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
            onSave();
          } else if (e.key === "Escape") {
            onCancel();
          }
        }}
      />
      <div className="review-note-panel-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="review-primary" disabled={saving || note.body.trim() === ""} onClick={onSave}>
          {savedAsNote ? "Update Note" : "Save Note"}
        </button>
      </div>
    </div>
  );
}

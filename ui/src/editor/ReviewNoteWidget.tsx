import { useEffect, useRef } from "react";
import type { ReviewNote } from "../api/wire";
import { withKey } from "../shared/keyBindings";
import { Icon } from "../shared/Icon";

export interface ReviewNoteWidgetProps {
  line: number;
  top: number;
  changed: boolean;
  notes: ReviewNote[];
  text: string;
  /** The draft's text was saved as a note already: a save rewrites that note. */
  savedAsNote: boolean;
  saving: boolean;
  onTextChange(text: string): void;
  onSave(): void;
  onClose(): void;
  onSetStatus(note: ReviewNote, status: "Open" | "Resolved"): void;
}

/** The inline popover where a review note for one line is written. */
export function ReviewNoteWidget(props: ReviewNoteWidgetProps) {
  const { line, top, changed, notes, text, savedAsNote, saving } = props;
  const textArea = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => textArea.current?.focus(), 20);
    return () => clearTimeout(timer);
  }, [line]);

  return (
    <div className="note-widget tahoe-glass-popover" role="dialog" aria-label="Inline Review Note" style={{ top }}>
      <div className="note-widget-header">
        <Icon name="noteAdd" />
        <span>Line {line}</span>
        {changed && <span className="note-changed-badge">Changed</span>}
        <span className="spacer" />
        <button type="button" className="icon-btn" aria-label="Close review note" onClick={props.onClose}>
          <Icon name="close" size={12} />
        </button>
      </div>
      {notes.length > 0 && (
        <ul className="note-widget-list">
          {notes.map((note) => (
            <li key={note.id} className="note-widget-item">
              <span className={note.status === "Open" ? "note-pill note-pill-open" : "note-pill note-pill-resolved"}>
                {note.status}
              </span>
              <span className="note-body lurvik-selectable">{note.body}</span>
              {note.status === "Open" ? (
                <button type="button" className="note-action" onClick={() => props.onSetStatus(note, "Resolved")}>
                  <Icon name="checkCircle" size={12} /> Resolve
                </button>
              ) : (
                <button type="button" className="note-action" onClick={() => props.onSetStatus(note, "Open")}>
                  <Icon name="undo" size={12} /> Reopen
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <form
        onSubmit={(event) => {
          event.preventDefault();
          props.onSave();
        }}
      >
        <textarea
          ref={textArea}
          rows={2}
          value={text}
          placeholder={withKey("Add an inline review note for your agent…", "submit_text")}
          onChange={(event) => props.onTextChange(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              event.stopPropagation();
              props.onClose();
            } else if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
              event.preventDefault();
              props.onSave();
            }
          }}
        />
        <div className="note-widget-buttons">
          <button type="button" className="btn" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={saving || text.trim() === ""}>
            {saving ? "Saving…" : savedAsNote ? "Update Note" : "Save Note"}
          </button>
        </div>
      </form>
    </div>
  );
}

import type { ReviewNote } from "../api/wire";

interface Props {
  notes: ReviewNote[];
  onReveal(line: number): void;
  onToggleResolved(note: ReviewNote): void;
  onDelete(note: ReviewNote): void;
}

export function FileNotes({ notes, onReveal, onToggleResolved, onDelete }: Props) {
  return (
    <div className="review-file-notes" data-testid="file-notes">
      {notes.map((n) => {
        const open = n.status === "Open";
        return (
          <div key={n.id} className={`review-note${open ? " open" : " resolved"}`} data-note-id={n.id}>
            <button type="button" className="review-mono review-link" onClick={() => onReveal(n.line_number)}>
              L{n.line_number}
            </button>
            <span className="review-note-status">{n.status}</span>
            <span className="review-note-body">{n.body}</span>
            <button
              type="button"
              className="review-icon-button"
              title={open ? "Mark Resolved" : "Reopen Note"}
              aria-label={open ? "Mark Resolved" : "Reopen Note"}
              onClick={() => onToggleResolved(n)}
            >
              <span aria-hidden>{open ? "✓" : "↺"}</span>
            </button>
            <button
              type="button"
              className="review-icon-button"
              title="Delete Note"
              aria-label="Delete Note"
              onClick={() => onDelete(n)}
            >
              <span aria-hidden>✕</span>
            </button>
            {n.resolution_note && <div className="review-note-agent">Agent: {n.resolution_note}</div>}
          </div>
        );
      })}
    </div>
  );
}

import { memo } from "react";
import { hunkLabelLine } from "./deletedFile";
import { activeHunkId } from "./pendingNote";
import type { DiffHunk, HunkActionKind } from "../api/wire";

export interface HunkStripHandlers {
  onReveal(hunk: DiffHunk): void;
  onToggleReviewed(hunk: DiffHunk): void;
  onAddNote(hunk: DiffHunk): void;
  onAction(hunk: DiffHunk, action: HunkActionKind): void;
}

interface Props extends HunkStripHandlers {
  hunks: DiffHunk[];
  chosenHunkId: string | null;
  actionsAllowed: boolean;
}

const actionButtons: { action: HunkActionKind; title: string; glyph: string }[] = [
  { action: "Stage", title: "Stage Hunk", glyph: "+" },
  { action: "Unstage", title: "Unstage Hunk", glyph: "−" },
  { action: "Discard", title: "Discard Hunk (Undoable)", glyph: "↺" },
];

/** One chip per hunk: reveal, mark reviewed, note, and (against HEAD) stage, unstage, discard. */
export const HunkStrip = memo(function HunkStrip({
  hunks,
  chosenHunkId,
  actionsAllowed,
  onReveal,
  onToggleReviewed,
  onAddNote,
  onAction,
}: Props) {
  const active = activeHunkId(hunks, chosenHunkId);
  return (
    <div className="review-hunk-strip" data-testid="hunk-strip">
      {hunks.map((h, i) => (
        <div key={h.id} className={`review-hunk-chip${h.id === active ? " active" : ""}`} data-hunk-chip={i + 1}>
          <button type="button" className="review-hunk-label" onClick={() => onReveal(h)}>
            Hunk {i + 1} <span className="review-mono">L{hunkLabelLine(h)}</span>{" "}
            <span className="review-add">+{h.additions}</span> <span className="review-del">-{h.deletions}</span>
          </button>
          <button
            type="button"
            className={`review-icon-button${h.reviewed ? " on" : ""}`}
            title={h.reviewed ? "Mark Hunk Unreviewed" : "Mark Hunk Reviewed"}
            aria-label={h.reviewed ? "Mark Hunk Unreviewed" : "Mark Hunk Reviewed"}
            aria-pressed={h.reviewed}
            onClick={() => onToggleReviewed(h)}
          >
            <span aria-hidden>✓</span>
          </button>
          <button
            type="button"
            className="review-icon-button"
            title="Add Note on This Hunk"
            aria-label="Add Note on This Hunk"
            onClick={() => onAddNote(h)}
          >
            <span aria-hidden>✎</span>
          </button>
          {actionsAllowed &&
            actionButtons.map((b) => (
              <button
                key={b.action}
                type="button"
                className="review-icon-button"
                title={b.title}
                aria-label={b.title}
                onClick={() => onAction(h, b.action)}
              >
                <span aria-hidden>{b.glyph}</span>
              </button>
            ))}
        </div>
      ))}
    </div>
  );
});

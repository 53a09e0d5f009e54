import { memo, useRef, useState } from "react";
import { chipsToShow, chipWidthGuess, firstChipCount } from "./hunkStripWindow";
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

/**
 * One chip per hunk: reveal, mark reviewed, note, and (against HEAD) stage, unstage, discard.
 * The chips past the first are drawn as the strip scrolls towards them (see hunkStripWindow);
 * remount the strip (a key) for another file.
 */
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
  const strip = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(firstChipCount);
  const showMore = () => {
    const el = strip.current;
    if (!el) return;
    const total = hunks.length;
    const scrollLeft = el.scrollLeft;
    const viewWidth = el.clientWidth;
    const scrollWidth = el.scrollWidth;
    setShown((s) => {
      const drawnWidth = scrollWidth - Math.max(0, total - s) * chipWidthGuess;
      return chipsToShow({ shown: s, total, scrollLeft, viewWidth, drawnWidth });
    });
  };
  const drawn = hunks.length > shown ? hunks.slice(0, shown) : hunks;
  return (
    <div className="review-hunk-strip" data-testid="hunk-strip" ref={strip} onScroll={showMore}>
      {drawn.map((h, i) => (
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
      {drawn.length < hunks.length && (
        <div
          className="review-hunk-rest"
          aria-hidden
          style={{ width: (hunks.length - drawn.length) * chipWidthGuess }}
        />
      )}
    </div>
  );
});

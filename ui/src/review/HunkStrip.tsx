import { memo, useLayoutEffect, useRef, useState } from "react";
import { chipsToShow, chipWidthGuess, firstChipCount } from "./hunkStripWindow";
import { hunkLabelLine } from "./deletedFile";
import { activeHunkId } from "./pendingNote";
import type { DiffHunk, HunkActionKind } from "../api/wire";

export interface HunkStripHandlers {
  onReveal(hunk: DiffHunk): void;
  onToggleReviewed(hunk: DiffHunk): void;
  onAddNote(hunk: DiffHunk): void;
  onAction(hunk: DiffHunk, action: HunkActionKind): void;
  /** A click on a hunk's action came as the hunks were drawn anew: nothing was done. */
  onRedrawnUnderClick(hunk: DiffHunk, what: string): void;
}

/** How long after the hunks are drawn anew (another file, a hunk gone or moved) a click on a
 * chip's action is taken as aimed at what was there before, and refused: about the time from
 * seeing a chip to clicking it. */
export const HUNK_SETTLE_MS = 700;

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
  onRedrawnUnderClick,
}: Props) {
  const active = activeHunkId(hunks, chosenHunkId);
  // When the chips last changed place: a click that soon after may have been aimed at the
  // hunk drawn there before. Stays while only flags change (a mark, a stage).
  const order = hunks.map((h) => h.id).join("\n");
  const redrawnAt = useRef(0);
  const [settling, setSettling] = useState(true);
  useLayoutEffect(() => {
    redrawnAt.current = performance.now();
    setSettling(true);
    const timer = setTimeout(() => setSettling(false), HUNK_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [order]);
  const acting = (h: DiffHunk, what: string, act: () => void) => () => {
    if (performance.now() - redrawnAt.current < HUNK_SETTLE_MS) onRedrawnUnderClick(h, what);
    else act();
  };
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
            aria-disabled={settling || undefined}
            onClick={acting(h, h.reviewed ? "Mark Hunk Unreviewed" : "Mark Hunk Reviewed", () => onToggleReviewed(h))}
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
                aria-disabled={settling || undefined}
                onClick={acting(h, b.title, () => onAction(h, b.action))}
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

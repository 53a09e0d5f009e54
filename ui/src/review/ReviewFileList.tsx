import { fileAgeText } from "./deletedFile";
import type { ReviewFileGroup } from "./groupReviewFiles";
import type { ReviewStatus } from "../api/wire";

interface Props {
  groups: ReviewFileGroup[];
  selectedPath: string | null;
  openNotesByPath: Map<string, number>;
  onSelect(path: string): void;
  onToggleReviewed(path: string, reviewed: boolean): void;
}

const stateIcon: Record<ReviewStatus, { glyph: string; color: string }> = {
  Reviewed: { glyph: "●", color: "var(--status-add)" },
  PartiallyReviewed: { glyph: "◐", color: "var(--accent)" },
  Unreviewed: { glyph: "○", color: "var(--accent)" },
};

export function ReviewFileList({ groups, selectedPath, openNotesByPath, onSelect, onToggleReviewed }: Props) {
  if (groups.length === 0) return <div className="review-empty-list">All visible files reviewed!</div>;
  return (
    <div className="review-file-list" data-testid="review-file-list">
      {groups.map((g) => (
        <div key={g.group}>
          <div className="review-group-header">
            {g.group.toUpperCase()} ({g.entries.length})
          </div>
          {g.entries.map((f) => {
            const reviewed = f.review_state === "Reviewed";
            const notes = openNotesByPath.get(f.path) ?? 0;
            const icon = stateIcon[f.review_state];
            const age = fileAgeText(f);
            return (
              <div
                // A file whose type changed is listed twice, deleted and added.
                key={`${f.status}:${f.path}`}
                role="button"
                tabIndex={0}
                data-path={f.path}
                className={`review-file-row${f.path === selectedPath ? " selected" : ""}`}
                onClick={() => onSelect(f.path)}
                onKeyDown={(e) => e.key === "Enter" && onSelect(f.path)}
              >
                <button
                  type="button"
                  className="review-state-button"
                  title={reviewed ? "Mark Unreviewed" : "Mark File Reviewed"}
                  aria-label={reviewed ? "Mark Unreviewed" : "Mark File Reviewed"}
                  style={{ color: icon.color }}
                  data-state={f.review_state}
                  onClick={(e) => {
                    e.stopPropagation();
                    onToggleReviewed(f.path, !reviewed);
                  }}
                >
                  <span aria-hidden>{icon.glyph}</span>
                </button>
                <div className="review-file-text">
                  <div className="review-file-name">
                    {f.path.slice(f.path.lastIndexOf("/") + 1)}
                    {notes > 0 && (
                      <span className="review-note-bubble" title={`${notes} open review notes`}>
                        {notes}
                      </span>
                    )}
                  </div>
                  <div className="review-file-path">{age === null ? f.path : `${f.path} · ${age}`}</div>
                </div>
                <span className="review-add">+{f.additions}</span>
                <span className="review-del">-{f.deletions}</span>
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

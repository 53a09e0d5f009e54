import { useMemo, type CSSProperties } from "react";
import { fileAgeText } from "./deletedFile";
import type { ReviewFileGroup } from "./groupReviewFiles";
import type { ReviewFileEntry, ReviewStatus } from "../api/wire";
import { VirtualList } from "../shared/VirtualList";
import { LineCounts } from "../shared/LineCounts";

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

/** The list's rows: each group's heading, then its files. */
export type ReviewListRow = { kind: "group"; group: string; count: number } | { kind: "file"; entry: ReviewFileEntry };

export const REVIEW_GROUP_ROW_HEIGHT = 26;
export const REVIEW_FILE_ROW_HEIGHT = 44;

export function reviewListRows(groups: readonly ReviewFileGroup[]): ReviewListRow[] {
  const rows: ReviewListRow[] = [];
  for (const g of groups) {
    rows.push({ kind: "group", group: g.group, count: g.entries.length });
    for (const entry of g.entries) rows.push({ kind: "file", entry });
  }
  return rows;
}

const heightOf = (row: ReviewListRow) => (row.kind === "group" ? REVIEW_GROUP_ROW_HEIGHT : REVIEW_FILE_ROW_HEIGHT);
// A file whose type changed is listed twice, deleted and added.
const keyOf = (row: ReviewListRow) =>
  row.kind === "group" ? `group:${row.group}` : `${row.entry.status}:${row.entry.path}`;

export function ReviewFileList({ groups, selectedPath, openNotesByPath, onSelect, onToggleReviewed }: Props) {
  const rows = useMemo(() => reviewListRows(groups), [groups]);
  const selectedRow = useMemo(
    () => (selectedPath === null ? -1 : rows.findIndex((r) => r.kind === "file" && r.entry.path === selectedPath)),
    [rows, selectedPath],
  );
  if (groups.length === 0) return <div className="review-empty-list">All visible files reviewed!</div>;

  const fileRow = (f: ReviewFileEntry, style: CSSProperties) => {
    const reviewed = f.review_state === "Reviewed";
    const notes = openNotesByPath.get(f.path) ?? 0;
    const icon = stateIcon[f.review_state];
    const age = fileAgeText(f);
    return (
      <div
        role="button"
        tabIndex={0}
        data-path={f.path}
        className={`review-file-row${f.path === selectedPath ? " selected" : ""}`}
        style={style}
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
        <LineCounts
          additions={f.additions}
          deletions={f.deletions}
          notPresent={f.not_present}
          addClass="review-add"
          delClass="review-del"
        />
      </div>
    );
  };

  return (
    <VirtualList
      items={rows}
      heightOf={heightOf}
      keyOf={keyOf}
      className="review-file-list"
      testId="review-file-list"
      revealIndex={selectedRow}
      renderItem={(row, _index, style) =>
        row.kind === "group" ? (
          <div className="review-group-header" style={style}>
            {row.group.toUpperCase()} ({row.count})
          </div>
        ) : (
          fileRow(row.entry, style)
        )
      }
    />
  );
}

import type { ModuleImpact, ReviewOverview } from "../api/wire";

type Counts = Pick<ReviewOverview, "reviewed_files" | "total_files" | "reviewed_hunks" | "total_hunks">;

/** Share of reviewed hunks in whole per cent, halves rounded up; a change set without hunks is complete. */
export function reviewProgressPercent(o: Pick<Counts, "reviewed_hunks" | "total_hunks">): number {
  if (o.total_hunks === 0) return 100;
  return Math.round((o.reviewed_hunks / o.total_hunks) * 100);
}

/** The header's progress badge, e.g. "1/3 files · 2/8 hunks (25%)". */
export function formatReviewProgress(o: Counts): string {
  return `${o.reviewed_files}/${o.total_files} files · ${o.reviewed_hunks}/${o.total_hunks} hunks (${reviewProgressPercent(o)}%)`;
}

/** Width in per cent of the additions part of a module card's bar; none while its lines are unknown. */
export function moduleAdditionsPercent(m: Pick<ModuleImpact, "additions" | "deletions">): number {
  if (m.additions === null || m.deletions === null) return 0;
  return Math.round((m.additions / Math.max(1, m.additions + m.deletions)) * 100);
}

/** A module counts as done once every one of its hunks is reviewed (and it has any). */
export function moduleFullyReviewed(m: Pick<ModuleImpact, "hunk_count" | "reviewed_hunk_count">): boolean {
  return m.hunk_count > 0 && m.reviewed_hunk_count >= m.hunk_count;
}

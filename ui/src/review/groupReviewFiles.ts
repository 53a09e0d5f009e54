import type { ReviewFileEntry } from "../api/wire";

export type ReviewGrouping = "module" | "category" | "recent";

export interface ReviewFileGroup {
  group: string;
  entries: ReviewFileEntry[];
}

/** Groups the overview's files for the review list; groups and entries keep the overview's order. */
export function groupReviewFiles(
  files: readonly ReviewFileEntry[],
  grouping: ReviewGrouping,
  hideReviewed: boolean,
): ReviewFileGroup[] {
  const visible = hideReviewed ? files.filter((f) => f.review_state !== "Reviewed") : [...files];
  if (grouping === "recent") {
    if (visible.length === 0) return [];
    // Array.prototype.sort is stable, so equal times keep the overview's order.
    const newestFirst = visible.sort((a, b) => b.modified_ms - a.modified_ms);
    return [{ group: "Most Recently Modified", entries: newestFirst }];
  }
  const byKey = new Map<string, ReviewFileEntry[]>();
  for (const entry of visible) {
    const key = grouping === "module" ? entry.module_path : entry.category;
    const list = byKey.get(key);
    if (list) list.push(entry);
    else byKey.set(key, [entry]);
  }
  return [...byKey].map(([group, entries]) => ({ group, entries }));
}

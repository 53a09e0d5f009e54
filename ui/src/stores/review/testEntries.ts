import type { ReviewFileEntry } from "../../api/wire";

/** A review list entry for tests; only what a case names differs from the defaults. */
export function fileEntry(path: string, over: Partial<ReviewFileEntry> = {}): ReviewFileEntry {
  return {
    path,
    module_path: path.includes("/") ? path.slice(0, path.indexOf("/")) : "(root)",
    category: "CoreCode",
    status: "Modified",
    staged: false,
    additions: 1,
    deletions: 0,
    total_hunks: 1,
    reviewed_hunks: 0,
    review_state: "Unreviewed",
    modified_ms: 0,
    hunk_hashes: [],
    not_present: null,
    ...over,
  };
}

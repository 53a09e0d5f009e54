// The daemon stops its tree, its file list and its search at a limit and says so in a header
// (the JSON keeps its shape). The cut travels with the answer's own object, so whoever holds
// the list can tell a part from the whole.

export const TRUNCATED_HEADER = "X-Lurvik-Truncated";

const cuts = new WeakMap<object, number>();

/** Records that `answer` was cut at `limit` entries; answers that are not objects are left alone. */
export function markListingCut(answer: unknown, limit: number): void {
  if (typeof answer === "object" && answer !== null && Number.isFinite(limit) && limit > 0) cuts.set(answer, limit);
}

/** The limit at which the daemon cut this answer, or null when it is whole. */
export function listingCut(answer: unknown): number | null {
  return typeof answer === "object" && answer !== null ? (cuts.get(answer) ?? null) : null;
}

/** Digits in groups of three ("15,000"), without the locale machinery: the first
 * `toLocaleString` of a page loads it, which costs tens of milliseconds in the tree's first
 * render. */
export function groupThousands(count: number): string {
  return String(Math.trunc(count)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/** What a cut list says where it is shown: the tree, quick open's file list, or the search. */
export function cutNotice(limit: number, shown: "tree" | "files" | "search"): string {
  const n = groupThousands(limit);
  if (shown === "tree") return `Showing the first ${n} entries`;
  if (shown === "files") return `Only the first ${n} files are offered`;
  return `Searched the first ${n} files only`;
}

import type { GitRefOption } from "../api/wire";

const headOnly: GitRefOption[] = [{ name: "HEAD", label: "HEAD (Working Tree)", kind: "Head", short_sha: "" }];

/** The picker's entries: the daemon's refs, or HEAD alone when it listed none. */
export function baselineRefList(compareRefs: readonly GitRefOption[]): readonly GitRefOption[] {
  return compareRefs.length > 0 ? compareRefs : headOnly;
}

/** The picker button: the ref's label (or the baseline as typed) and its short hash when known. */
export function baselineButtonText(refs: readonly GitRefOption[], baseline: string): string {
  const ref = refs.find((r) => r.name === baseline);
  if (!ref) return baseline;
  return ref.short_sha !== "" ? `${ref.label} (${ref.short_sha})` : ref.label;
}

export function filterBaselineRefs(refs: readonly GitRefOption[], filter: string): readonly GitRefOption[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return refs;
  return refs.filter((r) => [r.label, r.name, r.short_sha].some((t) => t.toLowerCase().includes(needle)));
}

/** The typed ref offered as a last row when it names none of the listed refs. */
export function freeBaselineRef(refs: readonly GitRefOption[], filter: string): string | null {
  const typed = filter.trim();
  if (typed === "") return null;
  const lower = typed.toLowerCase();
  return refs.some((r) => r.name.toLowerCase() === lower) ? null : typed;
}

/** What Enter in the picker chooses: the first shown row, else the typed text; null for nothing. */
export function baselineOnEnter(refs: readonly GitRefOption[], filter: string): string | null {
  const choice = filterBaselineRefs(refs, filter)[0]?.name ?? filter.trim();
  return choice === "" ? null : choice;
}

/** Hunks can be staged, unstaged or discarded only against the working tree's HEAD. */
export function hunkActionsAllowed(baseline: string): boolean {
  return baseline === "HEAD";
}

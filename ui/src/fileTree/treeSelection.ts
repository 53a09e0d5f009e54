// Multi-selection of the file tree. `selected` keeps the order in which paths were
// added: the anchor falls back to the most recently added path still selected.
import { isAtOrBelow } from "../shared/pathBelow";

export interface TreeSelection {
  selected: readonly string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: TreeSelection = { selected: [], anchor: null };

export function singleSelection(path: string): TreeSelection {
  return { selected: [path], anchor: path };
}

function withRemoved(selection: TreeSelection, remove: (path: string) => boolean): TreeSelection {
  const selected = selection.selected.filter((p) => !remove(p));
  if (selected.length === selection.selected.length) return selection;
  const anchor =
    selection.anchor !== null && selected.includes(selection.anchor)
      ? selection.anchor
      : (selected[selected.length - 1] ?? null);
  return { selected, anchor };
}

function addAll(base: readonly string[], paths: readonly string[]): string[] {
  const out = [...base];
  const seen = new Set(base);
  for (const p of paths) {
    if (!seen.has(p)) {
      seen.add(p);
      out.push(p);
    }
  }
  return out;
}

// The selection after a click (or an arrow key) on `path`.
export function applySelectionClick(
  selection: TreeSelection,
  visiblePaths: readonly string[],
  path: string,
  toggle: boolean,
  range: boolean,
): TreeSelection {
  if (range) {
    const target = visiblePaths.indexOf(path);
    if (target < 0) return singleSelection(path);
    const anchorIndex = selection.anchor === null ? -1 : visiblePaths.indexOf(selection.anchor);
    const anchor = anchorIndex >= 0 ? selection.anchor! : path;
    const from = anchorIndex >= 0 ? anchorIndex : target;
    const span = visiblePaths.slice(Math.min(from, target), Math.max(from, target) + 1);
    return { selected: toggle ? addAll(selection.selected, span) : span, anchor };
  }
  if (toggle) {
    if (selection.selected.includes(path)) return withRemoved(selection, (p) => p === path);
    return { selected: [...selection.selected, path], anchor: path };
  }
  return singleSelection(path);
}

// The rows from `anchorRow` to `pointerRow`, joined with `base` when additive.
export function dragSelection(
  visiblePaths: readonly string[],
  anchorRow: number,
  pointerRow: number,
  base: readonly string[],
): TreeSelection {
  const span = visiblePaths.slice(Math.min(anchorRow, pointerRow), Math.max(anchorRow, pointerRow) + 1);
  return { selected: addAll(base, span), anchor: visiblePaths[anchorRow] ?? null };
}

// Selected paths in row order first, then the hidden ones in the order they were added.
export function orderedSelection(selection: TreeSelection, visiblePaths: readonly string[]): string[] {
  if (selection.selected.length === 0) return [];
  const chosen = new Set(selection.selected);
  const visible = visiblePaths.filter((p) => chosen.has(p));
  const shown = new Set(visible);
  return [...visible, ...selection.selected.filter((p) => !shown.has(p))];
}

// Drops paths the tree no longer holds.
export function pruneSelection(selection: TreeSelection, exists: (path: string) => boolean): TreeSelection {
  return withRemoved(selection, (p) => !exists(p));
}

// Whether `now` holds no path that `before` did not: the person has chosen nothing since, the
// tree at most dropped paths it no longer holds. An operation that ends after a reload selects
// its result only then, so a click made while it waited is not undone.
export function onlyNarrowedSince(now: TreeSelection, before: TreeSelection): boolean {
  const was = new Set(before.selected);
  return now.selected.every((p) => was.has(p));
}

// Drops every path equal to or below one of `roots`.
export function removeUnder(selection: TreeSelection, roots: readonly string[]): TreeSelection {
  return withRemoved(selection, (p) => roots.some((r) => isAtOrBelow(p, r)));
}

// The row an arrow key moves to, or -1 when there are no rows.
export function arrowTarget(
  visiblePaths: readonly string[],
  cursor: string | null,
  anchor: string | null,
  down: boolean,
): number {
  if (visiblePaths.length === 0) return -1;
  let from = cursor === null ? -1 : visiblePaths.indexOf(cursor);
  if (from < 0 && anchor !== null) from = visiblePaths.indexOf(anchor);
  if (from < 0) return down ? 0 : visiblePaths.length - 1;
  return Math.max(0, Math.min(visiblePaths.length - 1, from + (down ? 1 : -1)));
}

// What the palette shows for its mode and query, as plain functions of its state.
import type { SearchMatch, SearchResp } from "../api/wire";
import type { PaletteMode } from "../stores/appStore";
import type { PaletteCommand } from "./paletteCommands";

export const FILE_ROW_LIMIT = 50;
export const SEARCH_DELAY_MS = 180;
export const SEARCH_MAX_RESULTS = 200;

export function isCommandMode(mode: PaletteMode, query: string): boolean {
  return mode !== "search" && (mode === "commands" || query.startsWith(">"));
}

/** The text the rows are chosen by: outside search, without a leading ">", trimmed. */
export function effectiveQuery(mode: PaletteMode, query: string): string {
  if (mode !== "search" && query.startsWith(">")) return query.slice(1).trim();
  return query.trim();
}

export function filterCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  if (query === "") return [...commands];
  const needle = query.toLowerCase();
  return commands.filter((command) => command.label.toLowerCase().includes(needle));
}

export interface SearchRow {
  path: string;
  match: SearchMatch;
}

export function searchRows(result: SearchResp | null): SearchRow[] {
  if (!result) return [];
  return result.files.flatMap((file) => file.matches.map((match) => ({ path: file.path, match })));
}

/** The line below the search rows; a cut result says that only its first matches are shown. */
export function searchSummary(result: SearchResp): string {
  const matches = `${result.total_matches} match${result.total_matches === 1 ? "" : "es"}`;
  const files = `${result.files.length} file${result.files.length === 1 ? "" : "s"}`;
  if (result.truncated) return `Showing the first ${matches}, in ${files}: there are more`;
  return `${matches} across ${files}`;
}

export function placeholderFor(searchMode: boolean, commandMode: boolean): string {
  if (searchMode) return "Search file contents across workspace…";
  if (commandMode) return "Type a command…";
  return 'Search workspace files (prefix ">" for commands)…';
}

/** The selected row after an arrow key, staying on the first and the last row. */
export function moveSelection(index: number, key: "ArrowDown" | "ArrowUp", count: number): number {
  if (key === "ArrowUp") return Math.max(0, index - 1);
  return count === 0 ? 0 : Math.min(count - 1, index + 1);
}

import { describe, expect, it } from "vitest";
import type { SearchResp } from "../api/wire";
import type { Bridge } from "../bridge/bridge";
import { buildPaletteCommands } from "./paletteCommands";
import {
  effectiveQuery,
  filterCommands,
  isCommandMode,
  moveSelection,
  placeholderFor,
  searchRows,
  searchSummary,
} from "./paletteModel";

const bridge = (extra: Partial<Bridge> = {}) => ({ kind: "desktop-shell", titlebarLeftInsetPx: 0, ...extra }) as Bridge;

describe("palette commands", () => {
  it("lists 32 commands, 33 when the host can check for updates, the colour themes from the scheme list", () => {
    const plain = buildPaletteCommands(bridge());
    expect(plain).toHaveLength(32);
    expect(plain.filter((c) => c.id.startsWith("scheme:")).map((c) => c.label)).toEqual([
      "Color Theme: Lurvik Tahoe",
      "Color Theme: PyCharm Darcula",
      "Color Theme: GitHub",
      "Color Theme: Catppuccin",
      "Color Theme: Solarized",
    ]);
    const withUpdates = buildPaletteCommands(
      bridge({ checkForUpdates: async () => ({ status: "up_to_date", currentVersion: "0.5.1" }) }),
    );
    expect(withUpdates.at(-1)?.id).toBe("app:update");
    expect(withUpdates).toHaveLength(33);
  });

  it("labels its keys from the key table in the platform's form", () => {
    const labels = buildPaletteCommands(bridge({ kind: "desktop-shell" })).flatMap((c) =>
      c.shortcut ? [c.shortcut] : [],
    );
    expect(labels).toContain("Ctrl+Shift+F");
    expect(labels).toContain("Ctrl+Shift+K");
    expect(labels.filter((l) => /[⌘⇧⌥]/.test(l))).toEqual([]);
  });

  it("shows the remote-host shortcut only in the desktop", () => {
    const shortcut = (kind: Bridge["kind"]) =>
      buildPaletteCommands(bridge({ kind })).find((c) => c.id === "lurvik:remote-host")?.shortcut;
    expect(shortcut("desktop-shell")).toBe("Ctrl+Shift+R");
    expect(shortcut("web-remote")).toBeUndefined();
  });

  it("filters by a plain substring of the label in list order", () => {
    const commands = buildPaletteCommands(bridge());
    const query = effectiveQuery("files", ">term");
    expect(filterCommands(commands, query).map((c) => c.id)).toEqual([
      "terminal:toggle",
      "terminal:new",
      "terminal:split",
      "terminal:maximize",
      "terminal:clear",
    ]);
    expect(filterCommands(commands, effectiveQuery("files", ">"))).toHaveLength(32);
  });
});

describe("palette model", () => {
  const modes: Array<[Parameters<typeof isCommandMode>[0], string, boolean, string]> = [
    ["files", "main", false, "main"],
    ["files", ">  term ", true, "term"],
    ["files", " >x", false, ">x"],
    ["commands", " zoom ", true, "zoom"],
    ["search", ">x ", false, ">x"],
  ];
  it.each(modes)("in %s mode %j is command mode %s with effective query %j", (mode, query, commands, effective) => {
    expect(isCommandMode(mode, query)).toBe(commands);
    expect(effectiveQuery(mode, query)).toBe(effective);
  });

  it("reads each search match as one row, and sums it up", () => {
    const match = (line: number) => ({ line_number: line, column: 1, line_text: "x", match_start: 0, match_end: 1 });
    const result: SearchResp = {
      query: "x",
      total_matches: 3,
      truncated: true,
      files: [
        { path: "a.ts", matches: [match(1), match(4)] },
        { path: "b.ts", matches: [match(2)] },
      ],
    };
    expect(searchRows(result).map((r) => `${r.path}:${r.match.line_number}`)).toEqual(["a.ts:1", "a.ts:4", "b.ts:2"]);
    // A cut result never reads as the whole count.
    expect(searchSummary(result)).toBe("Showing the first 3 matches, in 2 files: there are more");
    expect(searchSummary({ ...result, truncated: false })).toBe("3 matches across 2 files");
    expect(searchSummary({ ...result, total_matches: 1, truncated: false, files: [result.files[1]] })).toBe(
      "1 match across 1 file",
    );
  });

  it("keeps the selection within the rows", () => {
    expect(moveSelection(2, "ArrowDown", 3)).toBe(2);
    expect(moveSelection(0, "ArrowUp", 3)).toBe(0);
    expect(moveSelection(0, "ArrowDown", 0)).toBe(0);
    expect(moveSelection(1, "ArrowDown", 3)).toBe(2);
  });

  it("names what to type", () => {
    expect(placeholderFor(true, false)).toBe("Search file contents across workspace…");
    expect(placeholderFor(false, true)).toBe("Type a command…");
    expect(placeholderFor(false, false)).toBe('Search workspace files (prefix ">" for commands)…');
  });
});

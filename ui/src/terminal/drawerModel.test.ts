import { describe, expect, it } from "vitest";
import {
  deriveDrawerModel,
  displayTitle,
  sessionMenuPosition,
  sessionStatusColor,
  terminalCwdLabel,
} from "./drawerModel";
import type { SlotsState } from "../stores/terminal/sessionSlots";
import { session } from "../stores/terminal/testSessions";

function state(
  ids: string[],
  primary: string | null,
  split: string | null,
  extra: Partial<SlotsState & { dockPosition: "bottom" | "right"; drawerWidth: number }> = {},
) {
  return {
    drawerOpen: true,
    maximized: false,
    sessionsByWs: { ws: ids.map((id) => session(id, id.startsWith("x") ? { exit: 1 } : {})) },
    activeSessionByWs: { ws: primary },
    splitSessionByWs: { ws: split },
    focusedSlot: "primary" as const,
    searchOpenBySession: {},
    customTitlesBySession: {},
    goneSessions: {},
    dockPosition: "bottom" as const,
    drawerWidth: 480,
    ...extra,
  };
}

describe("drawer slots", () => {
  type Row = [
    name: string,
    input: ReturnType<typeof state>,
    detached: boolean,
    expected: {
      primary: string | null;
      split: string | null;
      focused: string | null;
      several: boolean;
      anyExited: boolean;
    },
  ];
  it.each<Row>([
    [
      "no sessions",
      state([], null, null),
      false,
      { primary: null, split: null, focused: null, several: false, anyExited: false },
    ],
    [
      "primary unset: first session",
      state(["a", "b"], null, null),
      false,
      { primary: "a", split: null, focused: "a", several: true, anyExited: false },
    ],
    [
      "primary not listed: first session",
      state(["a", "b"], "zz", null),
      false,
      { primary: "a", split: null, focused: "zz", several: true, anyExited: false },
    ],
    [
      "split shown",
      state(["a", "b"], "a", "b", { focusedSlot: "split" }),
      false,
      { primary: "a", split: "b", focused: "b", several: true, anyExited: false },
    ],
    [
      "split equal to primary is no split",
      state(["a", "b"], "a", "a"),
      false,
      { primary: "a", split: null, focused: "a", several: true, anyExited: false },
    ],
    [
      "split not listed",
      state(["a"], "a", "gone"),
      false,
      { primary: "a", split: null, focused: "a", several: false, anyExited: false },
    ],
    [
      "split slot focused without split: primary",
      state(["a", "x1"], "a", null, { focusedSlot: "split" }),
      false,
      { primary: "a", split: null, focused: "a", several: true, anyExited: true },
    ],
  ])("%s", (_name, input, detached, expected) => {
    const model = deriveDrawerModel(input, "ws", detached);
    expect({
      primary: model.primary?.id ?? null,
      split: model.split?.id ?? null,
      focused: model.focusedId,
      several: model.several,
      anyExited: model.anyExited,
    }).toEqual(expected);
  });

  it.each<["bottom" | "right", number, boolean, boolean, boolean]>([
    ["right", 659, false, true, true],
    ["right", 660, false, true, false],
    ["bottom", 300, false, false, false],
    ["right", 300, true, false, false],
  ])("dock %s at %d px, detached %s: right %s, narrow %s", (dockPosition, drawerWidth, detached, right, narrow) => {
    const model = deriveDrawerModel(state(["a", "b"], "a", null, { dockPosition, drawerWidth }), "ws", detached);
    expect([model.right, model.narrowRight]).toEqual([right, narrow]);
  });
});

describe("terminalCwdLabel", () => {
  it.each<[string, string | null, string | null]>([
    ["/Users/a/proj/src/app", "/Users/a/proj", "src/app"],
    ["/Users/a/proj", "/Users/a/proj", null],
    ["/Users/a/proj/", "/Users/a/proj/", null],
    ["/tmp/x/proj/lib", "/Users/a/proj", "lib"],
    ["/tmp/x/proj", "/Users/a/proj", null],
    ["/tmp/other", "/Users/a/proj", "other"],
    ["/a/proj/b/proj/c", "/Users/a/proj", "c"],
    ["  ", "/Users/a/proj", null],
    ["/", "/Users/a/proj", null],
    ["/var/log", null, "log"],
  ])("%j in root %j -> %j", (cwd, root, label) => {
    expect(terminalCwdLabel(cwd, root)).toBe(label);
  });
});

describe("session decorations", () => {
  it.each<[ReturnType<typeof session>, boolean, string]>([
    [session("a", { exit: 0 }), true, "var(--status-add)"],
    [session("a", { exit: 2 }), false, "var(--status-del)"],
    [session("a", { exit: null }), true, "var(--status-del)"],
    [session("a"), true, "var(--accent)"],
    [session("a"), false, "var(--text-tertiary)"],
  ])("status colour of %j shown=%s", (s, shown, colour) => {
    expect(sessionStatusColor(s, shown)).toBe(colour);
  });

  it.each<[Record<string, string>, string]>([
    [{}, "zsh"],
    [{ a: "  build  " }, "build"],
    [{ a: "   " }, "zsh"],
  ])("display title with %j", (titles, title) => {
    expect(displayTitle(session("a"), titles)).toBe(title);
  });

  it.each<[{ x: number; y: number }, boolean, { x: number; y: number }]>([
    [{ x: 100, y: 100 }, false, { x: 100, y: 100 }],
    [{ x: 1280, y: 800 }, false, { x: 1280 - 196 - 8, y: 800 - 180 - 8 }],
    [{ x: 1280, y: 800 }, true, { x: 1280 - 196 - 8, y: 800 - 210 - 8 }],
    [{ x: -5, y: 2 }, false, { x: 8, y: 8 }],
  ])("menu at %j (exited %s) opens at %j", (pointer, anyExited, at) => {
    expect(sessionMenuPosition(pointer, { width: 1280, height: 800 }, anyExited)).toEqual(at);
  });
});

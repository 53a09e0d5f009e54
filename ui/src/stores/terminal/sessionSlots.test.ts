import { describe, expect, it } from "vitest";
import {
  applySessionUpdate,
  clampDrawerSize,
  cwdMatches,
  DRAWER_HEIGHT,
  DRAWER_WIDTH,
  readDockPosition,
  readDrawerSize,
  removeSessions,
  syncSessions,
  type SlotsState,
  type TerminalSlot,
} from "./sessionSlots";
import { session } from "./testSessions";

function slots(
  ids: string[],
  primary: string | null,
  split: string | null,
  focusedSlot: TerminalSlot = "primary",
  extra: Partial<SlotsState> = {},
): SlotsState {
  return {
    drawerOpen: true,
    maximized: true,
    sessionsByWs: { ws: ids.map((id) => session(id)), other: [session("o1")] },
    activeSessionByWs: { ws: primary, other: "o1" },
    splitSessionByWs: { ws: split },
    focusedSlot,
    searchOpenBySession: {},
    customTitlesBySession: {},
    goneSessions: {},
    ...extra,
  };
}

describe("removeSessions", () => {
  type Row = [
    name: string,
    ids: string[],
    primary: string | null,
    split: string | null,
    focused: TerminalSlot,
    removed: string[],
    expected: { list: string[]; primary: string | null; split: string | null; focused: TerminalSlot },
  ];
  it.each<Row>([
    [
      "other session",
      ["a", "b", "c"],
      "a",
      null,
      "primary",
      ["b"],
      { list: ["a", "c"], primary: "a", split: null, focused: "primary" },
    ],
    [
      "primary, split shown: first non-split becomes primary",
      ["a", "b", "c"],
      "a",
      "b",
      "split",
      ["a"],
      { list: ["b", "c"], primary: "c", split: "b", focused: "split" },
    ],
    [
      "primary, split is the only one left: split moves over",
      ["a", "b"],
      "a",
      "b",
      "split",
      ["a"],
      { list: ["b"], primary: "b", split: null, focused: "primary" },
    ],
    [
      "split session",
      ["a", "b", "c"],
      "a",
      "b",
      "split",
      ["b"],
      { list: ["a", "c"], primary: "a", split: null, focused: "primary" },
    ],
    [
      "no primary set: first remaining",
      ["a", "b"],
      null,
      null,
      "primary",
      ["x"],
      { list: ["a", "b"], primary: "a", split: null, focused: "primary" },
    ],
    [
      "several at once",
      ["a", "b", "c", "d"],
      "b",
      "c",
      "primary",
      ["b", "c"],
      { list: ["a", "d"], primary: "a", split: null, focused: "primary" },
    ],
    ["the last one", ["a"], "a", null, "primary", ["a"], { list: [], primary: null, split: null, focused: "primary" }],
  ])("%s", (_name, ids, primary, split, focused, removed, expected) => {
    const state = slots(ids, primary, split, focused);
    const patch = removeSessions(state, "ws", new Set(removed));
    expect(patch.sessionsByWs!.ws.map((s) => s.id)).toEqual(expected.list);
    expect(patch.activeSessionByWs!.ws).toBe(expected.primary);
    expect(patch.splitSessionByWs!.ws).toBe(expected.split);
    expect(patch.focusedSlot).toBe(expected.focused);
    expect(patch.sessionsByWs!.other.map((s) => s.id)).toEqual(["o1"]);
    if (expected.list.length === 0) {
      expect(patch).toMatchObject({ drawerOpen: false, maximized: false });
    } else {
      expect(patch).not.toHaveProperty("drawerOpen");
      expect(patch).not.toHaveProperty("maximized");
    }
  });

  it("drops the removed sessions' find boxes and names only", () => {
    const state = slots(["a", "b"], "a", null, "primary", {
      searchOpenBySession: { a: true, b: true },
      customTitlesBySession: { a: "build", b: "logs" },
    });
    const patch = removeSessions(state, "ws", new Set(["a"]));
    expect(patch.searchOpenBySession).toEqual({ b: true });
    expect(patch.customTitlesBySession).toEqual({ b: "logs" });
  });
});

describe("syncSessions", () => {
  type Row = [
    name: string,
    shown: string[],
    askedWhileShown: string[],
    primary: string | null,
    split: string | null,
    listed: string[],
    expected: { ids: string[]; ended: string[]; primary: string | null; split: string | null },
  ];
  it.each<Row>([
    [
      "slots still listed",
      ["a"],
      ["a"],
      "b",
      "c",
      ["a", "b", "c"],
      { ids: ["a", "b", "c"], ended: [], primary: "b", split: "c" },
    ],
    [
      "primary unknown: first listed",
      ["a"],
      ["a"],
      "x",
      "c",
      ["a", "c"],
      { ids: ["a", "c"], ended: [], primary: "a", split: "c" },
    ],
    ["split unknown", ["a"], ["a"], "a", "x", ["a", "b"], { ids: ["a", "b"], ended: [], primary: "a", split: null }],
    [
      "split would equal the new primary",
      ["a"],
      ["a"],
      "x",
      "a",
      ["a", "b"],
      { ids: ["a", "b"], ended: [], primary: "a", split: null },
    ],
    ["nothing shown, nothing listed", [], [], "a", "b", [], { ids: [], ended: [], primary: null, split: null }],
    [
      "shown sessions the daemon lost stay in place, ended, in their slots",
      ["a", "b", "c"],
      ["a", "b", "c"],
      "a",
      "c",
      ["b", "d"],
      { ids: ["a", "b", "c", "d"], ended: ["a", "c"], primary: "a", split: "c" },
    ],
    [
      "one added while the list was asked for stays running",
      ["a", "n"],
      ["a"],
      "n",
      null,
      ["a"],
      { ids: ["a", "n"], ended: [], primary: "n", split: null },
    ],
  ])("%s", (_name, shown, askedWhileShown, primary, split, listed, expected) => {
    const patch = syncSessions(
      slots(shown, primary, split),
      "ws",
      listed.map((id) => session(id, { title: "fresh" })),
      new Set(askedWhileShown),
    );
    const list = patch.sessionsByWs!.ws;
    expect(list.map((s) => s.id)).toEqual(expected.ids);
    expect(list.filter((s) => s.exited).map((s) => s.id)).toEqual(expected.ended);
    expect(Object.keys(patch.goneSessions!)).toEqual(expected.ended);
    // What the daemon lists is taken as it says.
    expect(list.filter((s) => listed.includes(s.id)).every((s) => s.title === "fresh")).toBe(true);
    expect(patch.activeSessionByWs!.ws).toBe(expected.primary);
    expect(patch.splitSessionByWs!.ws).toBe(expected.split);
    expect(patch).not.toHaveProperty("focusedSlot");
  });

  it("a closed session's ended mark goes with it", () => {
    const patch = removeSessions(
      slots(["a", "b"], "a", null, "primary", { goneSessions: { a: true, b: true } }),
      "ws",
      new Set(["a"]),
    );
    expect(patch.goneSessions).toEqual({ b: true });
  });
});

describe("applySessionUpdate", () => {
  type Row = [
    name: string,
    before: ReturnType<typeof session>[],
    primary: string | null,
    drawerOpen: boolean,
    update: ReturnType<typeof session>,
    expected: "close" | { ids: string[]; exited: boolean; primary: string; unread: boolean },
  ];
  it.each<Row>([
    ["running shell exits cleanly: closes", [session("a")], "a", true, session("a", { exit: 0 }), "close"],
    [
      "exit 1 with the drawer closed: marked",
      [session("a")],
      "a",
      false,
      session("a", { exit: 1 }),
      { ids: ["a"], exited: true, primary: "a", unread: true },
    ],
    [
      "exit 1 with the drawer open: not marked",
      [session("a")],
      "a",
      true,
      session("a", { exit: 1 }),
      { ids: ["a"], exited: true, primary: "a", unread: false },
    ],
    [
      "missing exit code counts as unclean",
      [session("a")],
      "a",
      false,
      session("a", { exit: null }),
      { ids: ["a"], exited: true, primary: "a", unread: true },
    ],
    [
      "first seen already exited: appended",
      [session("a")],
      "a",
      false,
      session("b", { exit: 0 }),
      { ids: ["a", "b"], exited: true, primary: "a", unread: false },
    ],
    [
      "already exited, reported again",
      [session("a", { exit: 2 })],
      "a",
      false,
      session("a", { exit: 0 }),
      { ids: ["a"], exited: true, primary: "a", unread: false },
    ],
    [
      "new session without a primary takes the slot",
      [],
      null,
      true,
      session("n"),
      { ids: ["n"], exited: false, primary: "n", unread: false },
    ],
    [
      "title change replaced in place",
      [session("a"), session("b")],
      "b",
      true,
      session("a", { title: "vim" }),
      { ids: ["a", "b"], exited: false, primary: "b", unread: false },
    ],
  ])("%s", (_name, before, primary, drawerOpen, update, expected) => {
    const state: SlotsState = {
      ...slots([], primary, null),
      drawerOpen,
      sessionsByWs: { ws: before },
    };
    const outcome = applySessionUpdate(state, "ws", update);
    if (expected === "close") {
      expect(outcome.kind).toBe("closeCleanExit");
      return;
    }
    if (outcome.kind !== "merge") throw new Error("expected a merge");
    const list = outcome.patch.sessionsByWs!.ws;
    expect(list.map((s) => s.id)).toEqual(expected.ids);
    expect(list.find((s) => s.id === update.id)).toEqual(update);
    expect(update.exited).toBe(expected.exited);
    expect(outcome.patch.activeSessionByWs!.ws).toBe(expected.primary);
    expect(outcome.unreadExit).toBe(expected.unread);
  });
});

describe("cwdMatches", () => {
  it.each<[string, string | null, string | undefined, boolean]>([
    ["/Users/a/proj/src/", "/Users/a/proj", "src", true],
    ["/Volumes/x/proj/src", "/Users/a/proj", "src", true],
    ["/Users/a/proj/lib", "/Users/a/proj", "src", false],
    ["/Users/a/proj", "/Users/a/proj/", undefined, true],
    ["/Users/a/proj", "/Users/a/proj", "  ", true],
    ["/elsewhere/proj", "/Users/a/proj", undefined, true],
    ["/Users/a/project", "/Users/a/proj", undefined, false],
    ["/Users/a/proj/src", "/Users/a/proj", "/src/", false],
    ["/tmp/x", "/Users/a/proj", "/tmp/x/", true],
    ["/tmp/x/y", "/Users/a/proj", "/tmp/x", false],
    ["/", "/Users/a/proj", "/", true],
    ["/any/where/src", null, "src", true],
    ["/any/where", null, undefined, true],
    ["/any/where", null, "src", false],
    ["/any/src", "/", "src", false],
  ])("%j in root %j wanting %j", (cwd, root, wanted, matches) => {
    expect(cwdMatches(cwd, root, wanted)).toBe(matches);
  });
});

describe("drawer geometry", () => {
  it.each<[string | null, number]>([
    ["50", 140],
    ["9999", 760],
    ["300.6", 301],
    ["abc", 260],
    ["0", 260],
    ["-20", 260],
    ["", 260],
    [null, 260],
  ])("stored height %j reads as %d", (stored, height) => {
    expect(readDrawerSize(stored, DRAWER_HEIGHT)).toBe(height);
  });

  it.each<[number, number]>([
    [NaN, 480],
    [Infinity, 480],
    [100, 280],
    [2000, 960],
    [500.4, 500],
  ])("width %d is set as %d", (value, width) => {
    expect(clampDrawerSize(value, DRAWER_WIDTH)).toBe(width);
  });

  it.each<[string | null, string]>([
    ["right", "right"],
    ["Right", "bottom"],
    ["bottom", "bottom"],
    [null, "bottom"],
  ])("stored dock position %j reads as %s", (stored, position) => {
    expect(readDockPosition(stored)).toBe(position);
  });
});

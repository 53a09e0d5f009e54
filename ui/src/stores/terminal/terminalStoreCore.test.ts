import { describe, expect, it, vi } from "vitest";
import { createTerminalStore, type TerminalHandle } from "./terminalStoreCore";
import { createViewChannel } from "../viewChannel";
import { session } from "./testSessions";
import type { CreateTerminalReq, TerminalSessionInfo } from "../../api/wire";

class FakeDaemon {
  sessions: TerminalSessionInfo[] = [];
  created: CreateTerminalReq[] = [];
  deleted: string[] = [];
  refuseCreate: Error | null = null;
  failList = false;
  private next = 1;

  listTerminals = async (ws: string) => {
    if (this.failList) throw new Error("offline");
    return this.sessions.filter((s) => s.workspace_id === ws);
  };
  createTerminal = async (ws: string, request: CreateTerminalReq) => {
    if (this.refuseCreate) throw this.refuseCreate;
    this.created.push(request);
    const s = session(`s${this.next++}`, { workspace_id: ws, cwd: request.cwd ?? "/Users/a/proj" });
    this.sessions.push(s);
    return s;
  };
  deleteTerminal = async (id: string) => {
    this.deleted.push(id);
    this.sessions = this.sessions.filter((s) => s.id !== id);
  };
}

function setup(storage: Map<string, string> | null = new Map()) {
  const daemon = new FakeDaemon();
  const errors: string[] = [];
  const timers: Array<{ at: number; run: () => void }> = [];
  let clock = 1_000_000;
  const views = createViewChannel<TerminalHandle>();
  const terminal = createTerminalStore({
    listTerminals: daemon.listTerminals,
    createTerminal: daemon.createTerminal,
    deleteTerminal: daemon.deleteTerminal,
    workspaceRoot: () => "/Users/a/proj",
    notifyError: (m) => errors.push(m),
    storage: storage && {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
    },
    now: () => clock,
    setTimer: (run, ms) => void timers.push({ at: clock + ms, run }),
    views,
  });
  const advance = (ms: number) => {
    clock += ms;
    for (const t of timers.filter((t) => t.at <= clock)) {
      timers.splice(timers.indexOf(t), 1);
      t.run();
    }
  };
  const state = () => terminal.store.getState();
  return { daemon, errors, terminal, views, state, advance, storage };
}

function fakeHandle(): TerminalHandle & { typed: string[]; focused: number; cleared: number } {
  const handle = {
    typed: [] as string[],
    focused: 0,
    cleared: 0,
    sendInput(text: string) {
      handle.typed.push(text);
    },
    clear() {
      handle.cleared++;
    },
    focus() {
      handle.focused++;
    },
  };
  return handle;
}

describe("terminal store", () => {
  it("holds back a second shortcut within 150 ms, but never one that names a folder", async () => {
    const { daemon, state, advance } = setup();
    expect(await state().openTerminal("ws", { fromShortcut: true })).not.toBeNull();
    advance(100);
    expect(await state().openTerminal("ws", { fromShortcut: true })).toBeNull();
    expect(await state().openTerminal("ws", { fromShortcut: true, cwd: "src" })).not.toBeNull();
    advance(100);
    expect(await state().openTerminal("ws", { fromShortcut: true })).not.toBeNull();
    expect(daemon.created.map((r) => r.cwd)).toEqual([null, "src", null]);
  });

  it("sends every absent creation option as null", async () => {
    const { daemon, state } = setup();
    await state().openTerminal("ws", { title: "build", initialCommand: "make" });
    expect(daemon.created).toEqual([{ cwd: null, title: "build", cols: null, rows: null, initial_command: "make" }]);
  });

  it("reports a refused creation with the daemon's message and leaves no waiting state", async () => {
    const { daemon, errors, state } = setup();
    daemon.refuseCreate = new Error("maximum of 24 terminal sessions reached; close an unused terminal first");
    await state().setDrawerOpen("ws", true);
    expect(errors).toEqual(["maximum of 24 terminal sessions reached; close an unused terminal first"]);
    expect(state().startErrorByWs.ws).toBe(errors[0]);
    expect(state().drawerOpen).toBe(true);

    daemon.refuseCreate = null;
    await state().openTerminal("ws");
    expect(state().startErrorByWs.ws).toBeNull();
    expect(state().activeSessionByWs.ws).toBe("s1");
  });

  it("falls back to a fixed text when the refusal carries no message", async () => {
    const { daemon, errors, state } = setup();
    daemon.refuseCreate = new Error("");
    await state().openTerminal("ws");
    expect(errors).toEqual(["New terminal failed"]);
  });

  it("puts a split creation in the split slot only when a primary exists", async () => {
    const { state } = setup();
    await state().openTerminal("ws", { split: true });
    expect([state().activeSessionByWs.ws, state().splitSessionByWs.ws ?? null, state().focusedSlot]).toEqual([
      "s1",
      null,
      "primary",
    ]);
    await state().openTerminal("ws", { split: true });
    expect([state().activeSessionByWs.ws, state().splitSessionByWs.ws, state().focusedSlot]).toEqual([
      "s1",
      "s2",
      "split",
    ]);
  });

  it("does not duplicate a session whose event arrived before the creation's answer", async () => {
    const { daemon, state } = setup();
    const original = daemon.createTerminal;
    daemon.createTerminal = async (ws, request) => {
      const created = await original(ws, request);
      state().handleTerminalEvent(ws, { type: "TerminalUpdated", payload: { session: created } });
      return created;
    };
    await state().openTerminal("ws");
    expect(state().sessionsByWs.ws.map((s) => s.id)).toEqual(["s1"]);
  });

  it("never brings a closed session back from a late list or event", async () => {
    const { daemon, state } = setup();
    await state().openTerminal("ws");
    await state().openTerminal("ws");
    const lateList = [...daemon.sessions];
    daemon.listTerminals = async () => lateList;
    await state().closeTerminal("ws", "s1");
    expect(daemon.deleted).toEqual(["s1"]);
    await state().syncWorkspaceTerminals("ws");
    state().handleTerminalEvent("ws", { type: "TerminalUpdated", payload: { session: lateList[0] } });
    state().handleTerminalEvent(null, {
      type: "TerminalUpdated",
      payload: { session: session("s1", { workspace_id: "elsewhere" }) },
    });
    expect(state().sessionsByWs.ws.map((s) => s.id)).toEqual(["s2"]);
    expect(state().sessionsByWs.elsewhere).toBeUndefined();
  });

  it("closes a cleanly exited shell once, though both sockets report it", async () => {
    const { daemon, state } = setup();
    await state().openTerminal("ws");
    await state().openTerminal("ws");
    const exited = session("s1", { exit: 0 });
    state().handleTerminalEvent("ws", { type: "TerminalUpdated", payload: { session: exited } });
    state().handleTerminalEvent("ws", { type: "TerminalUpdated", payload: { session: exited } });
    await vi.waitFor(() => expect(daemon.deleted).toEqual(["s1"]));
    expect(state().sessionsByWs.ws.map((s) => s.id)).toEqual(["s2"]);
  });

  it("takes a removal from the daemon in whichever workspace lists it", async () => {
    const { state } = setup();
    state().handleTerminalEvent(null, {
      type: "TerminalUpdated",
      payload: { session: session("x", { workspace_id: "w2" }) },
    });
    state().toggleSearch("x", true);
    state().renameTerminal("x", "logs");
    state().handleTerminalEvent("w1", { type: "TerminalRemoved", payload: { session_id: "x" } });
    expect(state().sessionsByWs.w2).toEqual([]);
    expect(state().searchOpenBySession).toEqual({});
    expect(state().customTitlesBySession).toEqual({});
    state().handleTerminalEvent(null, {
      type: "TerminalUpdated",
      payload: { session: session("x", { workspace_id: "w2" }) },
    });
    expect(state().sessionsByWs.w2).toEqual([]);
  });

  it("keeps its state when listing fails", async () => {
    const { daemon, state } = setup();
    await state().openTerminal("ws");
    daemon.failList = true;
    await state().syncWorkspaceTerminals("ws");
    expect(state().sessionsByWs.ws.map((s) => s.id)).toEqual(["s1"]);
  });

  // A workspace shown while the drawer is open gets its terminal; the drawer never waits for
  // a session nobody starts.
  it.each<[string, { open?: boolean; undocked?: boolean; listed?: boolean; movedOn?: boolean }, number]>([
    ["the drawer open, no session", { open: true }, 1],
    ["the drawer closed", {}, 0],
    ["the drawer in its own window", { open: true, undocked: true }, 0],
    ["a session listed", { open: true, listed: true }, 0],
    ["the page moved on meanwhile", { open: true, movedOn: true }, 0],
  ])("showing a workspace with %s starts %i terminal(s)", async (_name, c, started) => {
    const { daemon, state } = setup();
    daemon.sessions = [session("a", { workspace_id: "first" })];
    if (c.listed) daemon.sessions.push(session("b", { workspace_id: "ws" }));
    await state().setDrawerOpen("first", c.open === true);
    if (c.undocked) state().setUndocked(true);
    await state().showWorkspace("ws", () => c.movedOn !== true);
    expect(daemon.created).toHaveLength(started);
    expect(state().sessionsByWs.ws ?? []).toHaveLength(started + (c.listed ? 1 : 0));
  });

  it("opening the drawer on existing sessions focuses the focused one 30 ms later", async () => {
    const { daemon, views, state, advance } = setup();
    daemon.sessions = [session("a"), session("b")];
    const handle = fakeHandle();
    views.mount("a", handle);
    await state().setDrawerOpen("ws", true);
    expect(daemon.created).toEqual([]);
    expect(state().activeSessionByWs.ws).toBe("a");
    advance(29);
    expect(handle.focused).toBe(0);
    advance(1);
    expect(handle.focused).toBe(1);
  });

  // The emulator's code loads the first time a terminal shows, so its view often mounts
  // after the focus was asked for; it takes the keyboard then, once.
  it.each<[string, (s: ReturnType<typeof setup>) => Promise<unknown>, string]>([
    ["opening the drawer", async ({ state }) => state().setDrawerOpen("ws", true), "a"],
    ["a new terminal", async ({ state }) => state().openTerminal("ws"), "s1"],
    ["choosing a session", async ({ state }) => state().setActiveSession("ws", "b"), "b"],
    ["the window's first session", async ({ state }) => state().focusActiveTerminal("ws"), "a"],
  ])("%s gives the keyboard to a view that mounts later", async (_name, act, id) => {
    const s = setup();
    s.daemon.sessions = [session("a"), session("b")];
    await s.state().syncWorkspaceTerminals("ws");
    await act(s);
    s.advance(100);
    expect(s.state().takeFocusRequest("other")).toBe(false);
    expect(s.state().takeFocusRequest(id)).toBe(true);
    expect(s.state().takeFocusRequest(id)).toBe(false);
  });

  it("a later focus request replaces an earlier one; one a mounted view took is done", async () => {
    const { daemon, views, state, advance } = setup();
    daemon.sessions = [session("a"), session("b")];
    await state().syncWorkspaceTerminals("ws");
    state().setActiveSession("ws", "a");
    state().setActiveSession("ws", "b");
    advance(100);
    expect(state().takeFocusRequest("a")).toBe(false);
    const b = fakeHandle();
    views.mount("b", b);
    state().focusActiveTerminal("ws");
    expect(b.focused).toBe(1);
    expect(state().takeFocusRequest("b")).toBe(false);
  });

  it("addresses the split slot's session and types only through a registered handle", async () => {
    const { views, state } = setup();
    expect(state().sendInputToActive("ws", "ls\r")).toBe(false);
    await state().openTerminal("ws");
    await state().openTerminal("ws", { split: true });
    const primary = fakeHandle();
    const split = fakeHandle();
    views.mount("s1", primary);
    const unregister = views.mount("s2", split);
    expect(state().sendInputToActive("ws", "ls\r")).toBe(true);
    state().clearActiveTerminal("ws");
    expect([split.typed, split.focused, split.cleared, primary.typed]).toEqual([["ls\r"], 1, 1, []]);
    state().setFocusedSlot("primary");
    state().focusActiveTerminal("ws");
    expect(primary.focused).toBe(1);
    // An older view going away leaves a newer registration of the same session alone.
    const newer = fakeHandle();
    views.mount("s2", newer);
    unregister();
    state().setFocusedSlot("split");
    expect(state().sendInputToActive("ws", "pwd\r")).toBe(true);
    expect(newer.typed).toEqual(["pwd\r"]);
  });

  it("fills the split slot from an existing session, else creates one, and empties it again", async () => {
    const { daemon, state } = setup();
    daemon.sessions = [session("a"), session("b")];
    await state().toggleSplitTerminal("ws");
    expect([
      state().drawerOpen,
      state().activeSessionByWs.ws,
      state().splitSessionByWs.ws,
      state().focusedSlot,
    ]).toEqual([true, "a", "b", "split"]);
    await state().toggleSplitTerminal("ws");
    expect([state().splitSessionByWs.ws, state().focusedSlot]).toEqual([null, "primary"]);
    await state().closeTerminal("ws", "b");
    await state().toggleSplitTerminal("ws");
    expect(daemon.created).toHaveLength(1);
    expect(state().splitSessionByWs.ws).toBe("s1");
    state().setActiveSession("ws", "s1");
    expect([state().activeSessionByWs.ws, state().splitSessionByWs.ws]).toEqual(["s1", null]);
  });

  it("starts a shell for what is typed next where every terminal has ended, opening the drawer or its split", async () => {
    const drawer = setup();
    drawer.daemon.sessions = [session("a", { exit: 1 }), session("b", { exit: 0 })];
    await drawer.state().setDrawerOpen("ws", true);
    expect(drawer.daemon.created).toHaveLength(1);
    expect(drawer.state().activeSessionByWs.ws).toBe("s1");
    drawer.advance(100);
    expect(drawer.state().takeFocusRequest("s1")).toBe(true);

    const split = setup();
    split.daemon.sessions = [session("a"), session("b", { exit: 1 })];
    await split.state().syncWorkspaceTerminals("ws");
    await split.state().toggleSplitTerminal("ws");
    expect(split.daemon.created).toHaveLength(1);
    expect([split.state().activeSessionByWs.ws, split.state().splitSessionByWs.ws]).toEqual(["a", "s1"]);
  });

  it("shows a running session already in the folder instead of creating one", async () => {
    const { daemon, state } = setup();
    daemon.sessions = [
      session("gone", { cwd: "/Users/a/proj/src", exit: 1 }),
      session("root"),
      session("src", { cwd: "/Users/a/proj/src/" }),
    ];
    await state().openOrFocusTerminal("ws", "src");
    expect([state().drawerOpen, state().activeSessionByWs.ws, daemon.created.length]).toEqual([true, "src", 0]);
    await state().openOrFocusTerminal("ws", "lib");
    expect(daemon.created.map((r) => r.cwd)).toEqual(["lib"]);
  });

  it("reads and writes the drawer geometry through storage", () => {
    const stored = new Map([
      ["lurvik.terminal.height", "9999"],
      ["lurvik.terminal.width", "300.6"],
      ["lurvik.terminal.dockPosition", "right"],
    ]);
    const { state } = setup(stored);
    expect([state().drawerHeight, state().drawerWidth, state().dockPosition]).toEqual([760, 301, "right"]);
    state().toggleMaximize();
    state().setDrawerHeight(100);
    state().toggleDockPosition();
    expect([state().drawerHeight, state().dockPosition, state().maximized]).toEqual([140, "bottom", false]);
    expect(Object.fromEntries(stored)).toEqual({
      "lurvik.terminal.height": "140",
      "lurvik.terminal.width": "300.6",
      "lurvik.terminal.dockPosition": "bottom",
    });
  });

  it("works without storage and keeps geometry across a reset", async () => {
    const { state } = setup(null);
    expect([state().drawerHeight, state().drawerWidth, state().dockPosition]).toEqual([260, 480, "bottom"]);
    state().setDrawerWidth(700);
    await state().openTerminal("ws");
    state().setUndocked(true);
    expect([state().undocked, state().drawerOpen]).toEqual([true, false]);
    state().resetAll();
    expect(state()).toMatchObject({ drawerWidth: 700, undocked: false, sessionsByWs: {}, focusedSlot: "primary" });
  });
});

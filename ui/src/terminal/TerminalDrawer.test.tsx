import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { daemonClient } from "../api/daemonClient";
import type { TerminalSessionInfo } from "../api/wire";
import type { Bridge } from "../bridge/bridge";
import { initialAppData, useAppStore } from "../stores/appStore";
import { TerminalDrawer } from "./TerminalDrawer";
import { useTerminalStore } from "./terminalStore";
import { session } from "../stores/terminal/testSessions";
import { pageViews } from "../stores/pageViews";

// The emulator needs a real layout; the drawer is tested with a stand-in view.
vi.mock("./LazyTerminalView", () => ({
  TerminalView: ({ session, slot }: { session: TerminalSessionInfo; slot: string }) => (
    <div data-testid={`view-${slot}`}>{session.id}</div>
  ),
}));

const bridge: Bridge = {
  kind: "web-remote",
  titlebarLeftInsetPx: 0,
  titlebarRightInsetPx: 0,
  getConnectionConfig: async () => ({ baseUrl: "", wsUrl: "", token: "" }),
  setAppearanceMode: async () => "dark",
  onSystemThemeChanged: () => () => {},
  setLiquidGlass: async () => {},
  onMenuCommand: () => () => {},
};

function show(sessions: TerminalSessionInfo[], extra: Partial<ReturnType<typeof useTerminalStore.getState>> = {}) {
  useAppStore.setState({
    ...initialAppData(),
    activeWorkspaceId: "ws",
    workspaces: [{ id: "ws", name: "proj", root_path: "/Users/a/proj" } as never],
  });
  useTerminalStore.getState().resetAll();
  useTerminalStore.setState({
    drawerOpen: true,
    sessionsByWs: { ws: sessions },
    activeSessionByWs: { ws: sessions[0]?.id ?? null },
    ...extra,
  });
}

beforeEach(() => {
  vi.spyOn(daemonClient, "deleteTerminal").mockResolvedValue({ deleted: true } as never);
});

// The first render loads the drawer's modules, which takes seconds on a loaded machine.
describe("TerminalDrawer", { timeout: 30_000 }, () => {
  it("shows one session as a pill and several as a summary with a session column", () => {
    show([session("a", { title: "zsh", cwd: "/Users/a/proj/src/app" })]);
    const { rerender } = render(<TerminalDrawer bridge={bridge} />);
    const region = screen.getByRole("region", { name: "Integrated Terminal" });
    expect(within(region).getByText("· src/app")).toBeTruthy();
    expect(within(region).getByRole("button", { name: "Close zsh" })).toBeTruthy();
    expect(screen.queryByLabelText("Terminal Sessions")).toBeNull();

    act(() => {
      useTerminalStore
        .getState()
        .handleTerminalEvent("ws", { type: "TerminalUpdated", payload: { session: session("b", { title: "bash" }) } });
    });
    rerender(<TerminalDrawer bridge={bridge} />);
    expect(screen.getByText("2 terminals")).toBeTruthy();
    expect(within(screen.getByLabelText("Terminal Sessions")).getAllByRole("button", { name: /^Close / })).toHaveLength(
      2,
    );
    expect(screen.queryByText("Close Exited")).toBeNull();
  });

  // Typing after a toolbar button reaches the shell, and Enter does not press it again.
  it.each<[button: string, focused: number]>([
    ["Maximize Terminal", 1],
    ["Dock Terminal Right", 1],
    ["Clear Terminal", 1],
    // Split opens a second terminal, which takes the keyboard (with what was typed) as it comes.
    ["Split Terminal", 0],
    ["Find in Terminal", 0],
  ])("after %s the terminal has the keyboard %d time(s) at once", (button, focused) => {
    show([session("a")]);
    const handle = { sendInput: vi.fn(), clear: vi.fn(), focus: vi.fn() };
    const unmount = pageViews.terminals.mount("a", handle);
    try {
      render(<TerminalDrawer bridge={bridge} />);
      fireEvent.click(screen.getByRole("button", { name: button }));
      expect(handle.focus).toHaveBeenCalledTimes(focused);
    } finally {
      unmount();
    }
  });

  it("closing the find box from its button gives the terminal the keyboard", () => {
    show([session("a")], { searchOpenBySession: { a: true } });
    const handle = { sendInput: vi.fn(), clear: vi.fn(), focus: vi.fn() };
    const unmount = pageViews.terminals.mount("a", handle);
    try {
      render(<TerminalDrawer bridge={bridge} />);
      fireEvent.click(screen.getByRole("button", { name: "Find in Terminal" }));
      expect(useTerminalStore.getState().searchOpenBySession.a).toBe(false);
      expect(handle.focus).toHaveBeenCalledTimes(1);
    } finally {
      unmount();
    }
  });

  it.each<[dock: "bottom" | "right", width: number, strip: boolean]>([
    ["right", 659, true],
    ["right", 660, false],
    ["bottom", 300, false],
  ])("docked %s at %d px shows the compact strip: %s", (dockPosition, drawerWidth, strip) => {
    show([session("a"), session("b")], { dockPosition, drawerWidth });
    const { container } = render(<TerminalDrawer bridge={bridge} />);
    expect(container.querySelector(".terminal-strip") !== null).toBe(strip);
    expect(container.querySelector(".terminal-column") !== null).toBe(!strip);
  });

  it("offers the session menu's items by state and closes the others", async () => {
    show([session("a"), session("b"), session("c", { exit: 1 })]);
    render(<TerminalDrawer bridge={bridge} />);
    const tabs = screen.getByLabelText("Terminal Sessions");
    fireEvent.contextMenu(
      within(tabs)
        .getAllByRole("button", { name: /^Close / })[0]
        .closest("[data-session-id]")!,
      { clientX: 5000, clientY: 5000 },
    );
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe(`${window.innerWidth - 196 - 8}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 210 - 8}px`);
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toEqual(["Rename…", "Split Terminal", "CloseCtrl+Shift+W", "Close Others", "Close Exited", "Close All"]);
    await act(async () => fireEvent.click(within(menu).getByText("Close Others")));
    expect(useTerminalStore.getState().sessionsByWs.ws.map((s) => s.id)).toEqual(["a"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("disables Close Others for a single session", () => {
    show([session("a")]);
    render(<TerminalDrawer bridge={bridge} />);
    fireEvent.contextMenu(screen.getByText("zsh"));
    expect((screen.getByRole("menuitem", { name: "Close Others" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("menuitem", { name: "Close Exited" })).toBeNull();
  });

  it("renames with Enter, keeps the name on Escape and shows the daemon's title for a blank one", () => {
    show([session("a", { title: "zsh" })]);
    render(<TerminalDrawer bridge={bridge} />);
    const rename = (text: string, key: string) => {
      fireEvent.doubleClick(screen.getByText(/^(zsh|build)$/));
      const field = screen.getByLabelText("Rename terminal");
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
    };
    rename("build", "Enter");
    expect(screen.getByText("build")).toBeTruthy();
    rename("other", "Escape");
    expect(screen.getByText("build")).toBeTruthy();
    rename("   ", "Enter");
    expect(screen.getByText("zsh")).toBeTruthy();
  });

  it("puts the split session beside the primary and marks it", () => {
    show([session("a"), session("b")], { splitSessionByWs: { ws: "b" } });
    render(<TerminalDrawer bridge={bridge} />);
    expect(screen.getByTestId("view-primary").textContent).toBe("a");
    expect(screen.getByTestId("view-split").textContent).toBe("b");
    expect(screen.getByText("split")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Split Terminal" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("waits for a starting session, but offers a new one after a refusal; the window offers one at once", () => {
    show([]);
    const { rerender } = render(<TerminalDrawer bridge={bridge} />);
    expect(screen.getByText("Starting terminal session…")).toBeTruthy();
    act(() =>
      useTerminalStore.setState({
        startErrorByWs: { ws: "maximum of 24 terminal sessions reached; close an unused terminal first" },
      }),
    );
    expect(screen.getByText("No open terminal sessions in this workspace.")).toBeTruthy();
    act(() => useTerminalStore.setState({ startErrorByWs: {} }));
    rerender(<TerminalDrawer bridge={{ ...bridge, closeTerminalWindow: async () => {} }} detached />);
    expect(screen.getByText("No open terminal sessions in this workspace.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Dock Window" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Hide Terminal" })).toBeNull();
  });

  it("grows by the distance the bottom edge is dragged, up to the limit", () => {
    show([session("a")], { drawerHeight: 300 });
    render(<TerminalDrawer bridge={bridge} />);
    const edge = screen.getByRole("separator", { name: "Resize terminal drawer" });
    fireEvent.pointerDown(edge, { clientX: 10, clientY: 500, pointerId: 1 });
    fireEvent.pointerMove(edge, { clientX: 10, clientY: 400, pointerId: 1 });
    expect(useTerminalStore.getState().drawerHeight).toBe(400);
    fireEvent.pointerMove(edge, { clientX: 10, clientY: -1000, pointerId: 1 });
    expect(useTerminalStore.getState().drawerHeight).toBe(760);
    fireEvent.pointerUp(edge, { pointerId: 1 });
    fireEvent.pointerMove(edge, { clientX: 10, clientY: 500, pointerId: 1 });
    expect(useTerminalStore.getState().drawerHeight).toBe(760);
  });
});

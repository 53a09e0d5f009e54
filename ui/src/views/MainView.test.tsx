import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/apiError";
import { daemonClient } from "../api/daemonClient";
import type { Bridge, ConnectionConfig } from "../bridge/bridge";
import { ACTIVE_TARGET_KEY } from "../remote/remoteTargets";
import { initialAppData, useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { FakeWebSocket, hello } from "../test/fakeWebSocket";
import { MainView } from "./MainView";

function bridgeFor(
  kind: Bridge["kind"],
  connection: () => Promise<ConnectionConfig>,
  extra: Partial<Bridge> = {},
): Bridge {
  return {
    kind,
    titlebarLeftInsetPx: 0,
    titlebarRightInsetPx: 0,
    getConnectionConfig: vi.fn(connection),
    setAppearanceMode: async () => "dark",
    onSystemThemeChanged: () => () => {},
    setLiquidGlass: async () => {},
    onMenuCommand: () => () => {},
    ...extra,
  };
}

const local = (baseUrl = "http://127.0.0.1:7420"): ConnectionConfig => ({
  baseUrl,
  wsUrl: "ws://127.0.0.1:7420/api/v1/ws",
  token: "t",
});

function daemonWithNoWorkspaces() {
  vi.spyOn(daemonClient, "listWorkspaces").mockResolvedValue([]);
  vi.spyOn(daemonClient, "getHostInfo").mockRejectedValue(new Error("x"));
  vi.spyOn(daemonClient, "discoverWorkspaces").mockResolvedValue([]);
}

beforeEach(() => {
  useAppStore.setState(initialAppData());
  vi.stubGlobal("WebSocket", FakeWebSocket);
  FakeWebSocket.reset();
});

describe("MainView", () => {
  const welcomes: Array<[string, string, string]> = [
    ["http://localhost:7420", "Welcome to Lurvik v2", "Browse Host Projects & T3 Worktrees…"],
    ["http://100.70.1.2:7420", "Welcome to Lurvik v2", "Browse Host Projects & T3 Worktrees…"],
  ];
  it.each(welcomes)("welcomes a browser served from %s", async (baseUrl, heading, button) => {
    daemonWithNoWorkspaces();
    render(<MainView bridge={bridgeFor("web-remote", async () => local(baseUrl))} />);
    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
    expect(useAppStore.getState().isRemoteConnection).toBe(baseUrl.includes("100.70"));
  });

  it("shows the host's failure with a retry when there is no connection to be had", async () => {
    daemonWithNoWorkspaces();
    let attempts = 0;
    const bridge = bridgeFor("desktop-shell", async () => {
      attempts += 1;
      if (attempts === 1) throw "timed out waiting for lurvik-daemon health check";
      return local();
    });
    render(<MainView bridge={bridge} />);
    expect(await screen.findByText("timed out waiting for lurvik-daemon health check")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry Connection" })));
    expect(await screen.findByRole("heading", { name: "Welcome to Lurvik v2" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open Workspace Folder…" })).toBeTruthy();
    expect(daemonClient.baseUrl).toBe("http://127.0.0.1:7420");
  });

  it("gets past a start-up failure on its own once the daemon can run, as after a later loss", async () => {
    daemonWithNoWorkspaces();
    const portHeld =
      "Another program is using port 7420 on this computer, so Lurvik cannot start its daemon. Quit that " +
      "program (ss -ltnp 'sport = 7420' names it), then try again.";
    const answers = [portHeld, portHeld];
    const bridge = bridgeFor("desktop-shell", async () => {
      const refusal = answers.shift();
      if (refusal !== undefined) throw refusal;
      return local();
    });
    render(<MainView bridge={bridge} />);
    expect(await screen.findByText(portHeld)).toBeTruthy();
    // No click: the next checks come after 1 s and 2 s.
    expect(await screen.findByRole("heading", { name: "Welcome to Lurvik v2" }, { timeout: 8000 })).toBeTruthy();
    expect(bridge.getConnectionConfig).toHaveBeenCalledTimes(3);
    expect(vi.mocked(bridge.getConnectionConfig).mock.calls.every(([options]) => options?.retryNow !== true)).toBe(
      true,
    );
  }, 15000);

  it("says it is connecting, not welcome, while the desktop still makes sure of its daemon", async () => {
    daemonWithNoWorkspaces();
    let answer: (config: ConnectionConfig) => void = () => {};
    const bridge = bridgeFor("desktop-shell", () => new Promise<ConnectionConfig>((resolve) => (answer = resolve)));
    render(<MainView bridge={bridge} />);
    expect(await screen.findByText("Connecting to Lurvik daemon…")).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Welcome to Lurvik v2" })).toBeNull();
    // One state, said once: the pill does not say "disconnected" beside it.
    expect(screen.queryByTestId("ws-status")).toBeNull();
    await act(async () => answer(local()));
    expect(await screen.findByRole("heading", { name: "Welcome to Lurvik v2" })).toBeTruthy();
  });

  it("shows the workspace once the list is in, each part as its answer comes", async () => {
    const workspace = {
      id: "w1",
      name: "big",
      root_path: "/r/big",
      is_git_repo: true,
      current_branch: "main",
      unreviewed_files: 1,
      changed_files: 1,
      last_opened_ms: 0,
    };
    vi.spyOn(daemonClient, "listWorkspaces").mockResolvedValue([workspace]);
    vi.spyOn(daemonClient, "getHostInfo").mockRejectedValue(new Error("x"));
    vi.spyOn(daemonClient, "discoverWorkspaces").mockResolvedValue([]);
    const never = () => new Promise<never>(() => {});
    for (const method of ["getFileTree", "listFlatFiles", "getGitStatus", "getGitRefs", "getGitWorktrees"] as const)
      vi.spyOn(daemonClient, method).mockImplementation(never);
    vi.spyOn(daemonClient, "listReviewNotes").mockImplementation(never);
    let overview: (o: unknown) => void = () => {};
    vi.spyOn(daemonClient, "getReviewOverview").mockImplementation(
      () => new Promise((resolve) => (overview = resolve as (o: unknown) => void)),
    );
    vi.spyOn(daemonClient, "getGitDiff").mockImplementation(never);
    useAppStore.setState({ mode: "review" });
    render(<MainView bridge={bridgeFor("web-remote", async () => local())} />);
    // Not "clean" while the overview is on its way.
    expect(await screen.findByText("Reading the changes…")).toBeTruthy();
    const file = {
      path: "a.ts",
      status: "Modified",
      category: "Source",
      module_path: "src",
      additions: 1,
      deletions: 0,
      total_hunks: 1,
      reviewed_hunks: 0,
      review_state: "Unreviewed",
      staged: false,
      modified_ms: 0,
      hunk_hashes: ["h"],
    };
    await act(async () =>
      overview({
        baseline_ref: "HEAD",
        total_files: 1,
        reviewed_files: 0,
        total_hunks: 1,
        reviewed_hunks: 0,
        total_additions: 1,
        total_deletions: 0,
        modules: [],
        files: [file],
      }),
    );
    expect((await screen.findAllByText("a.ts")).length).toBeGreaterThan(0);
  });

  it("asks the desktop for its daemon again when the socket drops, and says why it cannot run", async () => {
    daemonWithNoWorkspaces();
    const answers: Array<string | null> = [
      null,
      "lurvik-daemon ended soon after it was started; Lurvik starts it again in 4 s.",
    ];
    const bridge = bridgeFor("desktop-shell", async () => {
      const refusal = answers.shift() ?? null;
      if (refusal !== null) throw refusal;
      return local();
    });
    render(<MainView bridge={bridge} />);
    await screen.findByRole("heading", { name: "Welcome to Lurvik v2" });
    act(() => {
      FakeWebSocket.latest().serverOpen();
      FakeWebSocket.latest().serverSend(hello(1));
    });
    const first = FakeWebSocket.latest();
    act(() => first.serverDrop());
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toBe(
      "Lurvik’s daemon stopped." + "lurvik-daemon ended soon after it was started; Lurvik starts it again in 4 s.",
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry" })));
    // The daemon runs again: the socket opens at once, not at its own next retry.
    expect(bridge.getConnectionConfig).toHaveBeenCalledTimes(3);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(FakeWebSocket.latest()).not.toBe(first);
    act(() => {
      FakeWebSocket.latest().serverOpen();
      FakeWebSocket.latest().serverSend(hello(1));
    });
    expect(useAppStore.getState().wsStatus).toBe("connected");
  });

  it("forgets a saved remote target whose tunnel fails and uses this machine", async () => {
    daemonWithNoWorkspaces();
    localStorage.setItem(
      ACTIVE_TARGET_KEY,
      JSON.stringify({ baseUrl: "http://100.64.0.5:7420", token: "r", label: "Studio" }),
    );
    const bridge = bridgeFor("desktop-shell", async () => local(), {
      openRemoteTunnel: async () => Promise.reject("Failed binding"),
    });
    render(<MainView bridge={bridge} />);
    expect(await screen.findByRole("heading", { name: "Welcome to Lurvik v2" })).toBeTruthy();
    expect(localStorage.getItem(ACTIVE_TARGET_KEY)).toBeNull();
    expect(useAppStore.getState().isRemoteConnection).toBe(false);
    expect(daemonClient.token).toBe("t");
  });

  it("asks for pairing with the daemon's words and connects with the entered token", async () => {
    const list = vi
      .spyOn(daemonClient, "listWorkspaces")
      .mockRejectedValueOnce(new ApiError(401, "unauthorized", "invalid authentication token"));
    vi.spyOn(daemonClient, "getHostInfo").mockRejectedValue(new Error("x"));
    vi.spyOn(daemonClient, "discoverWorkspaces").mockResolvedValue([]);
    render(<MainView bridge={bridgeFor("web-remote", async () => local("http://localhost:7420"))} />);
    expect(await screen.findByText("invalid authentication token")).toBeTruthy();
    const field = screen.getByLabelText("Pairing token");
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(connect.disabled).toBe(true);

    list.mockResolvedValue([]);
    fireEvent.change(field, { target: { value: " good " } });
    await act(async () => fireEvent.submit(field.closest("form")!));
    expect(await screen.findByRole("heading", { name: "Welcome to Lurvik v2" })).toBeTruthy();
    expect(daemonClient.token).toBe("good");
    expect(daemonClient.baseUrl).toBe("http://localhost:7420");
    // Kept for reloads of this tab, not on disk.
    expect(sessionStorage.getItem("lurvik.daemon.token")).toBe("good");
    expect(localStorage.getItem("lurvik.daemon.token")).toBeNull();
  });
});

describe("active context report", () => {
  it("sends one report 150 ms after the last of a burst of changes, only while connected", async () => {
    daemonWithNoWorkspaces();
    const report = vi.spyOn(daemonClient, "reportActiveContext").mockImplementation(() => {});
    render(<MainView bridge={bridgeFor("web-remote", async () => local())} />);
    await screen.findByRole("heading", { name: "Welcome to Lurvik v2" });
    vi.useFakeTimers();
    try {
      act(() => useAppStore.setState({ activeWorkspaceId: "w", wsStatus: "reconnecting" }));
      act(() => useEditorStore.setState({ activePrimaryByWs: { w: "a.ts" } }));
      const at = (line: number) => ({ workspaceId: "w", path: "a.ts", line, column: 1 });
      act(() => useEditorStore.setState({ cursorInfo: at(1) }));
      act(() => vi.advanceTimersByTime(500));
      expect(report).not.toHaveBeenCalled();

      act(() => useAppStore.setState({ wsStatus: "connected" }));
      for (let line = 2; line <= 6; line++) {
        act(() => vi.advanceTimersByTime(20));
        act(() => useEditorStore.setState({ cursorInfo: at(line) }));
      }
      act(() => vi.advanceTimersByTime(149));
      expect(report).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(report).toHaveBeenCalledTimes(1);
      expect(report.mock.calls[0][0]).toMatchObject({ workspace_id: "w", mode: "code", cursor_line: 6 });

      act(() => useAppStore.setState({ mode: "git", reviewSelectedPath: "a.ts" }));
      act(() => vi.advanceTimersByTime(150));
      expect(report.mock.calls[1][0]).toMatchObject({ mode: "git", active_file: null });
    } finally {
      vi.useRealTimers();
    }
  });
});

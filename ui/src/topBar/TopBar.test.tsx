import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EventSocketStatus } from "../api/eventStream";
import { daemonClient } from "../api/daemonClient";
import type { WorkspaceInfo } from "../api/wire";
import type { Bridge } from "../bridge/bridge";
import { initialAppData, useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { TopBar } from "./TopBar";

const bridgeOf = (kind: Bridge["kind"]) =>
  ({
    kind,
    titlebarLeftInsetPx: 0,
    setAppearanceMode: async (m: string) => (m === "light" ? "light" : "dark"),
    setLiquidGlass: async () => {},
  }) as unknown as Bridge;

const ws = (id: string, name: string): WorkspaceInfo => ({
  id,
  name,
  root_path: `/src/${name}`,
  is_git_repo: true,
  current_branch: "main",
  unreviewed_files: 0,
  changed_files: 0,
  last_opened_ms: 0,
});

beforeEach(() => useAppStore.setState(initialAppData()));

describe("TopBar", () => {
  it("without a workspace offers to open one and has no terminal switch", () => {
    render(<TopBar bridge={bridgeOf("desktop-shell")} />);
    fireEvent.click(screen.getByTitle("Switch Workspace (Ctrl+Alt+P)"));
    expect(screen.getByText("Open Project…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Toggle Terminal" })).toBeNull();
    expect(screen.getByText("No matching workspaces")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open Workspace Folder…" })).toBeTruthy();
  });

  const statuses: Array<[Bridge["kind"], EventSocketStatus, boolean, boolean]> = [
    ["desktop-shell", "connected", false, false],
    ["desktop-shell", "reconnecting", false, true],
    ["web-remote", "connected", false, true],
    ["web-remote", "disconnected", true, false],
  ];
  it.each(statuses)(
    "with the %s bridge, status %s and remote %s the status pill shows: %s",
    (kind, status, remote, shown) => {
      useAppStore.setState({ wsStatus: status, isRemoteConnection: remote });
      render(<TopBar bridge={bridgeOf(kind)} />);
      expect(screen.queryByTitle(`Daemon WebSocket: ${status}`) !== null).toBe(shown);
    },
  );

  it("says plainly that a token is needed, whatever the socket last did", () => {
    useAppStore.setState({ wsStatus: "reconnecting", authRequired: true });
    render(<TopBar bridge={bridgeOf("web-remote")} />);
    expect(screen.getByTestId("ws-status").textContent).toBe("not paired");
  });

  it("shows the desktop's refusal of the folder chosen in its folder chooser", async () => {
    const refusal = "the path /home/u/bad\uFFFD is not valid UTF-8, which the page cannot use";
    const openWorkspaceByPath = vi.fn(async () => {});
    useAppStore.setState({ openWorkspaceByPath });
    const bridge = { ...bridgeOf("desktop-shell"), pickWorkspaceDirectory: () => Promise.reject(refusal) };
    render(<TopBar bridge={bridge} />);
    fireEvent.click(screen.getByTitle("Switch Workspace (Ctrl+Alt+P)"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open Workspace Folder…" })));
    expect(useAppStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["error", `Unable to open workspace: ${refusal}`],
    ]);
    expect(openWorkspaceByPath).not.toHaveBeenCalled();
  });

  it("cycles the appearance from dark to system", async () => {
    act(() => useSettingsStore.setState({ mode: "dark" }));
    render(<TopBar bridge={bridgeOf("desktop-shell")} />);
    const button = screen.getByRole("button", { name: "Appearance: Dark (click for System)" });
    await act(async () => fireEvent.click(button));
    expect(useSettingsStore.getState().mode).toBe("system");
  });

  it("removes a workspace only after the user confirms, keeping the drop-down open", async () => {
    useAppStore.setState({
      workspaces: [ws("a", "alpha"), ws("b", "beta")],
      activeWorkspaceId: "a",
      workspaceSwitcherOpen: true,
    });
    const remove = vi.fn().mockResolvedValue(undefined);
    useAppStore.setState({ removeWorkspace: remove });
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<TopBar bridge={bridgeOf("desktop-shell")} />);
    fireEvent.click(screen.getByRole("button", { name: "Remove alpha from Lurvik" }));
    expect(remove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Remove alpha from Lurvik" }));
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(remove).toHaveBeenCalledWith("a");
    expect(useAppStore.getState()).toMatchObject({ workspaceSwitcherOpen: true, activeWorkspaceId: "a" });
  });

  it("selects a workspace row and closes on a press outside", () => {
    vi.spyOn(daemonClient, "setWorkspaceSubscription").mockImplementation(() => {});
    const select = vi.fn().mockResolvedValue(undefined);
    useAppStore.setState({
      workspaces: [ws("a", "alpha"), ws("b", "beta")],
      activeWorkspaceId: "a",
      workspaceSwitcherOpen: true,
      selectWorkspace: select,
    });
    render(<TopBar bridge={bridgeOf("desktop-shell")} />);
    fireEvent.change(screen.getByLabelText("Filter workspaces"), { target: { value: "BET" } });
    const rows = screen.getAllByTestId("switcher-workspace");
    expect(rows.map((r) => r.dataset.workspaceId)).toEqual(["b"]);
    fireEvent.click(rows[0]);
    expect(select).toHaveBeenCalledWith("b");
    expect(useAppStore.getState().workspaceSwitcherOpen).toBe(false);

    act(() => useAppStore.getState().setWorkspaceSwitcherOpen(true));
    expect((screen.getByLabelText("Filter workspaces") as HTMLInputElement).value).toBe("BET");
    fireEvent.mouseDown(document.body);
    expect(useAppStore.getState().workspaceSwitcherOpen).toBe(false);
  });
});

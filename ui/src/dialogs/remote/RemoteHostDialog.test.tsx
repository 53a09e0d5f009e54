import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalHostStatusPayload } from "../../bridge/bridge";
import { ACTIVE_TARGET_KEY, SAVED_HOSTS_KEY } from "../../remote/remoteTargets";
import { initialAppData, useAppStore, type AppState } from "../../stores/appStore";
import { fakeBridge } from "../../bridge/fakeBridge";
import { installFakeFetch } from "../../test/fakeFetch";
import { RemoteHostDialog } from "./RemoteHostDialog";

const status = (networkMode: string): LocalHostStatusPayload => ({
  hostname: "studio",
  port: 7420,
  networkMode,
  token: "t",
  tailscaleIp: "100.64.0.1",
  tailscaleDns: null,
  lanIp: null,
});

const settle = () => act(async () => {});
const toasts = () => useAppStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const saveHosts = (hosts: object[]) => localStorage.setItem(SAVED_HOSTS_KEY, JSON.stringify(hosts));

type SwitchConnection = AppState["switchDaemonConnection"];
let switchDaemonConnection: ReturnType<typeof vi.fn<SwitchConnection>>;
beforeEach(() => {
  switchDaemonConnection = vi.fn<SwitchConnection>(async () => true);
  useAppStore.setState({ ...initialAppData(), remoteHostModalOpen: true, switchDaemonConnection });
});

describe("RemoteHostDialog", () => {
  it("in a plain browser lists only saved machines, offline, and connects without a tunnel", async () => {
    saveHosts([{ id: "a", label: "Attic", baseUrl: "http://10.1.1.1:7420", token: "tk", lastConnectedMs: 1 }]);
    const { requests } = installFakeFetch([
      [/GET \/api\/v1\/health/, () => new Response(JSON.stringify({ status: "ok" }), { status: 200 })],
      [/GET \/api\/v1\/host\/info/, () => new Response(JSON.stringify({ hostname: "attic" }), { status: 200 })],
    ]);
    useAppStore.setState({ connectedBaseUrl: window.location.origin });
    render(<RemoteHostDialog bridge={fakeBridge("web-remote")} />);
    await settle();
    // The daemon that serves the page, which the page is connected to.
    expect(within(screen.getByTestId("this-machine-row")).getByText("Active")).toBeTruthy();
    expect(screen.queryByLabelText("Rescan Tailscale Computers")).toBeNull();
    expect(screen.queryByText("Share this computer on Tailscale")).toBeNull();
    const row = screen.getByTestId("remote-machine-row");
    expect(row.textContent).toContain("http://10.1.1.1:7420");
    expect(row.querySelector(".remote-dot.online")).toBeNull();

    fireEvent.click(within(row).getByText("Connect"));
    await settle();
    expect(requests.map((r) => [r.url, r.headers.get("Authorization")])).toEqual([
      ["http://10.1.1.1:7420/api/v1/health", null],
      ["http://10.1.1.1:7420/api/v1/host/info", "Bearer tk"],
    ]);
    expect(switchDaemonConnection).toHaveBeenCalledWith(
      {
        baseUrl: "http://10.1.1.1:7420",
        wsUrl: "ws://10.1.1.1:7420/api/v1/ws?token=tk",
        token: "tk",
        displayBaseUrl: "http://10.1.1.1:7420",
      },
      { isRemote: true, hostLabel: "Attic" },
    );
    expect(toasts()).toEqual(["info: Connected to Attic"]);
    expect(useAppStore.getState().remoteHostModalOpen).toBe(false);
  });

  it("in a browser connected elsewhere leads back to the daemon that serves the page, with the page's token", async () => {
    useAppStore.setState({ isRemoteConnection: true, connectedBaseUrl: "http://10.1.1.1:7420" });
    const bridge = fakeBridge("web-remote");
    render(<RemoteHostDialog bridge={bridge} />);
    fireEvent.click(within(screen.getByTestId("this-machine-row")).getByText("Switch"));
    await settle();
    expect(switchDaemonConnection).toHaveBeenCalledWith(await bridge.getConnectionConfig(), { isRemote: false });
    expect(useAppStore.getState().remoteHostModalOpen).toBe(false);
  });

  it("stays connected, dialog open and target kept, when the user keeps the unsaved text", async () => {
    switchDaemonConnection.mockResolvedValue(false);
    const target = JSON.stringify({ baseUrl: "http://10.1.1.1:7420", token: "" });
    useAppStore.setState({ isRemoteConnection: true, connectedBaseUrl: "http://10.1.1.1:7420" });
    localStorage.setItem(ACTIVE_TARGET_KEY, target);
    render(<RemoteHostDialog bridge={fakeBridge("desktop-shell")} />);
    fireEvent.click(within(screen.getByTestId("this-machine-row")).getByText("Switch"));
    await settle();
    expect(switchDaemonConnection).toHaveBeenCalled();
    expect(localStorage.getItem(ACTIVE_TARGET_KEY)).toBe(target);
    expect(useAppStore.getState().remoteHostModalOpen).toBe(true);
    expect(screen.queryByText("Failed switching to this computer.")).toBeNull();
  });

  it("shows a fixed text when the desktop refuses the tunnel, and changes nothing", async () => {
    saveHosts([{ id: "a", label: "Attic", baseUrl: "http://10.1.1.1:7420", token: "", lastConnectedMs: 1 }]);
    const openRemoteTunnel = vi.fn(() => Promise.reject("Failed binding local tunnel socket: in use"));
    render(<RemoteHostDialog bridge={fakeBridge("desktop-shell", { openRemoteTunnel })} />);
    fireEvent.click(within(screen.getByTestId("remote-machine-row")).getByText("Connect"));
    await screen.findByText("Unable to connect to the remote computer.");
    expect(switchDaemonConnection).not.toHaveBeenCalled();
    expect(localStorage.getItem(ACTIVE_TARGET_KEY)).toBeNull();
  });

  it("forgets the remote target when switching back fails, and says why under this machine's row", async () => {
    useAppStore.setState({ isRemoteConnection: true, connectedBaseUrl: "http://10.1.1.1:7420" });
    localStorage.setItem(ACTIVE_TARGET_KEY, JSON.stringify({ baseUrl: "http://10.1.1.1:7420", token: "" }));
    const getConnectionConfig = vi.fn(() => Promise.reject("timed out waiting for lurvik-daemon health check"));
    render(<RemoteHostDialog bridge={fakeBridge("desktop-shell", { getConnectionConfig })} />);
    fireEvent.click(within(screen.getByTestId("this-machine-row")).getByText("Switch"));
    await screen.findByText("Failed switching to this computer.");
    expect(localStorage.getItem(ACTIVE_TARGET_KEY)).toBeNull();
    expect(useAppStore.getState().remoteHostModalOpen).toBe(true);
  });

  it.each([
    ["lan", "local", "info: Tailscale sharing turned off"],
    ["tailscale", "local", "info: Tailscale sharing turned off"],
    ["local", "tailscale", "info: This computer is now reachable over Tailscale"],
  ])("the sharing switch in %s mode asks for %s", async (mode, requested, toast) => {
    const setLocalHostNetworkMode = vi.fn(async (next: string) => status(next));
    render(
      <RemoteHostDialog
        bridge={fakeBridge("desktop-shell", { getLocalHostStatus: async () => status(mode), setLocalHostNetworkMode })}
      />,
    );
    await settle();
    const sharing = screen.getByRole("switch", { name: "Share this computer on Tailscale" });
    expect(sharing.getAttribute("aria-checked")).toBe(String(mode !== "local"));
    expect(screen.queryByText("Copy Browser Link") !== null).toBe(mode !== "local");
    fireEvent.click(sharing);
    await settle();
    expect(setLocalHostNetworkMode.mock.calls).toEqual([[requested]]);
    expect(toasts()).toEqual([toast]);
    expect(sharing.getAttribute("aria-checked")).toBe(String(requested !== "local"));
  });

  it("drops this machine's status when it arrives after the dialog closed", async () => {
    let answer!: (s: LocalHostStatusPayload) => void;
    const getLocalHostStatus = () => new Promise<LocalHostStatusPayload>((resolve) => (answer = resolve));
    render(<RemoteHostDialog bridge={fakeBridge("desktop-shell", { getLocalHostStatus })} />);
    act(() => useAppStore.getState().setRemoteHostModalOpen(false));
    await act(async () => answer(status("tailscale")));
    act(() => useAppStore.getState().setRemoteHostModalOpen(true));
    expect(screen.getByText("This computer (Local)")).toBeTruthy();
    await act(async () => answer(status("tailscale")));
    expect(screen.getByText("This computer (studio)")).toBeTruthy();
  });
});

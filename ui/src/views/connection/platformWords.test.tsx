import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { colorSchemes } from "../../appearance/colorSchemes";
import type { LocalHostStatusPayload } from "../../bridge/bridge";
import { RemoteHostDialog } from "../../dialogs/remote/RemoteHostDialog";
import { initialAppData, useAppStore } from "../../stores/appStore";
import { fakeBridge } from "../../bridge/fakeBridge";
import { ErrorPanel } from "./ErrorPanel";
import { PairingCard } from "./PairingCard";

// The words naming the machines follow the platform the page runs on: a Mac is "this Mac",
// anything else "this computer" with its host's name.

const localStatus: LocalHostStatusPayload = {
  hostname: "vm",
  port: 7420,
  networkMode: "local",
  token: "t",
  tailscaleIp: null,
  tailscaleDns: null,
  lanIp: null,
};

const desktop = fakeBridge("desktop-shell", {
  getLocalHostStatus: async () => localStatus,
  setLocalHostNetworkMode: async () => localStatus,
  discoverTailscalePeers: async () => [],
});

const MAC_WORDS = /\bMacs?\b|macOS/;

const platforms = [
  {
    platform: "MacIntel",
    dialog: "Remote Mac",
    texts: [
      "Switch between this Mac and your Tailscale Macs.",
      "This Mac (vm)",
      "No other Macs found on Tailscale yet.",
      "Share this Mac on Tailscale",
      "Open Tailscale to make this Mac reachable",
    ],
    rescan: "Rescan Tailscale Macs",
    switchBack: "Switch to This Mac",
    schemeSubtitle: "Warm macOS Liquid Glass default",
  },
  {
    platform: "Linux x86_64",
    dialog: "Remote Hosts",
    texts: [
      "Switch between this computer and your other computers on Tailscale.",
      "This computer (vm)",
      "No other computers found on Tailscale yet.",
      "Share this computer on Tailscale",
      "Start Tailscale to make this computer reachable",
    ],
    rescan: "Rescan Tailscale Computers",
    switchBack: "Switch to This Computer",
    schemeSubtitle: "Warm translucent glass default",
  },
];

beforeEach(() => {
  useAppStore.setState({ ...initialAppData(), remoteHostModalOpen: true, isRemoteConnection: false });
});

describe.each(platforms)("on $platform", (words) => {
  beforeEach(() => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(words.platform);
  });
  const macWordsAllowed = words.platform.startsWith("Mac");

  it("the remote host dialog names this machine and the others", async () => {
    render(<RemoteHostDialog bridge={desktop} />);
    const dialog = screen.getByRole("dialog", { name: words.dialog });
    for (const text of words.texts) await screen.findByText(text);
    expect(screen.getByRole("button", { name: words.rescan })).toBeTruthy();
    expect(screen.getByRole("switch", { name: words.texts[3] })).toBeTruthy();
    if (!macWordsAllowed) expect(dialog.textContent).not.toMatch(MAC_WORDS);
  });

  it("the connection panels offer to switch back to this machine", async () => {
    act(() => useAppStore.setState({ remoteHostModalOpen: false, isRemoteConnection: true }));
    for (const panel of [
      <ErrorPanel key="error" bridge={desktop} message="Unable to reach the daemon" onRetry={() => {}} />,
      <PairingCard key="pairing" bridge={desktop} />,
    ]) {
      const { container, unmount } = render(panel);
      expect(screen.getByRole("button", { name: words.switchBack })).toBeTruthy();
      if (!macWordsAllowed) expect(container.textContent).not.toMatch(MAC_WORDS);
      unmount();
    }
  });

  it("the default colour scheme names the platform's glass", () => {
    expect(colorSchemes.find((s) => s.id === "tahoe")?.subtitle).toBe(words.schemeSubtitle);
  });
});

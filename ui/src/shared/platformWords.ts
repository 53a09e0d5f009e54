// The words that name the user's machines, as the platform the page runs on names them: a
// Mac is "this Mac" among "Macs", anything else "this computer". Every such text of the
// page comes from here.
import { currentKeyPlatform, type KeyPlatform } from "./keyBindings";

export interface PlatformWords {
  remoteHostsTitle: string;
  remoteHostsSubtitle: string;
  rescanPeers: string;
  noPeersFound: string;
  /** The row of the machine the page runs on, with its name. */
  thisMachineRow(name: string): string;
  switchToThisMachine: string;
  switchedToThisMachine: string;
  switchToThisMachineFailed: string;
  connectToRemoteFailed: string;
  shareThisMachine: string;
  shareThisMachineHint: string;
  thisMachineShared: string;
  /** Ends "Non-Tailscale IPs are rejected before authentication, and only …". */
  sameAccountPeers: string;
  /** The daemon's host when its name is not known yet. */
  unnamedHost: string;
  /** Ends "Connection blocked by host Tailscale/Local ACL — …". */
  enableSharingOnPeer: string;
  defaultSchemeSubtitle: string;
  noInAppInstall: string;
  /** Release notes of an update whose feed gives none. */
  defaultUpdateNotes: string;
}

const MAC: PlatformWords = {
  remoteHostsTitle: "Remote Mac",
  remoteHostsSubtitle: "Switch between this Mac and your Tailscale Macs.",
  rescanPeers: "Rescan Tailscale Macs",
  noPeersFound: "No other Macs found on Tailscale yet.",
  thisMachineRow: (name) => `This Mac (${name})`,
  switchToThisMachine: "Switch to This Mac",
  switchedToThisMachine: "Switched to this Mac",
  switchToThisMachineFailed: "Failed switching to this Mac.",
  connectToRemoteFailed: "Unable to connect to remote Mac.",
  shareThisMachine: "Share this Mac on Tailscale",
  shareThisMachineHint: "Open Tailscale to make this Mac reachable",
  thisMachineShared: "This Mac is now reachable over Tailscale",
  sameAccountPeers: "Macs on your own Tailscale account can pair in one click.",
  unnamedHost: "Host Mac",
  enableSharingOnPeer: "enable Tailscale sharing on that Mac.",
  defaultSchemeSubtitle: "Warm macOS Liquid Glass default",
  noInAppInstall: "In-app update installation is only available in the macOS desktop app.",
  defaultUpdateNotes: "A new signed and Apple-notarized build of Lurvik is ready to install.",
};

const OTHER: PlatformWords = {
  remoteHostsTitle: "Remote Hosts",
  remoteHostsSubtitle: "Switch between this computer and your other computers on Tailscale.",
  rescanPeers: "Rescan Tailscale Computers",
  noPeersFound: "No other computers found on Tailscale yet.",
  thisMachineRow: (name) => `This computer (${name})`,
  switchToThisMachine: "Switch to This Computer",
  switchedToThisMachine: "Switched to this computer",
  switchToThisMachineFailed: "Failed switching to this computer.",
  connectToRemoteFailed: "Unable to connect to the remote computer.",
  shareThisMachine: "Share this computer on Tailscale",
  shareThisMachineHint: "Start Tailscale to make this computer reachable",
  thisMachineShared: "This computer is now reachable over Tailscale",
  sameAccountPeers: "computers on your own Tailscale account can pair in one click.",
  unnamedHost: "Host",
  enableSharingOnPeer: "enable Tailscale sharing on that computer.",
  defaultSchemeSubtitle: "Warm translucent glass default",
  noInAppInstall: "In-app update installation is only available in the desktop app.",
  defaultUpdateNotes: "A new signed build of Lurvik is ready to install.",
};

export function platformWords(platform: KeyPlatform = currentKeyPlatform()): PlatformWords {
  return platform === "mac" ? MAC : OTHER;
}

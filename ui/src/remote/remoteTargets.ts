import { eventSocketUrl } from "../api/socketUrls";
import type { Bridge, ConnectionConfig } from "../bridge/bridge";
import { readStored, removeStored, writeStored } from "../shared/browserStorage";
import { stripOneSlash } from "../shared/stripOneSlash";

// Remembered remote machines and the remembered active remote target, plus the rules that
// turn typed text into a daemon connection and route plain-HTTP remotes through a tunnel.

export const SAVED_HOSTS_KEY = "lurvik.remote.hosts";
export const ACTIVE_TARGET_KEY = "lurvik.remote.activeTarget";
export const DEFAULT_DAEMON_PORT = "7420";

export interface SavedRemoteHost {
  id: string;
  label: string;
  baseUrl: string;
  token: string;
  lastConnectedMs: number;
}

export interface ActiveRemoteTarget {
  baseUrl: string;
  token: string;
  label?: string;
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "::1", "[::1]"]);

export function isLoopbackUrl(text: string): boolean {
  try {
    return LOOPBACK_HOSTS.has(new URL(text).hostname.toLowerCase());
  } catch {
    return false;
  }
}

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;

export function normalizeRemoteTarget(text: string, token?: string): ConnectionConfig | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const withScheme = SCHEME_PREFIX.test(trimmed) ? trimmed : `http://${trimmed.replace(/^\/+/, "")}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  if (url.hostname === "" || (url.protocol !== "http:" && url.protocol !== "https:")) return null;
  if (url.protocol === "http:" && url.port === "") url.port = DEFAULT_DAEMON_PORT;
  const fromFragment = new URLSearchParams(url.hash.replace(/^#/, "")).get("token");
  const fromUrl = (url.searchParams.get("token") ?? fromFragment ?? "").trim();
  const chosenToken = fromUrl !== "" ? fromUrl : (token ?? "").trim();
  const baseUrl = url.origin;
  return { baseUrl, wsUrl: eventSocketUrl(baseUrl, chosenToken), token: chosenToken };
}

export async function prepareRemoteConnection(bridge: Bridge, connection: ConnectionConfig): Promise<ConnectionConfig> {
  const display = stripOneSlash(connection.displayBaseUrl ?? connection.baseUrl);
  if (bridge.openRemoteTunnel && !isLoopbackUrl(display) && display.startsWith("http://")) {
    const tunnel = stripOneSlash(await bridge.openRemoteTunnel(display));
    return {
      baseUrl: tunnel,
      wsUrl: eventSocketUrl(tunnel, connection.token),
      token: connection.token,
      displayBaseUrl: display,
    };
  }
  return { ...connection, baseUrl: stripOneSlash(connection.baseUrl), displayBaseUrl: display };
}

function isSavedHost(entry: unknown): entry is SavedRemoteHost {
  if (!entry || typeof entry !== "object" || Array.isArray(entry)) return false;
  const e = entry as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.label === "string" &&
    typeof e.baseUrl === "string" &&
    typeof e.token === "string"
  );
}

export function loadSavedHosts(): SavedRemoteHost[] {
  const text = readStored(SAVED_HOSTS_KEY);
  if (text == null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isSavedHost) : [];
  } catch {
    return [];
  }
}

function writeSavedHosts(hosts: SavedRemoteHost[]): void {
  // Where storage refuses, the list lasts for this call's result only.
  writeStored(SAVED_HOSTS_KEY, JSON.stringify(hosts));
}

export function saveRemoteHost(
  host: { label: string; baseUrl: string; token: string },
  id?: string,
): SavedRemoteHost[] {
  const baseUrl = stripOneSlash(host.baseUrl);
  const kept = loadSavedHosts().filter(
    (entry) => stripOneSlash(entry.baseUrl) !== baseUrl && (id === undefined || entry.id !== id),
  );
  const label = host.label.trim();
  const entry: SavedRemoteHost = {
    id: id ?? baseUrl,
    label: label !== "" ? label : baseUrl,
    baseUrl,
    token: host.token,
    lastConnectedMs: Date.now(),
  };
  const hosts = [entry, ...kept];
  writeSavedHosts(hosts);
  return hosts;
}

export function removeSavedHost(value: string): SavedRemoteHost[] {
  const target = stripOneSlash(value);
  const hosts = loadSavedHosts().filter((entry) => entry.id !== value && stripOneSlash(entry.baseUrl) !== target);
  writeSavedHosts(hosts);
  return hosts;
}

export function loadActiveRemoteTarget(): ActiveRemoteTarget | null {
  const text = readStored(ACTIVE_TARGET_KEY);
  if (text == null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const value = parsed as Record<string, unknown>;
  if (typeof value.baseUrl !== "string" || value.baseUrl === "") return null;
  const target: ActiveRemoteTarget = {
    baseUrl: stripOneSlash(value.baseUrl),
    token: typeof value.token === "string" ? value.token : "",
  };
  if (typeof value.label === "string") target.label = value.label;
  return target;
}

export function storeActiveRemoteTarget(target: ActiveRemoteTarget | null): void {
  // Where storage refuses, nothing is remembered.
  if (target) {
    writeStored(
      ACTIVE_TARGET_KEY,
      JSON.stringify({ baseUrl: stripOneSlash(target.baseUrl), token: target.token, label: target.label }),
    );
  } else {
    removeStored(ACTIVE_TARGET_KEY);
  }
}

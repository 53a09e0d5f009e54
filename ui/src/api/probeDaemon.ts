import { ApiError, readErrorBody } from "./apiError";
import type { HealthResp, HostInfoResp } from "./wire";
import { stripOneSlash } from "../shared/stripOneSlash";
import { platformWords } from "../shared/platformWords";

export const PROBE_TIMEOUT_MS = 5000;

export interface ProbeTarget {
  baseUrl: string;
  displayBaseUrl?: string;
  token: string;
}

export interface ProbeResult {
  health: HealthResp;
  hostInfo: HostInfoResp;
}

/** Checks a daemon before the page switches to it: health without a token, host info with it. */
export async function probeDaemonConnection(target: ProbeTarget): Promise<ProbeResult> {
  const base = stripOneSlash(target.baseUrl);
  const shown = stripOneSlash(target.displayBaseUrl ?? target.baseUrl);
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
  try {
    const healthReply = await fetch(`${base}/api/v1/health`, { signal: abort.signal });
    if (healthReply.status < 200 || healthReply.status > 299) {
      const body = await readErrorBody(healthReply);
      if (healthReply.status === 403) {
        throw new ApiError(
          403,
          body.code ?? "forbidden",
          body.error ?? `Connection blocked by host Tailscale/Local ACL — ${platformWords().enableSharingOnPeer}`,
        );
      }
      throw new ApiError(
        healthReply.status,
        body.code ?? "http_error",
        body.error ?? `Daemon health check failed (HTTP ${healthReply.status})`,
      );
    }
    const health = (await healthReply.json()) as HealthResp;

    const headers = new Headers();
    if (target.token !== "") headers.set("Authorization", `Bearer ${target.token}`);
    const infoReply = await fetch(`${base}/api/v1/host/info`, { headers, signal: abort.signal });
    if (infoReply.status < 200 || infoReply.status > 299) {
      const unauthorized = infoReply.status === 401;
      const body = await readErrorBody(infoReply);
      throw new ApiError(
        infoReply.status,
        body.code ?? (unauthorized ? "unauthorized" : "http_error"),
        body.error ??
          (unauthorized ? "Invalid or missing pairing token" : `Host info failed (HTTP ${infoReply.status})`),
      );
    }
    const hostInfo = (await infoReply.json()) as HostInfoResp;
    return { health, hostInfo };
  } catch (failure) {
    if (abort.signal.aborted && !(failure instanceof ApiError)) throw new Error(`Timed out connecting to ${shown}`);
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

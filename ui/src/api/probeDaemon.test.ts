import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, jsonResponse } from "../test/fakeFetch";
import { ApiError } from "./apiError";
import { probeDaemonConnection } from "./probeDaemon";

const HEALTH = { status: "ok", version: "0.5.1", pid: 1, hostname: "studio", network_mode: "tailscale" };
const INFO = {
  hostname: "studio",
  os: "linux",
  arch: "x86_64",
  home_dir: "/h",
  network_mode: "tailscale",
  bind: "0.0.0.0",
  port: 7420,
  tailscale_ip: null,
  tailscale_dns: null,
  lan_ip: null,
};

afterEach(() => vi.useRealTimers());

describe("probeDaemonConnection", () => {
  it("reads health without a token and host info with it", async () => {
    const { requests } = installFakeFetch([
      [/health$/, () => jsonResponse(HEALTH)],
      [/host\/info$/, () => jsonResponse(INFO)],
    ]);
    expect(await probeDaemonConnection({ baseUrl: "http://100.64.0.2:7420/", token: "t" })).toEqual({
      health: HEALTH,
      hostInfo: INFO,
    });
    expect(requests.map((r) => [r.url, r.headers.get("Authorization")])).toEqual([
      ["http://100.64.0.2:7420/api/v1/health", null],
      ["http://100.64.0.2:7420/api/v1/host/info", "Bearer t"],
    ]);
  });

  const refusals: Array<[string, () => Response, () => Response, number, string, string]> = [
    [
      "a mode that refuses the caller",
      () => jsonResponse({ error: "remote connections disabled", code: "forbidden" }, 403),
      () => jsonResponse(INFO),
      403,
      "forbidden",
      "remote connections disabled",
    ],
    [
      "a bare 403",
      () => new Response("no", { status: 403 }),
      () => jsonResponse(INFO),
      403,
      "forbidden",
      "Connection blocked by host Tailscale/Local ACL — enable Tailscale sharing on that computer.",
    ],
    [
      "a failing health check",
      () => new Response("", { status: 502 }),
      () => jsonResponse(INFO),
      502,
      "http_error",
      "Daemon health check failed (HTTP 502)",
    ],
    [
      "a wrong token",
      () => jsonResponse(HEALTH),
      () => jsonResponse({ error: "invalid authentication token", code: "unauthorized" }, 401),
      401,
      "unauthorized",
      "invalid authentication token",
    ],
    [
      "a 401 without a body",
      () => jsonResponse(HEALTH),
      () => new Response("", { status: 401 }),
      401,
      "unauthorized",
      "Invalid or missing pairing token",
    ],
    [
      "a failing host info",
      () => jsonResponse(HEALTH),
      () => new Response("", { status: 500 }),
      500,
      "http_error",
      "Host info failed (HTTP 500)",
    ],
  ];
  it.each(refusals)("reports %s", async (_name, health, info, status, code, message) => {
    installFakeFetch([
      [/health$/, health],
      [/host\/info$/, info],
    ]);
    const failure = await probeDaemonConnection({ baseUrl: "http://h:7420", token: "t" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, code, message });
  });

  it("gives up after 5 s naming the display URL", async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) =>
            init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
          ),
      ),
    );
    const probe = probeDaemonConnection({
      baseUrl: "http://127.0.0.1:5000",
      displayBaseUrl: "http://100.64.0.9:7420/",
      token: "",
    });
    const outcome = expect(probe).rejects.toThrow("Timed out connecting to http://100.64.0.9:7420");
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });
});

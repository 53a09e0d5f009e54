import { describe, expect, it, vi } from "vitest";
import type { Bridge } from "../bridge/bridge";
import {
  ACTIVE_TARGET_KEY,
  isLoopbackUrl,
  loadActiveRemoteTarget,
  loadSavedHosts,
  normalizeRemoteTarget,
  prepareRemoteConnection,
  removeSavedHost,
  saveRemoteHost,
  SAVED_HOSTS_KEY,
  storeActiveRemoteTarget,
} from "./remoteTargets";

describe("normalizeRemoteTarget", () => {
  const cases: Array<[string, string | undefined, { baseUrl: string; wsUrl: string; token: string } | null]> = [
    [
      "100.64.1.2",
      "tok",
      { baseUrl: "http://100.64.1.2:7420", wsUrl: "ws://100.64.1.2:7420/api/v1/ws?token=tok", token: "tok" },
    ],
    [
      "  //My-Mac.tail.ts.net ",
      undefined,
      { baseUrl: "http://my-mac.tail.ts.net:7420", wsUrl: "ws://my-mac.tail.ts.net:7420/api/v1/ws", token: "" },
    ],
    ["http://host:80", "", { baseUrl: "http://host:7420", wsUrl: "ws://host:7420/api/v1/ws", token: "" }],
    [
      "https://host.example",
      " t ",
      { baseUrl: "https://host.example", wsUrl: "wss://host.example/api/v1/ws?token=t", token: "t" },
    ],
    [
      "https://host.example:8443/x",
      "",
      { baseUrl: "https://host.example:8443", wsUrl: "wss://host.example:8443/api/v1/ws", token: "" },
    ],
    [
      "HTTP://100.1.2.3:7420/some/path?a=1&token=%20url%20#frag",
      "typed",
      { baseUrl: "http://100.1.2.3:7420", wsUrl: "ws://100.1.2.3:7420/api/v1/ws?token=url", token: "url" },
    ],
    [
      "http://100.1.2.3:7420/#token=frag%2Bt",
      "typed",
      { baseUrl: "http://100.1.2.3:7420", wsUrl: "ws://100.1.2.3:7420/api/v1/ws?token=frag%2Bt", token: "frag+t" },
    ],
    [
      "host:9000/?token=",
      "typed",
      { baseUrl: "http://host:9000", wsUrl: "ws://host:9000/api/v1/ws?token=typed", token: "typed" },
    ],
    ["[fd7a::1]", "", { baseUrl: "http://[fd7a::1]:7420", wsUrl: "ws://[fd7a::1]:7420/api/v1/ws", token: "" }],
    ["   ", "tok", null],
    ["ws://host:7420", "tok", null],
    ["ftp://host", "", null],
    ["fd7a::1", "", null],
    ["http://", "", null],
  ];
  it.each(cases)("%j with token %j", (text, token, expected) => {
    expect(normalizeRemoteTarget(text, token)).toEqual(expected);
  });
});

describe("isLoopbackUrl", () => {
  const cases: Array<[string, boolean]> = [
    ["http://127.0.0.1:7420", true],
    ["http://LOCALHOST:1", true],
    ["http://[::1]:7420", true],
    ["http://127.0.0.2", false],
    ["http://100.64.0.1:7420", false],
    ["not a url", false],
  ];
  it.each(cases)("%s → %s", (url, expected) => expect(isLoopbackUrl(url)).toBe(expected));
});

describe("prepareRemoteConnection", () => {
  const desktop = (tunnel: (url: string) => Promise<string>) =>
    ({ kind: "desktop-shell", openRemoteTunnel: vi.fn(tunnel) }) as unknown as Bridge;

  it("tunnels a plain-HTTP remote through the desktop", async () => {
    const bridge = desktop(async () => "http://127.0.0.1:51000/");
    const result = await prepareRemoteConnection(bridge, {
      baseUrl: "http://100.64.0.9:7420/",
      wsUrl: "x",
      token: "t",
    });
    expect(bridge.openRemoteTunnel).toHaveBeenCalledWith("http://100.64.0.9:7420");
    expect(result).toEqual({
      baseUrl: "http://127.0.0.1:51000",
      wsUrl: "ws://127.0.0.1:51000/api/v1/ws?token=t",
      token: "t",
      displayBaseUrl: "http://100.64.0.9:7420",
    });
  });

  it.each([["https://h.example"], ["http://127.0.0.1:7420"]])("uses %s directly", async (url) => {
    const bridge = desktop(async () => "http://127.0.0.1:1");
    const result = await prepareRemoteConnection(bridge, { baseUrl: `${url}/`, wsUrl: "w", token: "t" });
    expect(bridge.openRemoteTunnel).not.toHaveBeenCalled();
    expect(result).toEqual({ baseUrl: url, wsUrl: "w", token: "t", displayBaseUrl: url });
  });

  it("uses every URL directly without the desktop's tunnel and passes a tunnel failure on", async () => {
    const browser = { kind: "web-remote" } as Bridge;
    expect(
      (await prepareRemoteConnection(browser, { baseUrl: "http://100.64.0.9:7420", wsUrl: "w", token: "" })).baseUrl,
    ).toBe("http://100.64.0.9:7420");
    const failing = desktop(async () => Promise.reject("Failed binding local tunnel socket: busy"));
    await expect(
      prepareRemoteConnection(failing, { baseUrl: "http://100.64.0.9:7420", wsUrl: "w", token: "" }),
    ).rejects.toBe("Failed binding local tunnel socket: busy");
  });
});

describe("saved hosts", () => {
  const cases: Array<[string, string | null, number]> = [
    ["missing", null, 0],
    ["not JSON", "{oops", 0],
    ["not a list", '{"id":"a"}', 0],
    [
      "mixed entries",
      JSON.stringify([
        { id: "a", label: "A", baseUrl: "http://a:7420", token: "t", lastConnectedMs: 1 },
        { id: "b", label: 5, baseUrl: "http://b:7420", token: "t" },
        "text",
        null,
        { id: "c", label: "C", baseUrl: "http://c:7420", token: "" },
      ]),
      2,
    ],
  ];
  it.each(cases)("reads %s", (_name, stored, count) => {
    if (stored !== null) localStorage.setItem(SAVED_HOSTS_KEY, stored);
    expect(loadSavedHosts()).toHaveLength(count);
  });

  it("keeps one entry per base URL, newest first, and removes by id or URL", () => {
    saveRemoteHost({ label: "Old", baseUrl: "http://a:7420", token: "1" });
    saveRemoteHost({ label: "B", baseUrl: "http://b:7420", token: "2" });
    const hosts = saveRemoteHost({ label: "  ", baseUrl: "http://a:7420/", token: "3" });
    expect(hosts.map((h) => [h.id, h.label, h.baseUrl, h.token])).toEqual([
      ["http://a:7420", "http://a:7420", "http://a:7420", "3"],
      ["http://b:7420", "B", "http://b:7420", "2"],
    ]);
    expect(JSON.parse(localStorage.getItem(SAVED_HOSTS_KEY)!)).toHaveLength(2);
    expect(removeSavedHost("http://b:7420/").map((h) => h.id)).toEqual(["http://a:7420"]);
    expect(removeSavedHost("http://a:7420")).toEqual([]);
  });
});

describe("active remote target", () => {
  const cases: Array<[string, string | null, unknown]> = [
    ["missing", null, null],
    ["not JSON", "nope", null],
    ["a list", "[]", null],
    ["empty base", '{"baseUrl":""}', null],
    ["base only", '{"baseUrl":"http://h:7420/"}', { baseUrl: "http://h:7420", token: "" }],
    [
      "full",
      '{"baseUrl":"http://h:7420","token":"t","label":"Mac"}',
      { baseUrl: "http://h:7420", token: "t", label: "Mac" },
    ],
    ["odd types", '{"baseUrl":"http://h:7420","token":5,"label":null}', { baseUrl: "http://h:7420", token: "" }],
  ];
  it.each(cases)("reads %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(ACTIVE_TARGET_KEY, stored);
    expect(loadActiveRemoteTarget()).toEqual(expected);
  });

  it("writes without a trailing slash and removes the key for none", () => {
    storeActiveRemoteTarget({ baseUrl: "http://h:7420/", token: "t", label: "Mac" });
    expect(JSON.parse(localStorage.getItem(ACTIVE_TARGET_KEY)!)).toEqual({
      baseUrl: "http://h:7420",
      token: "t",
      label: "Mac",
    });
    storeActiveRemoteTarget(null);
    expect(localStorage.getItem(ACTIVE_TARGET_KEY)).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { browserPairingLink, mergeRemoteMachines } from "./remoteMachines";
import type { SavedRemoteHost } from "./remoteTargets";

const saved = (id: string, baseUrl: string, label: string, token = ""): SavedRemoteHost => ({
  id,
  label,
  baseUrl,
  token,
  lastConnectedMs: 1,
});
const peer = (hostname: string, tailscaleIp: string, dnsName: string | null = null, port = 7420) => ({
  hostname,
  tailscaleIp,
  dnsName,
  port,
});

describe("browserPairingLink", () => {
  it.each([
    ["100.64.0.7", 7420, "abc", "http://100.64.0.7:7420/#token=abc"],
    ["  100.64.0.7 ", 7420, "", "http://100.64.0.7:7420/"],
    ["fd7a:115c:a1e0::1", 7420, "t", "http://[fd7a:115c:a1e0::1]:7420/#token=t"],
    ["[fd7a:115c:a1e0::1]", 9000, "t", "http://[fd7a:115c:a1e0::1]:9000/#token=t"],
    ["studio.tail.ts.net", 7420, "a b&c=d/+?#", "http://studio.tail.ts.net:7420/#token=a%20b%26c%3Dd%2F%2B%3F%23"],
  ])("%s:%s with token %j", (address, port, token, link) => {
    expect(browserPairingLink(address, port, token)).toBe(link);
  });
});

describe("mergeRemoteMachines", () => {
  it("lists a saved machine that discovery reports once, as the discovered row with the saved token", () => {
    const rows = mergeRemoteMachines(
      [peer("studio", "100.64.0.2", "studio.tail.ts.net")],
      [saved("http://100.64.0.2:7420", "http://100.64.0.2:7420/", "Old name", "secret")],
      "",
      false,
    );
    expect(rows).toEqual([
      {
        id: "http://100.64.0.2:7420",
        label: "studio",
        baseUrl: "http://100.64.0.2:7420",
        tailscaleIp: "100.64.0.2",
        online: true,
        isSaved: true,
        savedId: "http://100.64.0.2:7420",
        savedToken: "secret",
        isConnected: false,
      },
    ]);
  });

  it("matches a saved machine by its DNS URL and connects the row through the IP URL", () => {
    const dnsSaved = saved("dns-entry", "http://studio.tail.ts.net:7420", "Studio", "tok");
    const [row] = mergeRemoteMachines(
      [peer("", "100.64.0.2", "studio.tail.ts.net")],
      [dnsSaved],
      "http://studio.tail.ts.net:7420/",
      true,
    );
    // No host name: the saved label stands in; the connected DNS URL marks the row.
    expect(row).toMatchObject({
      id: "http://100.64.0.2:7420",
      label: "Studio",
      baseUrl: "http://100.64.0.2:7420",
      savedId: "dns-entry",
      isConnected: true,
    });
  });

  it("keeps discovery order, then adds unmatched saved machines offline in stored order", () => {
    const rows = mergeRemoteMachines(
      [peer("b-mac", "100.64.0.3"), peer("", "100.64.0.4")],
      [saved("s1", "http://10.0.0.9:7420/", "Laptop"), saved("s2", "https://far.example:8443", "Far", "x")],
      "http://10.0.0.9:7420",
      true,
    );
    expect(rows.map((r) => [r.id, r.label, r.baseUrl, r.online, r.isSaved, r.isConnected])).toEqual([
      ["http://100.64.0.3:7420", "b-mac", "http://100.64.0.3:7420", true, false, false],
      ["http://100.64.0.4:7420", "100.64.0.4", "http://100.64.0.4:7420", true, false, false],
      ["s1", "Laptop", "http://10.0.0.9:7420", false, true, true],
      ["s2", "Far", "https://far.example:8443", false, true, false],
    ]);
    expect(rows[3]).toMatchObject({ savedId: "s2", savedToken: "x" });
    expect(rows[0].savedId).toBeUndefined();
  });

  it("marks nothing connected while the page is on this machine's daemon", () => {
    const rows = mergeRemoteMachines(
      [peer("a", "100.64.0.2")],
      [saved("s", "http://x:7420", "X")],
      "http://100.64.0.2:7420",
      false,
    );
    expect(rows.every((r) => !r.isConnected)).toBe(true);
  });
});

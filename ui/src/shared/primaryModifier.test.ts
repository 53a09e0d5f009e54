import { describe, expect, it } from "vitest";
import { hasPrimaryModifier, isMacPlatform } from "./primaryModifier";

describe("primary modifier", () => {
  it.each([
    [{ platform: "MacIntel" }, true],
    [{ platform: "", userAgent: "Mozilla/5.0 (iPad; CPU OS 17_0)" }, true],
    [{ platform: "Linux x86_64", userAgent: "Macintosh" }, false],
  ])("platform %j is mac: %s", (nav, mac) => expect(isMacPlatform(nav)).toBe(mac));

  it.each([
    [true, { metaKey: true, ctrlKey: false }, true],
    [true, { metaKey: false, ctrlKey: true }, false],
    [false, { metaKey: false, ctrlKey: true }, true],
    [false, { metaKey: true, ctrlKey: false }, true],
  ])("mac=%s %j gives %s", (mac, ev, out) => expect(hasPrimaryModifier(ev, mac)).toBe(out));
});

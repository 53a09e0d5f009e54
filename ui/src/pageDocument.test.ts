import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The page document's own protections travel with every build, desktop and browser alike.
describe("index.html", () => {
  const doc = new DOMParser().parseFromString(
    readFileSync(resolve(__dirname, "..", "index.html"), "utf8"),
    "text/html",
  );

  it("carries the content security policy", () => {
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; frame-src 'none'",
    );
  });

  it("sends no referrer, so no address with a token leaves the page", () => {
    expect(doc.querySelector('meta[name="referrer"]')?.getAttribute("content")).toBe("no-referrer");
  });

  it("starts with glass, in no fixed appearance: its first script, added by the build, sets the one it shows", () => {
    expect(doc.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(doc.documentElement.getAttribute("data-glass")).toBe("true");
  });

  it("links the icon the build ships", () => {
    const link = doc.querySelector('link[rel="icon"]');
    expect([link?.getAttribute("type"), link?.getAttribute("href")]).toEqual(["image/svg+xml", "/favicon.svg"]);
    const icon = new DOMParser().parseFromString(
      readFileSync(resolve(__dirname, "..", "public", "favicon.svg"), "utf8"),
      "image/svg+xml",
    );
    expect(icon.documentElement.getAttribute("viewBox")).toBe("0 0 16 16");
    expect(icon.querySelector("title")?.textContent).toBe("lurvik");
  });

  it("runs its first script as soon as it arrives, without waiting for the style sheet", () => {
    // A deferred module script waits for every style sheet above it; the first script sends
    // the start-up requests, so it must not.
    const script = doc.querySelector('script[type="module"]');
    expect(script?.hasAttribute("async")).toBe(true);
  });

  it("has the root element the page mounts into", () => {
    expect(doc.getElementById("root")).not.toBeNull();
  });
});

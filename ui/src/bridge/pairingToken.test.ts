import { describe, expect, it } from "vitest";
import { PAIRED_ORIGIN_KEY, PAIRED_TOKEN_KEY, PairingTokenStore } from "./pairingToken";

/** A storage like the browser's, or one that refuses every call. */
class MapStorage {
  readonly items = new Map<string, string>();
  constructor(private readonly refuses = false) {}
  getItem(key: string) {
    if (this.refuses) throw new Error("refused");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuses) throw new Error("refused");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    if (this.refuses) throw new Error("refused");
    this.items.delete(key);
  }
}

const origin = "http://100.64.0.7:7420";

describe("PairingTokenStore", () => {
  // Each case pairs in one page, then opens another page and asks for the token there.
  const cases: Array<{
    name: string;
    nextPage: "same page" | "reload of the tab" | "new browser session";
    asked: string;
    session?: "refuses";
    expected: string;
  }> = [
    { name: "the page that paired", nextPage: "same page", asked: origin, expected: "tok" },
    { name: "a reload of the tab", nextPage: "reload of the tab", asked: origin, expected: "tok" },
    {
      name: "a reload asking with a trailing slash",
      nextPage: "reload of the tab",
      asked: `${origin}/`,
      expected: "tok",
    },
    { name: "a new browser session", nextPage: "new browser session", asked: origin, expected: "" },
    { name: "another origin", nextPage: "same page", asked: "http://127.0.0.1:5555", expected: "" },
    {
      name: "another origin after a reload",
      nextPage: "reload of the tab",
      asked: "http://127.0.0.1:5555",
      expected: "",
    },
    {
      name: "a page whose session storage refuses",
      nextPage: "same page",
      asked: origin,
      session: "refuses",
      expected: "tok",
    },
    {
      name: "its reload when session storage refuses",
      nextPage: "reload of the tab",
      asked: origin,
      session: "refuses",
      expected: "",
    },
  ];
  it.each(cases)("$name", ({ nextPage, asked, session, expected }) => {
    const persistent = new MapStorage();
    const tab = new MapStorage(session === "refuses");
    const paired = new PairingTokenStore(tab, persistent);
    paired.remember(`${origin}/`, "tok");
    const next =
      nextPage === "same page"
        ? paired
        : new PairingTokenStore(nextPage === "reload of the tab" ? tab : new MapStorage(), persistent);
    expect(next.recall(asked)).toBe(expected);
    expect(persistent.items.size).toBe(0);
  });

  it("removes a token an older page left in persistent storage", () => {
    const persistent = new MapStorage();
    persistent.setItem(PAIRED_TOKEN_KEY, "old");
    persistent.setItem(PAIRED_ORIGIN_KEY, origin);
    persistent.setItem("lurvik.theme", "dark");
    const store = new PairingTokenStore(new MapStorage(), persistent);
    expect(store.recall(origin)).toBe("");
    expect([...persistent.items.keys()]).toEqual(["lurvik.theme"]);
    // Refusing storages leave the page without a remembered token, and without an error.
    expect(new PairingTokenStore(new MapStorage(true), new MapStorage(true)).recall(origin)).toBe("");
  });
});

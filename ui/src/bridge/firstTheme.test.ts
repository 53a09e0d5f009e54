import { describe, expect, it } from "vitest";
import { firstTheme } from "./firstTheme";

type Prefers = "dark" | "light" | "none";

function windowWith(desktopTheme: string | undefined, saved: string | null, prefers: Prefers): Window {
  const storage = { getItem: (key: string) => (key === "lurvik.appearance.mode" ? saved : null) };
  return {
    localStorage: storage,
    matchMedia:
      prefers === "none" ? undefined : (query: string) => ({ matches: query.includes(prefers), media: query }),
    lurvikDesktop:
      desktopTheme === undefined
        ? undefined
        : { invoke: async () => null, listen: async () => () => {}, initialTheme: desktopTheme },
  } as unknown as Window;
}

describe("firstTheme", () => {
  it.each<[string, string | undefined, string | null, Prefers, string]>([
    ["saved light over a dark system", undefined, "light", "dark", "light"],
    ["saved dark over a light system", undefined, "dark", "light", "dark"],
    ["saved system follows the system", undefined, "system", "light", "light"],
    ["nothing saved follows the system", undefined, null, "light", "light"],
    ["an unknown saved word follows the system", undefined, "sepia", "light", "light"],
    ["no system preference known is dark", undefined, null, "none", "dark"],
    ["the desktop window's own over what is saved", "light", "dark", "dark", "light"],
    ["a desktop that names none leaves it to the page", "", "light", "dark", "light"],
  ])("%s", (_name, desktopTheme, saved, prefers, expected) => {
    expect(firstTheme(windowWith(desktopTheme, saved, prefers))).toBe(expected);
  });

  it("a storage that refuses counts as nothing saved", () => {
    const win = windowWith(undefined, null, "light");
    Object.defineProperty(win, "localStorage", {
      get() {
        throw new Error("denied");
      },
    });
    expect(firstTheme(win)).toBe("light");
  });
});

import { describe, expect, it } from "vitest";
import { isTerminalWindowPage } from "./terminalWindowPage";

describe("RootView's choice of page", () => {
  const cases: Array<[string, boolean]> = [
    ["?window=terminal&workspaceId=w", true],
    ["?window=Terminal", false],
    ["?window=main", false],
    ["", false],
  ];
  it.each(cases)("%j → terminal window %s", (query, expected) => {
    window.history.replaceState(null, "", `/${query}`);
    expect(isTerminalWindowPage(window)).toBe(expected);
  });
  it("shows the main view without a window object", () => expect(isTerminalWindowPage(undefined)).toBe(false));
});

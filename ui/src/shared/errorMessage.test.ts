import { describe, expect, it } from "vitest";
import { errorMessage } from "./errorMessage";

// The daemon's refusals are errors of their own class.
class Refusal extends Error {}

describe("errorMessage", () => {
  it.each<[string, unknown, boolean, string]>([
    ["the daemon's refusal", new Refusal("changed on disk"), false, "changed on disk"],
    ["a network failure", new TypeError("Failed to fetch"), false, "Failed to fetch"],
    ["an error of blanks", new Error("  "), false, "fallback"],
    ["a desktop command's bare text, not asked for", "no such command", false, "fallback"],
    ["a desktop command's bare text, asked for", "no such command", true, "no such command"],
    ["bare blanks", " ", true, "fallback"],
    ["anything else", { error: "x" }, true, "fallback"],
  ])("%s", (_what, failure, showBareText, text) => {
    expect(errorMessage(failure, "fallback", { showBareText })).toBe(text);
  });
});

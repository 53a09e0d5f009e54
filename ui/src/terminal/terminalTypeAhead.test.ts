import { describe, expect, it } from "vitest";
import { typedAheadText } from "./terminalTypeAhead";

describe("typedAheadText", () => {
  it.each<[string, Partial<KeyboardEventInit>, string | null]>([
    ["a", {}, "a"],
    ["A", { shiftKey: true }, "A"],
    ["Enter", {}, "\r"],
    ["Enter", { shiftKey: true }, "\n"],
    ["Backspace", {}, "\u007f"],
    ["Tab", {}, "\t"],
    ["Escape", {}, "\u001b"],
    ["ArrowUp", {}, "\u001b[A"],
    ["ArrowLeft", {}, "\u001b[D"],
    ["ArrowLeft", { altKey: true }, "\u001bb"],
    ["Delete", {}, "\u001b[3~"],
    ["c", { ctrlKey: true }, "\u0003"],
    ["u", { ctrlKey: true }, "\u0015"],
    ["\\", { ctrlKey: true }, "\u001c"],
    // The application's chords as they stand in a terminal, and its menu key, are the page's.
    ["T", { ctrlKey: true, shiftKey: true }, null],
    ["V", { ctrlKey: true, shiftKey: true }, null],
    ["F10", {}, null],
    ["Shift", { shiftKey: true }, null],
  ])("%s %o sends %j", (key, mods, text) => {
    expect(typedAheadText(new KeyboardEvent("keydown", { key, ...mods }))).toBe(text);
  });
});

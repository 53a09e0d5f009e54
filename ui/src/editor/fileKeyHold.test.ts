import { describe, expect, it } from "vitest";
import { fileKeyText, typeHeld } from "./fileKeyHold";

describe("fileKeyText", () => {
  it.each<[string, Partial<KeyboardEventInit>, string | null]>([
    ["a", {}, "a"],
    ["A", { shiftKey: true }, "A"],
    [" ", {}, " "],
    ["Enter", {}, "\r"],
    ["Enter", { shiftKey: true }, "\r"],
    ["Tab", {}, "\t"],
    ["Backspace", {}, "\u007f"],
    ["Delete", {}, "\u001b[3~"],
    ["ArrowLeft", {}, "\u001b[D"],
    ["End", {}, "\u001b[F"],
    // Chords and keys that do not edit are the page's.
    ["s", { ctrlKey: true }, null],
    ["k", { metaKey: true }, null],
    ["f", { altKey: true }, null],
    ["Tab", { shiftKey: true }, null],
    ["ArrowLeft", { shiftKey: true }, null],
    ["Escape", {}, null],
    ["F10", {}, null],
    ["Shift", { shiftKey: true }, null],
  ])("%s %o types %j", (key, mods, text) => {
    expect(fileKeyText(new KeyboardEvent("keydown", { key, ...mods }))).toBe(text);
  });
});

describe("typeHeld", () => {
  it("types text, runs editing keys and pastes, in order", () => {
    const calls: unknown[][] = [];
    typeHeld({ trigger: (...args) => calls.push(args) }, [
      { data: "A", paste: false },
      { data: "\r", paste: false },
      { data: "\u007f", paste: false },
      { data: "\u001b[D", paste: false },
      { data: "two\nlines", paste: true },
      { data: "\t", paste: false },
    ]);
    expect(calls).toEqual([
      ["keyboard", "type", { text: "A" }],
      ["keyboard", "type", { text: "\n" }],
      ["keyboard", "deleteLeft", null],
      ["keyboard", "cursorLeft", null],
      ["keyboard", "paste", { text: "two\nlines" }],
      ["keyboard", "tab", null],
    ]);
  });
});

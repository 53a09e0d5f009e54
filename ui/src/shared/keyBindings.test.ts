import { describe, expect, it } from "vitest";
import {
  BINDINGS,
  formatChord,
  isShellControlKey,
  keyLabel,
  parseChord,
  terminalKeyMeaning,
  type KeyPress,
} from "./keyBindings";

function ctrl(key: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, metaKey: false, ctrlKey: true, shiftKey: false, altKey: false, ...mods };
}

describe("the key table", () => {
  const chordsOf = (inTerminal: boolean) =>
    BINDINGS.map((b) => (inTerminal && b.inTerminal !== undefined ? b.inTerminal : b.keys)).filter(
      (c): c is string => c !== null,
    );

  it.each([false, true])("gives every chord one meaning (in a terminal: %s)", (inTerminal) => {
    const seen = chordsOf(inTerminal).map((c) => JSON.stringify(parseChord(c)));
    expect(new Set(seen).size).toBe(seen.length);
  });

  it("leaves every plain Control+letter to a terminal's shell", () => {
    for (const chord of chordsOf(true)) {
      const c = parseChord(chord);
      const press = ctrl(c.key, { shiftKey: c.shift, altKey: c.alt });
      expect(isShellControlKey(press), chord).toBe(false);
    }
  });

  it("says of each plain Control+letter binding what it is in a terminal", () => {
    for (const b of BINDINGS) {
      const c = parseChord(b.keys);
      if (isShellControlKey(ctrl(c.key, { shiftKey: c.shift, altKey: c.alt })))
        expect(b.inTerminal, b.id).not.toBeUndefined();
    }
  });
});

describe("terminalKeyMeaning", () => {
  it.each<[string, KeyPress, ReturnType<typeof terminalKeyMeaning>["kind"], string | null]>([
    ["Ctrl+W is the shell's (delete a word)", ctrl("w"), "shell", null],
    ["Ctrl+P is the shell's (history)", ctrl("p"), "shell", null],
    ["Ctrl+J is the shell's", ctrl("j"), "shell", null],
    ["Ctrl+backslash is the shell's", ctrl("\\", { code: "Backslash" }), "shell", null],
    ["Ctrl+Shift+W closes the tab", ctrl("W", { shiftKey: true }), "binding", "close_tab"],
    ["Ctrl+Shift+F finds in the terminal", ctrl("F", { shiftKey: true }), "binding", "terminal_find"],
    ["Ctrl+Shift+C copies", ctrl("C", { shiftKey: true }), "binding", "copy"],
    ["Ctrl+Shift+V pastes", ctrl("V", { shiftKey: true }), "binding", "paste"],
    ["Ctrl+Shift+T stays New Terminal", ctrl("T", { shiftKey: true }), "binding", "new_terminal"],
    ["Ctrl+, stays Settings", ctrl(","), "binding", "open_settings"],
    ["Command+W (macOS) stays Close Tab", { ...ctrl("w"), ctrlKey: false, metaKey: true }, "binding", "close_tab"],
    ["Ctrl+Shift+Y is nothing", ctrl("Y", { shiftKey: true }), "none", null],
  ])("%s", (_name, press, kind, id) => {
    const meaning = terminalKeyMeaning(press);
    expect(meaning.kind).toBe(kind);
    expect(meaning.kind === "binding" ? meaning.id : null).toBe(id);
  });

  it("answers a moved chord as the binding's own chord", () => {
    const meaning = terminalKeyMeaning(ctrl("W", { shiftKey: true }));
    expect(meaning.kind === "binding" && meaning.press).toMatchObject({ key: "w", ctrlKey: true, shiftKey: false });
  });
});

describe("key labels", () => {
  it.each<[string, Parameters<typeof keyLabel>, string | null]>([
    ["Linux", ["quick_open", { platform: "other" }], "Ctrl+P"],
    ["Linux, two modifiers", ["workspace_search", { platform: "other" }], "Ctrl+Shift+F"],
    ["Linux, in a terminal", ["close_tab", { platform: "other", inTerminal: true }], "Ctrl+Shift+W"],
    ["Linux, no key in a terminal", ["quick_open", { platform: "other", inTerminal: true }], null],
    ["macOS", ["quick_open", { platform: "mac" }], "⌘P"],
    ["macOS keeps Command in a terminal", ["close_tab", { platform: "mac", inTerminal: true }], "⌘W"],
    ["macOS, Option", ["workspace_switcher", { platform: "mac" }], "⌘⌥P"],
  ])("%s", (_name, args, expected) => {
    expect(keyLabel(...args)).toBe(expected);
  });

  it("writes the keys as the platform does", () => {
    expect(formatChord("CmdOrCtrl+\\", "other")).toBe("Ctrl+\\");
    expect(formatChord("CmdOrCtrl+Shift+Enter", "mac")).toBe("⌘⇧Enter");
  });
});

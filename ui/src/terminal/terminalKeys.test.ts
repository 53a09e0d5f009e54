import { describe, expect, it } from "vitest";
import { terminalKeyAction, type TerminalKeyAction } from "./terminalKeys";

/** "Cmd+Shift+T" style chords ("Cmd++" is Cmd with "+"); Cmd is the Meta key. */
function press(chord: string, type = "keydown") {
  const plus = chord.endsWith("++");
  const parts = (plus ? chord.slice(0, -2) : chord).split("+").filter((p) => p !== "");
  const key = plus ? "+" : parts.pop()!;
  const mods = new Set(parts);
  return {
    type,
    key,
    code: key === "`" ? "Backquote" : undefined,
    metaKey: mods.has("Cmd"),
    ctrlKey: mods.has("Ctrl"),
    shiftKey: mods.has("Shift"),
    altKey: mods.has("Alt"),
  };
}

const running = { exited: false, hasSelection: false };
const exited = { exited: true, hasSelection: false };
const selected = { exited: false, hasSelection: true };
const page: TerminalKeyAction = { kind: "page" };
const emulator: TerminalKeyAction = { kind: "emulator" };

describe("terminalKeyAction", () => {
  it.each<[string, typeof running, TerminalKeyAction]>([
    ["Cmd+j", running, page],
    ["Ctrl+Shift+J", running, page],
    ["Ctrl+`", running, page],
    ["Cmd+Shift+T", running, page],
    ["Cmd+Shift+F", running, page],
    ["Cmd+w", running, page],
    ["Cmd+,", running, page],
    ["Cmd++", running, page],
    ["Cmd+0", running, page],
    ["Cmd+\\", running, page],
    ["Cmd+Shift+W", running, page],
    ["Ctrl+w", running, emulator],
    ["Ctrl+p", running, emulator],
    ["Ctrl+j", running, emulator],
    ["Ctrl+Shift+W", running, page],
    ["Ctrl+Shift+P", running, page],
    ["Ctrl+Shift+C", selected, { kind: "copySelection" }],
    ["Ctrl+Shift+C", running, emulator],
    ["Ctrl+Shift+V", running, page],
    ["Ctrl+Shift+K", running, { kind: "clear" }],
    ["Ctrl+Shift+F", running, { kind: "openFind" }],
    ["Enter", running, emulator],
    ["F10", running, page],
    ["Shift+F10", running, emulator],
    ["F9", running, emulator],
    ["Enter", exited, { kind: "closeExited" }],
    ["Shift+Enter", exited, { kind: "closeExited" }],
    ["Escape", exited, { kind: "closeExited" }],
    ["Ctrl+Enter", exited, emulator],
    ["Cmd+c", selected, { kind: "copySelection" }],
    ["Cmd+c", running, emulator],
    ["Ctrl+c", selected, emulator],
    ["Cmd+k", running, { kind: "clear" }],
    ["Ctrl+k", running, emulator],
    ["Cmd+f", running, { kind: "openFind" }],
    ["Ctrl+f", running, emulator],
    ["Alt+ArrowLeft", running, { kind: "input", data: "\u001bb" }],
    ["Alt+ArrowRight", running, { kind: "input", data: "\u001bf" }],
    ["Alt+Backspace", running, { kind: "input", data: "\u001b\u007f" }],
    ["Alt+Shift+ArrowLeft", running, emulator],
    ["Shift+Enter", running, { kind: "input", data: "\n" }],
    ["Cmd+s", running, page],
    ["a", running, emulator],
  ])("%s (%j)", (chord, context, action) => {
    expect(terminalKeyAction(press(chord), context)).toEqual(action);
  });

  it("lets key releases pass", () => {
    expect(terminalKeyAction(press("Cmd+k", "keyup"), running)).toEqual(emulator);
  });
});

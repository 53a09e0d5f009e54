import { describe, expect, it } from "vitest";
import { terminalWindowKeyAction, type TerminalWindowKeyAction } from "./terminalWindowKeys";

function key(k: string, mods: { meta?: boolean; ctrl?: boolean; shift?: boolean; alt?: boolean }) {
  return { key: k, metaKey: !!mods.meta, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt };
}

describe("terminalWindowKeyAction", () => {
  it.each<[ReturnType<typeof key>, boolean, TerminalWindowKeyAction | null]>([
    [key(",", { meta: true }), false, "settings"],
    [key(",", { ctrl: true, shift: true }), true, null],
    [key("T", { meta: true, shift: true }), true, "newTerminal"],
    [key("T", { ctrl: true, shift: true }), false, null],
    [key("t", { meta: true }), true, null],
    [key("w", { meta: true }), true, "closeFocused"],
    [key("w", { meta: true }), false, null],
    [key("w", { meta: true, alt: true }), true, null],
    [key("=", { ctrl: true }), false, "fontBigger"],
    [key("+", { meta: true, shift: true }), false, "fontBigger"],
    [key("-", { meta: true }), false, "fontSmaller"],
    [key("0", { meta: true }), false, "fontReset"],
    [key("0", {}), true, null],
    [key("w", { shift: true }), true, null],
  ])("%j with workspace %s", (event, hasWorkspace, action) => {
    expect(terminalWindowKeyAction(event, hasWorkspace)).toBe(action);
  });

  it.each<[ReturnType<typeof key>, TerminalWindowKeyAction | null]>([
    [key("w", { ctrl: true }), null],
    [key("W", { ctrl: true, shift: true }), "closeFocused"],
    [key("T", { ctrl: true, shift: true }), "newTerminal"],
    [key(",", { ctrl: true }), "settings"],
    [key("w", { meta: true }), "closeFocused"],
  ])("%j inside a terminal", (event, action) => {
    expect(terminalWindowKeyAction(event, true, true)).toBe(action);
  });
});

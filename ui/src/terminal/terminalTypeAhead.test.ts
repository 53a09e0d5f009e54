import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TerminalTypeAhead } from "./terminalTypeAhead";

function press(target: EventTarget, key: string, mods: Partial<KeyboardEventInit> = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event;
}

describe("TerminalTypeAhead", () => {
  let holder: TerminalTypeAhead;
  let editor: HTMLTextAreaElement;
  let reachedEditor: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    holder = new TerminalTypeAhead(window, 1000);
    editor = document.createElement("textarea");
    document.body.append(editor);
    reachedEditor = [];
    editor.addEventListener("keydown", (e) => reachedEditor.push(e.key));
  });
  afterEach(() => {
    holder.drop();
    editor.remove();
    document.querySelectorAll(".xterm").forEach((e) => e.remove());
    vi.useRealTimers();
  });

  it("holds the keys typed anywhere but a terminal, in order, and none reaches the focused field", () => {
    holder.hold();
    for (const key of [..."echo $((6*7))", "Backspace", ")", "Tab", "Enter"]) press(editor, key);
    expect(holder.take()).toBe("echo $((6*7))\u007f)\t\r");
    expect(reachedEditor).toEqual([]);
    // Taken once: the keys after it are the page's again.
    press(editor, "x");
    expect(holder.take()).toBe("");
    expect(reachedEditor).toEqual(["x"]);
  });

  it.each<[string, Partial<KeyboardEventInit>]>([
    ["j", { ctrlKey: true }],
    ["k", { metaKey: true }],
    ["b", { altKey: true }],
    ["F10", {}],
    ["ArrowUp", {}],
  ])("leaves %s %o to the page", (key, mods) => {
    holder.hold();
    const event = press(editor, key, mods);
    expect(event.defaultPrevented).toBe(false);
    expect(holder.take()).toBe("");
  });

  it("leaves keys typed into a terminal to that terminal", () => {
    const terminal = document.createElement("div");
    terminal.className = "xterm";
    const input = document.createElement("textarea");
    terminal.append(input);
    document.body.append(terminal);
    holder.hold();
    expect(press(input, "a").defaultPrevented).toBe(false);
    expect(holder.take()).toBe("");
  });

  it("drops what it held once no terminal came within its limit", () => {
    holder.hold();
    press(editor, "l");
    vi.advanceTimersByTime(1000);
    press(editor, "s");
    expect(holder.take()).toBe("");
    expect(reachedEditor).toEqual(["s"]);
  });
});

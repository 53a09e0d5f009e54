import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shownTyping, TerminalTypeAhead, typedAheadText } from "./terminalTypeAhead";

function press(target: EventTarget, key: string, mods: Partial<KeyboardEventInit> = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event;
}

function paste(target: EventTarget, text: string): Event {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { getData: () => text } });
  target.dispatchEvent(event);
  return event;
}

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

  it("reads control keys back by their names", () => {
    expect(shownTyping("echo hi\u001b[A\u0003\t\u007f\r")).toBe("echo hi↑^C⇥⌫⏎");
  });
});

describe("TerminalTypeAhead", () => {
  let holder: TerminalTypeAhead;
  let editor: HTMLTextAreaElement;
  let oldTerminal: HTMLTextAreaElement;
  let reached: string[];
  let reports: string[];
  let focusLeft: number;

  beforeEach(() => {
    vi.useFakeTimers();
    reports = [];
    focusLeft = 0;
    holder = new TerminalTypeAhead({
      target: window,
      report: (message) => reports.push(message),
      leaveFocus: () => focusLeft++,
      limitMs: 1000,
    });
    editor = document.createElement("textarea");
    const xterm = document.createElement("div");
    xterm.className = "xterm";
    oldTerminal = document.createElement("textarea");
    xterm.append(oldTerminal);
    document.body.append(editor, xterm);
    reached = [];
    for (const field of [editor, oldTerminal]) {
      field.addEventListener("keydown", (e) => reached.push(e.key));
      field.addEventListener("paste", () => reached.push("paste"));
    }
  });
  afterEach(() => {
    holder.drop("test over");
    document.body.replaceChildren();
    vi.useRealTimers();
  });

  it("holds every key typed, in the focused field or in another terminal, in order, and hands it over once", () => {
    holder.hold();
    for (const key of [..."echo $((6*7)", "ArrowLeft", "Backspace", ")"]) press(editor, key);
    paste(oldTerminal, "pasted");
    press(oldTerminal, "c", { ctrlKey: true });
    press(oldTerminal, "Enter");
    expect(holder.take()).toEqual([
      ..."echo $((6*7)".split("").map((data) => ({ data, paste: false })),
      { data: "\u001b[D", paste: false },
      { data: "\u007f", paste: false },
      { data: ")", paste: false },
      { data: "pasted", paste: true },
      { data: "\u0003", paste: false },
      { data: "\r", paste: false },
    ]);
    expect(reached).toEqual([]);
    // Taken once: the keys after it are the page's again.
    press(editor, "x");
    expect(holder.take()).toEqual([]);
    expect(reached).toEqual(["x"]);
    expect(reports).toEqual([]);
  });

  it("leaves the application's chords to the page", () => {
    holder.hold();
    const event = press(oldTerminal, "W", { ctrlKey: true, shiftKey: true });
    expect(event.defaultPrevented).toBe(false);
    expect(holder.take()).toEqual([]);
  });

  it("drops and says what it held when the terminal failed, and sends none of it", () => {
    holder.hold();
    for (const key of ["l", "s", "Enter"]) press(editor, key);
    holder.drop("the terminal failed to start");
    expect(reports).toEqual(["Not sent to any terminal (the terminal failed to start): “ls⏎”"]);
    expect(focusLeft).toBe(1);
    press(editor, "x");
    expect(reached).toEqual(["x"]);
    // A terminal that still shows up later takes the keyboard, with nothing typed ahead.
    expect(holder.take()).toEqual([]);
  });

  it("once its limit passed, drops what it held, and the terminal that comes late does not take the keyboard", () => {
    holder.hold();
    press(editor, "l");
    vi.advanceTimersByTime(1000);
    expect(reports).toEqual(["Not sent to any terminal (the terminal did not start in time): “l”"]);
    expect(focusLeft).toBe(1);
    press(editor, "s");
    expect(reached).toEqual(["s"]);
    expect(holder.take()).toBeNull();
    // Asked again later (a tab chosen), a terminal takes the keyboard as usual.
    expect(holder.take()).toEqual([]);
    // Nor does a refusal after the limit keep the next terminal from the keyboard.
    holder.hold();
    vi.advanceTimersByTime(1000);
    holder.drop("the terminal failed to start");
    expect(holder.take()).toEqual([]);
  });

  it("says nothing when nothing was typed, and leaves the focus where it is", () => {
    holder.hold();
    holder.drop("the terminal failed to start");
    vi.advanceTimersByTime(5000);
    expect(reports).toEqual([]);
    expect(focusLeft).toBe(0);
  });

  it("held for another window, drops what was typed here once this window loses the keyboard", () => {
    holder.holdForAnotherWindow();
    press(editor, "e");
    editor.dispatchEvent(new FocusEvent("blur"));
    expect(holder.holding).toBe(true);
    window.dispatchEvent(new FocusEvent("blur"));
    expect(holder.holding).toBe(false);
    expect(reports).toEqual(["Not sent to any terminal (the terminal opened in another window): “e”"]);
  });
});

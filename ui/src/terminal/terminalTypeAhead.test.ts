import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shownTyping, TerminalTypeAhead, typedAheadText, type TypedAhead } from "./terminalTypeAhead";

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
  // What a terminal taking the keyboard now gets; null: it does not get the keyboard (yet).
  const taken = (): TypedAhead[] | null => {
    let got: TypedAhead[] | null = null;
    holder.take((typed) => {
      got = typed;
    });
    return got;
  };
  const keys = (text: string): TypedAhead[] => text.split("").map((data) => ({ data, paste: false }));
  const mark = (target: EventTarget) => press(target, "Unidentified", { ctrlKey: true, altKey: true, shiftKey: true });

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
    expect(taken()).toEqual([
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
    expect(taken()).toEqual([]);
    expect(reached).toEqual(["x"]);
    expect(reports).toEqual([]);
  });

  it("leaves the application's chords to the page", () => {
    holder.hold();
    const event = press(oldTerminal, "W", { ctrlKey: true, shiftKey: true });
    expect(event.defaultPrevented).toBe(false);
    expect(taken()).toEqual([]);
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
    expect(taken()).toEqual([]);
  });

  it("once its limit passed, drops what it held, and the terminal that comes late does not take the keyboard", () => {
    holder.hold();
    press(editor, "l");
    vi.advanceTimersByTime(1000);
    expect(reports).toEqual(["Not sent to any terminal (the terminal did not start in time): “l”"]);
    expect(focusLeft).toBe(1);
    press(editor, "s");
    expect(reached).toEqual(["s"]);
    expect(taken()).toBeNull();
    // Asked again later (a tab chosen), a terminal takes the keyboard as usual.
    expect(taken()).toEqual([]);
    // Nor does a refusal after the limit keep the next terminal from the keyboard.
    holder.hold();
    vi.advanceTimersByTime(1000);
    holder.drop("the terminal failed to start");
    expect(taken()).toEqual([]);
  });

  it("says nothing when nothing was typed, and leaves the focus where it is", () => {
    holder.hold();
    holder.drop("the terminal failed to start");
    vi.advanceTimersByTime(5000);
    expect(reports).toEqual([]);
    expect(focusLeft).toBe(0);
  });

  it("held for another window, hands over what it held at the desktop's mark, losing the keyboard meanwhile or not", () => {
    const handed: (TypedAhead[] | null)[] = [];
    const stopHandingOver = holder.handOverTo((typed) => handed.push(typed));
    holder.holdForAnotherWindow();
    press(editor, "e");
    // The other window may be active before the keys the desktop gave this one all came.
    window.dispatchEvent(new FocusEvent("blur"));
    press(oldTerminal, "c");
    expect(handed).toEqual([]);
    expect(mark(editor).defaultPrevented).toBe(true);
    expect(handed).toEqual([keys("ec")]);
    // The keys after the mark are the page's; a mark with nothing held answers nothing typed.
    press(editor, "x");
    expect(reached).toEqual(["x"]);
    expect(mark(oldTerminal).defaultPrevented).toBe(true);
    expect(handed).toEqual([keys("ec"), []]);
    expect(reached).toEqual(["x"]);
    expect(reports).toEqual([]);
    stopHandingOver();
  });

  it("held for another window, drops what it held once its limit passed, and tells the other window", () => {
    const handed: (TypedAhead[] | null)[] = [];
    const stopHandingOver = holder.handOverTo((typed) => handed.push(typed));
    holder.holdForAnotherWindow();
    press(editor, "e");
    vi.advanceTimersByTime(1000);
    expect(handed).toEqual([null]);
    expect(reports).toEqual(["Not sent to any terminal (the terminal did not start in time): “e”"]);
    stopHandingOver();
  });

  it("in the terminal window, gives the terminal the keys handed over ahead of those typed here", () => {
    holder.awaitHandover();
    press(oldTerminal, "o");
    expect(taken()).toBeNull();
    press(oldTerminal, "Enter");
    let got: TypedAhead[] | null = null;
    holder.take((typed) => {
      got = typed;
    });
    holder.receiveHandover(keys("ech"));
    expect(got).toEqual([...keys("echo"), { data: "\r", paste: false }]);
    expect(reached).toEqual([]);
    expect(holder.holding).toBe(false);
  });

  it("in the terminal window, drops what it held when the handover failed or came after the limit", () => {
    holder.awaitHandover();
    press(oldTerminal, "o");
    const gave = vi.fn();
    holder.take(gave);
    holder.receiveHandover(null);
    expect(reports).toEqual([
      "Not sent to any terminal (what was typed in the main window could not be handed over): “o”",
    ]);
    expect(gave).not.toHaveBeenCalled();
    // The terminal does not take the keyboard: the rest of the line goes nowhere near it.
    expect(taken()).toBeNull();

    holder.awaitHandover();
    press(oldTerminal, "l");
    vi.advanceTimersByTime(1000);
    holder.receiveHandover(keys("ls"));
    expect(reports.slice(1)).toEqual([
      "Not sent to any terminal (the terminal did not start in time): “l”",
      "Not sent to any terminal (the terminal did not start in time): “ls”",
    ]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KeyPress } from "./keyBindings";
import { KeyHold, shownTyping, type HeldPiece, type HoldTarget } from "./keyHold";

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

const pointerDown = (target: EventTarget) => target.dispatchEvent(new Event("pointerdown", { bubbles: true }));

/** An event as the platform stamps it: made at `ms`, whenever it reaches the page. */
function madeAt<E extends Event>(event: E, ms: number): E {
  Object.defineProperty(event, "timeStamp", { value: ms });
  return event;
}

/** A target that reads keys as a shell would, roughly: text, Enter, Backspace, Ctrl+letter;
 * Ctrl+Shift chords are the page's. */
function shellText(key: KeyPress): string | null {
  if (key.ctrlKey && key.shiftKey) return null;
  if (key.ctrlKey) return String.fromCharCode(key.key.toUpperCase().charCodeAt(0) & 0x1f);
  if (key.key.length === 1) return key.key;
  return ({ Enter: "\r", Backspace: "\u007f", ArrowLeft: "\u001b[D" } as Record<string, string>)[key.key] ?? null;
}

const shell: HoldTarget = {
  id: "terminal",
  notDelivered: "Not sent to any terminal",
  tooLate: "the terminal did not start in time",
  text: shellText,
  owns: (element) => element.closest(".drawer") !== null,
};

const file: HoldTarget = {
  id: "file:lib.rs",
  notDelivered: "Not typed into lib.rs",
  tooLate: "the file did not open in time",
  text: (key) => (key.ctrlKey || key.key.length !== 1 ? null : key.key),
  owns: (element) => element.closest(".editor-pane") !== null,
};

const keys = (text: string): HeldPiece[] => text.split("").map((data) => ({ data, paste: false }));

describe("shownTyping", () => {
  it("reads control keys back by their names", () => {
    expect(shownTyping("echo hi\u001b[A\u0003\t\u007f\r")).toBe("echo hi↑^C⇥⌫⏎");
  });
});

describe("KeyHold", () => {
  let holder: KeyHold;
  let field: HTMLTextAreaElement;
  let oldTerminal: HTMLTextAreaElement;
  let editorField: HTMLTextAreaElement;
  let reached: string[];
  let reports: string[];
  let focusLeft: number;

  beforeEach(() => {
    vi.useFakeTimers();
    reports = [];
    focusLeft = 0;
    holder = new KeyHold({
      source: window,
      report: (message) => reports.push(message),
      leaveFocus: () => focusLeft++,
      limitMs: 1000,
      pauseMs: 300,
    });
    field = document.createElement("textarea");
    const drawer = document.createElement("div");
    drawer.className = "drawer";
    oldTerminal = document.createElement("textarea");
    drawer.append(oldTerminal);
    const pane = document.createElement("div");
    pane.className = "editor-pane";
    editorField = document.createElement("textarea");
    pane.append(editorField);
    document.body.append(field, drawer, pane);
    reached = [];
    for (const each of [field, oldTerminal, editorField]) {
      each.addEventListener("keydown", (e) => reached.push(e.key));
      each.addEventListener("paste", () => reached.push("paste"));
    }
  });

  // What target `id` taking the keyboard now gets, and whether it takes the keyboard; null: it
  // does not get the keyboard (yet).
  const takenWith = (id = shell.id): [HeldPiece[], boolean] | null => {
    let got: [HeldPiece[], boolean] | null = null;
    holder.take(id, (typed, keyboard) => {
      got = [typed, keyboard];
    });
    return got;
  };
  const taken = (id = shell.id): HeldPiece[] | null => takenWith(id)?.[0] ?? null;
  const mark = (target: EventTarget) => press(target, "Unidentified", { ctrlKey: true, altKey: true, shiftKey: true });

  afterEach(() => {
    holder.drop("test over");
    // The keys typed on after a drop end with the pause.
    vi.runOnlyPendingTimers();
    document.body.replaceChildren();
    vi.useRealTimers();
  });

  it("holds every key typed, in the focused field or in another terminal, in order, and hands it over once", () => {
    holder.hold(shell);
    for (const key of [..."echo $((6*7)", "ArrowLeft", "Backspace", ")"]) press(field, key);
    paste(oldTerminal, "pasted");
    press(oldTerminal, "c", { ctrlKey: true });
    press(oldTerminal, "Enter");
    expect(takenWith()).toEqual([
      [
        ...keys("echo $((6*7)"),
        { data: "\u001b[D", paste: false },
        { data: "\u007f", paste: false },
        { data: ")", paste: false },
        { data: "pasted", paste: true },
        { data: "\u0003", paste: false },
        { data: "\r", paste: false },
      ],
      true,
    ]);
    expect(reached).toEqual([]);
    // Taken once: the keys after it are the page's again.
    press(field, "x");
    expect(taken()).toEqual([]);
    expect(reached).toEqual(["x"]);
    expect(reports).toEqual([]);
  });

  it("leaves the keys its target does not read to the page", () => {
    holder.hold(shell);
    const event = press(oldTerminal, "W", { ctrlKey: true, shiftKey: true });
    expect(event.defaultPrevented).toBe(false);
    expect(taken()).toEqual([]);
  });

  it("after a press elsewhere, gives the target what was typed before it and leaves the keyboard where the person went", () => {
    holder.hold(shell);
    press(field, "l");
    pointerDown(field);
    for (const key of ["s", "Enter"]) press(field, key);
    paste(field, "mine");
    expect(reached).toEqual(["s", "Enter", "paste"]);
    expect(takenWith()).toEqual([keys("l"), false]);
    expect(reports).toEqual([]);
  });

  it("keeps holding across a press in the target's own place, and a focus moved by the page", () => {
    holder.hold(shell);
    press(field, "a");
    pointerDown(oldTerminal);
    field.focus();
    press(field, "b");
    expect(takenWith()).toEqual([keys("ab"), true]);
  });

  it("ends holding keys when the person goes to a field of a dialog they opened", () => {
    holder.hold(file);
    press(field, "a");
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    const query = document.createElement("input");
    dialog.append(query);
    document.body.append(dialog);
    query.focus();
    press(query, "b");
    expect(takenWith(file.id)).toEqual([keys("a"), false]);
  });

  // The browser sends presses and keys along separate queues: a click made just before the key
  // that opens the target can reach the page after that key.
  it.each([
    ["before", 90, [keys("ab"), true]],
    ["in the same millisecond as", 100, [keys("ab"), true]],
    ["after", 101, [[], false]],
  ] as const)(
    "ends holding keys for a press into a dialog's field made after the key that opened the target, not %s it",
    (_, pressedAt, expected) => {
      const dialog = document.createElement("div");
      dialog.setAttribute("role", "dialog");
      const query = document.createElement("input");
      dialog.append(query);
      document.body.append(dialog);
      field.dispatchEvent(
        madeAt(new KeyboardEvent("keydown", { key: "T", ctrlKey: true, shiftKey: true, bubbles: true }), 100),
      );
      holder.hold(shell);
      query.dispatchEvent(madeAt(new Event("pointerdown", { bubbles: true }), pressedAt));
      query.focus();
      press(query, "a");
      press(query, "b");
      expect(takenWith()).toEqual(expected);
    },
  );

  it("gives nothing held to another target, and the keyboard", () => {
    holder.hold(file);
    press(field, "T");
    expect(takenWith(shell.id)).toEqual([[], true]);
    press(field, "R");
    expect(taken(file.id)).toEqual(keys("TR"));
  });

  it("drops what it held for one target when another is asked for, and says so", () => {
    holder.hold(file);
    press(field, "T");
    holder.hold(shell);
    press(field, "x");
    expect(reports).toEqual(["Not typed into lib.rs (something else was opened meanwhile): “T”"]);
    // The file that comes now does not take the keyboard from what was opened after it.
    expect(taken(file.id)).toBeNull();
    expect(taken(shell.id)).toEqual(keys("x"));
  });

  it("drops what it held when the target failed with what is typed on until a pause, sends none of it, and names it all once", () => {
    holder.hold(shell);
    for (const key of ["l", "s"]) press(field, key);
    holder.dropFor(file.id, "not this one");
    holder.dropFor(shell.id, "the terminal failed to start");
    expect(focusLeft).toBe(1);
    for (const key of [" ", "-", "l", "Enter"]) {
      vi.advanceTimersByTime(250);
      press(field, key);
    }
    paste(oldTerminal, "~");
    expect(reached).toEqual([]);
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(reports).toEqual(["Not sent to any terminal (the terminal failed to start): “ls -l⏎~”"]);
    // The keyboard is left where nothing typed after the pause lands.
    expect(focusLeft).toBe(2);
    press(field, "x");
    expect(reached).toEqual(["x"]);
    // A target that still shows up later takes the keyboard, with nothing typed ahead.
    expect(taken()).toEqual([]);
  });

  it("names what is typed at once after a target failed before any key came, and nothing when nothing is", () => {
    holder.hold(file);
    holder.drop("the file could not be opened");
    for (const key of ["a", "b"]) press(editorField, key);
    // A chord stays the page's.
    expect(press(editorField, "p", { ctrlKey: true }).defaultPrevented).toBe(false);
    vi.advanceTimersByTime(300);
    expect(reached).toEqual(["p"]);
    expect(reports).toEqual(["Not typed into lib.rs (the file could not be opened): “ab”"]);
    expect(focusLeft).toBe(1);
  });

  it("names what is typed on for a target taken away, and leaves keys held for a target on its way to it", () => {
    holder.takenAway(file, "another file was shown in its place");
    for (const key of ["a", "b"]) press(editorField, key);
    vi.advanceTimersByTime(300);
    expect(reached).toEqual([]);
    expect(reports).toEqual(["Not typed into lib.rs (another file was shown in its place): “ab”"]);
    expect(focusLeft).toBe(1);

    reports = [];
    holder.hold(shell);
    press(field, "x");
    holder.takenAway(file, "another file was shown in its place");
    press(field, "y");
    expect(taken()).toEqual(keys("xy"));
    expect(reports).toEqual([]);
  });

  it("names the keys made at once after a failure that a busy page reads after the pause, and lets a key made after a pause through", () => {
    const typeAt = (key: string, ms: number) =>
      field.dispatchEvent(madeAt(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }), ms));
    // The key that opens the terminal.
    typeAt("T", 1000);
    reached.length = 0;
    holder.hold(shell);
    holder.drop("the terminal failed to start");
    // Read late: the page saw no key for longer than the pause, though they were typed at once.
    vi.advanceTimersByTime(400);
    for (const [i, key] of [..."ls", "Enter"].entries()) typeAt(key, 1010 + i * 10);
    expect(reached).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(reports).toEqual(["Not sent to any terminal (the terminal failed to start): “ls⏎”"]);
    vi.advanceTimersByTime(400);
    typeAt("x", 1040);
    vi.advanceTimersByTime(300);
    expect(reports.slice(1)).toEqual(["Not sent to any terminal (the terminal failed to start): “x”"]);
    typeAt("y", 1400);
    expect(reached).toEqual(["y"]);
    vi.advanceTimersByTime(300);
    expect(reports).toHaveLength(2);
  });

  it.each([
    ["a press", () => pointerDown(field)],
    [
      "a dialog's field taking the keyboard",
      () => {
        const dialog = document.createElement("div");
        dialog.setAttribute("role", "dialog");
        const query = document.createElement("input");
        dialog.append(query);
        document.body.append(dialog);
        query.focus();
      },
    ],
  ])("after a failure, ends what goes with the failed target at %s, naming it then", (_, goElsewhere) => {
    holder.hold(file);
    press(editorField, "a");
    holder.drop("the file could not be opened");
    press(editorField, "b");
    goElsewhere();
    expect(reports).toEqual(["Not typed into lib.rs (the file could not be opened): “ab”"]);
    press(field, "c");
    expect(reached).toEqual(["c"]);
    vi.advanceTimersByTime(300);
    expect(reports).toHaveLength(1);
    expect(focusLeft).toBe(1);
  });

  it("after a press elsewhere, drops what it held without taking the keyboard from where the person went", () => {
    holder.hold(file);
    press(field, "a");
    pointerDown(field);
    holder.drop("the file could not be opened");
    expect(reports).toEqual(["Not typed into lib.rs (the file could not be opened): “a”"]);
    expect(focusLeft).toBe(0);
  });

  it("once its limit passed, drops what it held, and the target that comes late does not take the keyboard", () => {
    holder.hold(shell);
    press(field, "l");
    vi.advanceTimersByTime(1000);
    press(field, "s");
    expect(reached).toEqual([]);
    vi.advanceTimersByTime(300);
    expect(reports).toEqual(["Not sent to any terminal (the terminal did not start in time): “ls”"]);
    expect(focusLeft).toBe(2);
    press(field, "t");
    expect(reached).toEqual(["t"]);
    expect(taken()).toBeNull();
    // Asked again later (a tab chosen), a target takes the keyboard as usual.
    expect(taken()).toEqual([]);
    // Nor does a refusal after the limit keep the next target from the keyboard.
    holder.hold(shell);
    vi.advanceTimersByTime(1000);
    holder.drop("the terminal failed to start");
    expect(taken()).toEqual([]);
  });

  it("says nothing when nothing was typed, and leaves the focus where it is", () => {
    holder.hold(shell);
    holder.drop("the terminal failed to start");
    vi.advanceTimersByTime(5000);
    expect(reports).toEqual([]);
    expect(focusLeft).toBe(0);
  });

  it("held for another window, hands over what it held at the desktop's mark, losing the keyboard meanwhile or not", () => {
    const handed: (HeldPiece[] | null)[] = [];
    const stopHandingOver = holder.handOverTo((typed) => handed.push(typed));
    holder.holdForAnotherWindow(shell);
    press(field, "e");
    // The other window may be active before the keys the desktop gave this one all came.
    window.dispatchEvent(new FocusEvent("blur"));
    press(oldTerminal, "c");
    expect(handed).toEqual([]);
    expect(mark(field).defaultPrevented).toBe(true);
    expect(handed).toEqual([keys("ec")]);
    // The keys after the mark are the page's; a mark with nothing held answers nothing typed.
    press(field, "x");
    expect(reached).toEqual(["x"]);
    expect(mark(oldTerminal).defaultPrevented).toBe(true);
    expect(handed).toEqual([keys("ec"), []]);
    expect(reached).toEqual(["x"]);
    expect(reports).toEqual([]);
    stopHandingOver();
  });

  it("held for another window, drops what it held once its limit passed, and tells the other window", () => {
    const handed: (HeldPiece[] | null)[] = [];
    const stopHandingOver = holder.handOverTo((typed) => handed.push(typed));
    holder.holdForAnotherWindow(shell);
    press(field, "e");
    vi.advanceTimersByTime(1000);
    expect(handed).toEqual([null]);
    vi.advanceTimersByTime(300);
    expect(reports).toEqual(["Not sent to any terminal (the terminal did not start in time): “e”"]);
    stopHandingOver();
  });

  it("in the other window, gives the target the keys handed over ahead of those typed here", () => {
    holder.awaitHandover(shell);
    press(oldTerminal, "o");
    expect(taken()).toBeNull();
    press(oldTerminal, "Enter");
    let got: HeldPiece[] | null = null;
    holder.take(shell.id, (typed) => {
      got = typed;
    });
    holder.receiveHandover(keys("ech"));
    expect(got).toEqual([...keys("echo"), { data: "\r", paste: false }]);
    expect(reached).toEqual([]);
    expect(holder.holding).toBe(false);
  });

  it("in the other window, drops what it held when the handover failed or came after the limit", () => {
    holder.awaitHandover(shell);
    press(oldTerminal, "o");
    const gave = vi.fn();
    holder.take(shell.id, gave);
    holder.receiveHandover(null);
    vi.advanceTimersByTime(300);
    expect(reports).toEqual([
      "Not sent to any terminal (what was typed in the main window could not be handed over): “o”",
    ]);
    expect(gave).not.toHaveBeenCalled();
    // The target does not take the keyboard: the rest of the line goes nowhere near it.
    expect(taken()).toBeNull();

    holder.awaitHandover(shell);
    press(oldTerminal, "l");
    vi.advanceTimersByTime(1000);
    holder.receiveHandover(keys("ls"));
    vi.advanceTimersByTime(300);
    expect(reports.slice(1)).toEqual(["Not sent to any terminal (the terminal did not start in time): “lsl”"]);
    // Handed over after that ended, it is named on its own.
    holder.receiveHandover(keys("cd"));
    expect(reports.slice(2)).toEqual(["Not sent to any terminal (the terminal did not start in time): “cd”"]);
  });
});

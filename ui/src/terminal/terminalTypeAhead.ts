// Keys typed between the action that opens a terminal and the moment that terminal takes the
// keyboard (the session being made, the emulator's code loading, a busy machine): without a
// holder they would reach whatever had the focus (another terminal, an open file), or
// nothing, and the new shell would get the rest of the line and run it.
import type { TypedKeys } from "../bridge/bridge";
import { terminalKeyMeaning, type KeyPress } from "../shared/keyBindings";
import { useAppStore } from "../stores/appStore";
import { useTerminalStore } from "./terminalStore";

/** How long typed keys are held for a terminal that does not come. */
export const TYPE_AHEAD_LIMIT_MS = 10_000;

const ESC = "\u001b";

/** Keys a shell reads as an escape sequence, as the emulator sends them at a fresh prompt. */
const SEQUENCES: Record<string, string> = {
  ArrowUp: `${ESC}[A`,
  ArrowDown: `${ESC}[B`,
  ArrowRight: `${ESC}[C`,
  ArrowLeft: `${ESC}[D`,
  Home: `${ESC}[H`,
  End: `${ESC}[F`,
  Insert: `${ESC}[2~`,
  Delete: `${ESC}[3~`,
  PageUp: `${ESC}[5~`,
  PageDown: `${ESC}[6~`,
};

/**
 * What a key typed ahead sends to the shell, as the terminal would send it had it the focus;
 * null for a key it would leave to the page (the application's chords, F10) or that sends
 * nothing (a modifier alone).
 */
export function typedAheadText(event: KeyPress): string | null {
  const { key, ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: meta } = event;
  const meaning = terminalKeyMeaning(event);
  if (meaning.kind === "binding") return null;
  if (meaning.kind === "shell") {
    // Control+letter (and Control+backslash): the character's control code.
    return String.fromCharCode(key.toUpperCase().charCodeAt(0) & 0x1f);
  }
  if (meta || ctrl) return null;
  const plain = !shift && !alt;
  if (key.length === 1) return alt ? `${ESC}${key}` : key;
  switch (key) {
    case "Enter":
      return alt ? null : shift ? "\n" : "\r";
    case "Backspace":
      return alt ? `${ESC}\u007f` : "\u007f";
    case "Tab":
      return alt ? null : shift ? `${ESC}[Z` : "\t";
    case "Escape":
      return plain ? ESC : null;
    case "ArrowLeft":
    case "ArrowRight":
      if (alt && !shift) return key === "ArrowLeft" ? `${ESC}b` : `${ESC}f`;
      return plain ? SEQUENCES[key] : null;
    default:
      return plain ? (SEQUENCES[key] ?? null) : null;
  }
}

/** Typed text as a person reads it back: control keys by their names. */
export function shownTyping(data: string): string {
  const names: Record<string, string> = {
    "\r": "⏎",
    "\n": "⏎",
    "\t": "⇥",
    "\u007f": "⌫",
    [`${ESC}[A`]: "↑",
    [`${ESC}[B`]: "↓",
    [`${ESC}[C`]: "→",
    [`${ESC}[D`]: "←",
  };
  let shown = "";
  for (let i = 0; i < data.length;) {
    const sequence = Object.keys(names).find((name) => data.startsWith(name, i));
    if (sequence !== undefined) {
      shown += names[sequence];
      i += sequence.length;
      continue;
    }
    const code = data.charCodeAt(i);
    if (code === 0x1b) shown += "⎋";
    else if (code < 0x20) shown += `^${String.fromCharCode(code + 0x40)}`;
    else shown += data[i];
    i += 1;
  }
  return shown;
}

/** One piece of what was typed ahead: keys, or a paste (which the terminal brackets as its own). */
export type TypedAhead = TypedKeys;

/**
 * The key the desktop sends the page behind the keys it already gave it, once it sends the
 * keys after them to the window the page asked for: what the page holds for that window is
 * complete. No keyboard has it (the key is "Unidentified", with Ctrl, Alt and Shift held).
 */
export function isHandoverMark(event: KeyPress): boolean {
  return event.key === "Unidentified" && event.ctrlKey && event.altKey && event.shiftKey;
}

type HeldEvent = "keydown" | "paste";

interface HoldTarget {
  addEventListener(type: HeldEvent, listener: (event: Event) => void, capture: boolean): void;
  removeEventListener(type: HeldEvent, listener: (event: Event) => void, capture: boolean): void;
}

export interface TypeAheadDeps {
  /** Where keys and pastes arrive (the page's window). */
  target: HoldTarget;
  /** Says what was typed and why it reached no terminal. */
  report(message: string): void;
  /** Takes the keyboard away from the element that had it when a hold ended unanswered, so
   * that the keys typed after it land nowhere rather than in a file. */
  leaveFocus(): void;
  limitMs?: number;
}

/**
 * Holds every key typed while a terminal is on its way to the keyboard (and any paste), in
 * order, wherever the focus is (another terminal included), and gives them to the terminal
 * that takes it. When none can take them (the terminal failed to start, what was typed for
 * it in another window could not be handed over, or `limitMs` passed), none of them is sent
 * anywhere and the page says what was dropped; a terminal that comes after its limit passed
 * does not take the keyboard, so the rest of a line typed meanwhile never reaches its shell.
 */
export class TerminalTypeAhead {
  private held: TypedAhead[] | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private lateTerminal = false;
  // Where what is held for a terminal in another window goes once it is complete (handOverTo).
  private handOver: ((typed: TypedAhead[] | null) => void) | null = null;
  private forAnotherWindow = false;
  // Holding in the terminal window for what the main page held before this window got the keys.
  private awaitingHandover = false;
  // The terminal that asked for the keyboard while the handover is awaited.
  private taker: ((typed: TypedAhead[]) => void) | null = null;

  constructor(private readonly deps: TypeAheadDeps) {}

  /** From now on, what is typed is held for the terminal that opens. */
  hold(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.drop("the terminal did not start in time");
      this.lateTerminal = true;
    }, this.deps.limitMs ?? TYPE_AHEAD_LIMIT_MS);
    this.lateTerminal = false;
    if (this.held !== null) return;
    this.held = [];
    this.deps.target.addEventListener("keydown", this.onKey, true);
    this.deps.target.addEventListener("paste", this.onPaste, true);
  }

  /** Holds for a terminal that opens in another window. The desktop sends the keys typed here
   * to that window once it has the request, and then the handover mark: what is held by then
   * goes to handOverTo's target, to reach the terminal ahead of those keys. */
  holdForAnotherWindow(): void {
    this.hold();
    this.forAnotherWindow = true;
  }

  /** Answers each handover mark with what is held for the other window (nothing, when nothing
   * is: that window waits for the answer all the same); null when it was dropped. */
  handOverTo(handOver: (typed: TypedAhead[] | null) => void): () => void {
    this.handOver = handOver;
    this.deps.target.addEventListener("keydown", this.onMark, true);
    return () => {
      this.deps.target.removeEventListener("keydown", this.onMark, true);
      if (this.handOver === handOver) this.handOver = null;
    };
  }

  /** Holds, in the terminal window, for the keys the main page hands over (receiveHandover):
   * they go to the terminal ahead of those typed here, which came after them. */
  awaitHandover(): void {
    this.hold();
    this.awaitingHandover = true;
  }

  /** What the main page held for this window (null: it dropped it). */
  receiveHandover(typed: TypedAhead[] | null): void {
    if (!this.awaitingHandover || this.held === null) {
      // The terminal's wait ended without it: what was typed meanwhile was dropped already.
      if (typed !== null && typed.length > 0) this.report(typed, "the terminal did not start in time");
      return;
    }
    this.awaitingHandover = false;
    if (typed === null) {
      this.drop("what was typed in the main window could not be handed over");
      this.lateTerminal = true;
      return;
    }
    this.held = [...typed, ...this.held];
    const taker = this.taker;
    this.taker = null;
    if (taker) taker(this.takeHeld());
  }

  get holding(): boolean {
    return this.held !== null;
  }

  /**
   * For the terminal taking the keyboard: `give` gets what was typed, in order, now or once
   * the handover came; never when that terminal comes too late and is not to take the keyboard
   * (its opening was given up on), or what was held is dropped meanwhile. The answer forgets
   * a `give` still waiting.
   */
  take(give: (typed: TypedAhead[]) => void): () => void {
    if (this.lateTerminal) {
      this.lateTerminal = false;
      return () => {};
    }
    if (this.awaitingHandover) {
      this.taker = give;
      return () => {
        if (this.taker === give) this.taker = null;
      };
    }
    give(this.takeHeld());
    return () => {};
  }

  /** No terminal will take what is held: it is dropped, and said when anything was typed. */
  drop(why: string): void {
    // A terminal that failed is not coming late either.
    this.lateTerminal = false;
    if (this.held === null) return;
    const typed = this.held;
    const forAnotherWindow = this.forAnotherWindow;
    this.stop();
    // The other window waits for them: it drops what it holds too.
    if (forAnotherWindow) this.handOver?.(null);
    if (typed.length === 0) return;
    this.deps.leaveFocus();
    this.report(typed, why);
  }

  private report(typed: TypedAhead[], why: string): void {
    const text = typed.map((piece) => shownTyping(piece.data)).join("");
    this.deps.report(`Not sent to any terminal (${why}): “${text}”`);
  }

  private takeHeld(): TypedAhead[] {
    const typed = this.held ?? [];
    this.stop();
    return typed;
  }

  private stop(): void {
    clearTimeout(this.timer);
    this.forAnotherWindow = false;
    this.awaitingHandover = false;
    this.taker = null;
    if (this.held === null) return;
    this.held = null;
    this.deps.target.removeEventListener("keydown", this.onKey, true);
    this.deps.target.removeEventListener("paste", this.onPaste, true);
  }

  private readonly onKey = (event: Event): void => {
    const key = event as KeyboardEvent;
    if (this.held === null || key.defaultPrevented || key.isComposing || isHandoverMark(key)) return;
    const text = typedAheadText(key);
    if (text === null) return;
    key.preventDefault();
    key.stopImmediatePropagation();
    this.held.push({ data: text, paste: false });
  };

  private readonly onMark = (event: Event): void => {
    const key = event as KeyboardEvent;
    if (!isHandoverMark(key)) return;
    key.preventDefault();
    key.stopImmediatePropagation();
    const typed = this.forAnotherWindow ? (this.held ?? []) : [];
    if (this.forAnotherWindow) this.stop();
    this.handOver?.(typed);
  };

  private readonly onPaste = (event: Event): void => {
    const paste = event as ClipboardEvent;
    if (this.held === null) return;
    const text = paste.clipboardData?.getData("text/plain") ?? "";
    paste.preventDefault();
    paste.stopImmediatePropagation();
    if (text !== "") this.held.push({ data: text, paste: true });
  };
}

function leavePageFocus(): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== document.body) focused.blur();
}

/** The page's one holder. */
export const terminalTypeAhead = new TerminalTypeAhead({
  target: window,
  report: (message) => useAppStore.getState().pushToast({ kind: "error", message }),
  leaveFocus: leavePageFocus,
});

// A terminal whose start the daemon refused takes nothing: what was held for it is dropped.
useTerminalStore.subscribe((state, before) => {
  const refused = Object.entries(state.startErrorByWs).some(
    ([ws, error]) => error !== null && before.startErrorByWs[ws] !== error,
  );
  if (refused) terminalTypeAhead.drop("the terminal failed to start");
});

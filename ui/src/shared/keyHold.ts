// Keys typed between the action that opens a target (a terminal, a file's editor, a field) and
// the moment that target takes the keyboard (a session being made, a file being read, code
// loading, a busy machine): without a holder they reach whatever had the focus, or nothing,
// and the target gets the rest of what was typed.
import type { KeyPress } from "./keyBindings";

/** How long typed keys are held for a target that does not come. */
export const KEY_HOLD_LIMIT_MS = 10_000;

/** How long a pause in typing ends the keys typed on for a target that did not come: the
 * person typing for it goes on for a moment before reading why it is not there. */
export const DROPPED_TYPING_PAUSE_MS = 1_000;

/** One piece of what was held: a key as its target reads it, or a paste. */
export interface HeldPiece {
  data: string;
  paste: boolean;
}

/** Where held keys are to go. */
export interface HoldTarget {
  /** Who may take what is held: a take by another finds nothing held for it. */
  id: string;
  /** How the page says what was not delivered: "Not sent to any terminal". */
  notDelivered: string;
  /** Why it is dropped when it does not come within the limit. */
  tooLate: string;
  /** What a key types there, as one piece; null for a key left to the page. */
  text(key: KeyPress): string | null;
  /** Whether a press on this element stays with the target rather than going elsewhere. */
  owns(element: Element): boolean;
}

/** Called with what was held, in order, and whether the target takes the keyboard: not when
 * the person went to another field meanwhile, where the keys typed since went. */
export type Give = (typed: HeldPiece[], keyboard: boolean) => void;

const ESC = "\u001b";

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

/**
 * The key the desktop sends the page behind the keys it already gave it, once it sends the
 * keys after them to the window the page asked for: what the page holds for that window is
 * complete. No keyboard has it (the key is "Unidentified", with Ctrl, Alt and Shift held).
 */
export function isHandoverMark(event: KeyPress): boolean {
  return event.key === "Unidentified" && event.ctrlKey && event.altKey && event.shiftKey;
}

type HeldEvent = "keydown" | "paste" | "pointerdown" | "focusin";

interface EventSource {
  addEventListener(type: HeldEvent, listener: (event: Event) => void, capture: boolean): void;
  removeEventListener(type: HeldEvent, listener: (event: Event) => void, capture: boolean): void;
}

export interface KeyHoldDeps {
  /** Where keys, pastes and presses arrive (the page's window). */
  source: EventSource;
  /** Says what was typed and why it reached no target. */
  report(message: string): void;
  /** Takes the keyboard away from the element that had it when a hold ended unanswered, so
   * that the keys typed after it land nowhere rather than in a file. */
  leaveFocus(): void;
  limitMs?: number;
  pauseMs?: number;
}

/** A target dropped while keys were held for it: what was typed for it, and why it is not there. */
interface Dropped {
  target: HoldTarget;
  typed: HeldPiece[];
  why: string;
  // Keys went in after the drop: the keyboard is left where none of them lands.
  typedOn: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
  // When the last key typed for it was made (the event's time).
  lastAt: number;
  // The page saw no key for a pause: what was typed is named; a key made within a pause of the
  // last one still is typed on (a busy page gets keys late, long after they were made).
  paused: boolean;
}

/** A field of a dialog the person opened (the palette, the switcher) is somewhere they went. */
function isDialogField(element: Element): boolean {
  if (element.closest('[role="dialog"]') === null) return false;
  return (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    (element instanceof HTMLElement && element.isContentEditable)
  );
}

/**
 * Holds every key typed while a target is on its way to the keyboard (and any paste), in
 * order, wherever the focus is, and gives them to the target when it takes the keyboard. A
 * press elsewhere (a click into another field) ends the holding of keys: those typed before it
 * still go to the target, those after it where the person went, and the target then does not
 * take the keyboard. A press made before the key that opened the target is not one: the browser
 * sends presses and keys along separate queues, so a click just before the key can reach the
 * page after it, and the events' own times tell the order they were made in. When the target
 * cannot take them (it failed to open, what was typed for it in another window could not be
 * handed over, or `limitMs` passed), none of them is sent anywhere, nor are the keys typed on
 * for it until a pause in typing (`pauseMs`, also as the keys' own times tell it: a busy page
 * reads keys typed at once long after) or a press or a dialog's field shows the person went
 * elsewhere: the page names them and why, once per pause; a target that comes after its limit
 * passed does not take the keyboard, so the rest of what was typed meanwhile never reaches it.
 */
export class KeyHold {
  private held: HeldPiece[] | null = null;
  private target: HoldTarget | null = null;
  // The target held for last, which a late handover names.
  private lastTarget: HoldTarget | null = null;
  // False once the person went elsewhere: keys are theirs again, what is held still goes.
  private holdingKeys = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // The target that came too late: it does not take the keyboard.
  private late: string | null = null;
  // Where what is held for a target in another window goes once it is complete (handOverTo).
  private handOver: ((typed: HeldPiece[] | null) => void) | null = null;
  private forAnotherWindow = false;
  // Holding in the other window for what the main page held before this window got the keys.
  private awaitingHandover = false;
  // The target that asked for the keyboard while the handover is awaited.
  private taker: Give | null = null;
  // When the last key or press the page got was made (the event's time), and so the one
  // that opened the target when a hold starts.
  private lastInputAt = Number.NEGATIVE_INFINITY;
  private holdStartedAt = Number.NEGATIVE_INFINITY;
  // A press made before the hold began, arriving during it: the focus it moves is no going
  // elsewhere either. Forgotten at the next key or press.
  private pressBefore: EventTarget | null = null;
  // The target dropped last, whose keys typed on at once join what was typed for it.
  private dropped: Dropped | null = null;

  constructor(private readonly deps: KeyHoldDeps) {
    deps.source.addEventListener("keydown", this.onInput, true);
    deps.source.addEventListener("pointerdown", this.onInput, true);
  }

  /** From now on, what is typed is held for `target`, after `pasted` (what the page types for
   * the user there, a path), which goes first as a paste. What was held for another is dropped,
   * and that other does not take the keyboard when it comes. */
  hold(target: HoldTarget, pasted?: string): void {
    this.endDropped();
    let superseded: string | null = null;
    if (this.target !== null && this.target.id !== target.id) {
      superseded = this.target.id;
      this.dropHeld("something else was opened meanwhile", false);
    }
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const late = this.target;
      this.drop(late?.tooLate ?? "it did not come in time");
      this.late = late?.id ?? null;
    }, this.deps.limitMs ?? KEY_HOLD_LIMIT_MS);
    this.late = superseded;
    this.holdStartedAt = this.lastInputAt;
    this.target = target;
    this.lastTarget = target;
    this.holdingKeys = true;
    const first = pasted !== undefined && pasted !== "" ? [{ data: pasted, paste: true }] : [];
    if (this.held !== null) {
      this.held.push(...first);
      return;
    }
    this.held = first;
    this.deps.source.addEventListener("keydown", this.onKey, true);
    this.deps.source.addEventListener("paste", this.onPaste, true);
    this.deps.source.addEventListener("pointerdown", this.onPress, true);
    this.deps.source.addEventListener("focusin", this.onFocus, true);
  }

  /** Holds for a target that opens in another window. The desktop sends the keys typed here
   * to that window once it has the request, and then the handover mark: what is held by then
   * goes to handOverTo's target, to reach the target ahead of those keys. `pasted` goes first,
   * as a paste (what the page types for the user there, a path). */
  holdForAnotherWindow(target: HoldTarget, pasted?: string): void {
    this.hold(target, pasted);
    this.forAnotherWindow = true;
  }

  /** Answers each handover mark with what is held for the other window (nothing, when nothing
   * is: that window waits for the answer all the same); null when it was dropped. */
  handOverTo(handOver: (typed: HeldPiece[] | null) => void): () => void {
    this.handOver = handOver;
    this.deps.source.addEventListener("keydown", this.onMark, true);
    return () => {
      this.deps.source.removeEventListener("keydown", this.onMark, true);
      if (this.handOver === handOver) this.handOver = null;
    };
  }

  /** Holds, in the other window, for the keys the main page hands over (receiveHandover):
   * they go to the target ahead of those typed here, which came after them. */
  awaitHandover(target: HoldTarget): void {
    this.hold(target);
    this.awaitingHandover = true;
  }

  /** What the main page held for this window (null: it dropped it). */
  receiveHandover(typed: HeldPiece[] | null): void {
    const target = this.target;
    if (!this.awaitingHandover || this.held === null || target === null) {
      // The wait ended without it: what was typed meanwhile was dropped already.
      const named = target ?? this.lastTarget;
      if (typed === null || typed.length === 0 || named === null) return;
      // They were typed before what is still being typed on for it here: one message names all.
      if (this.dropped?.target.id === named.id && !this.dropped.paused) this.dropped.typed.unshift(...typed);
      else this.report(named, typed, named.tooLate);
      return;
    }
    this.awaitingHandover = false;
    if (typed === null) {
      this.drop("what was typed in the main window could not be handed over");
      this.late = target.id;
      return;
    }
    this.held = [...typed, ...this.held];
    const taker = this.taker;
    this.taker = null;
    if (taker) taker(...this.takeHeld());
  }

  /** What is held for `id` is for `target` from now on (what `id` stood for became known, as a
   * search's hit once its answer came); false when nothing is held for `id`. */
  retarget(id: string, target: HoldTarget): boolean {
    if (this.held === null || this.target?.id !== id) return false;
    this.target = target;
    this.lastTarget = target;
    return true;
  }

  get holding(): boolean {
    return this.held !== null;
  }

  /** Whether keys are held for `id` now. */
  holdsFor(id: string): boolean {
    return this.held !== null && this.target?.id === id;
  }

  /**
   * For the target `id` taking the keyboard: `give` gets what was typed for it, in order, now
   * or once the handover came, and whether to take the keyboard; never when that target comes
   * too late and is not to take the keyboard (its opening was given up on), or what was held
   * is dropped meanwhile. Another target than the one held for gets nothing and the keyboard.
   * The answer forgets a `give` still waiting.
   */
  take(id: string, give: Give): () => void {
    if (this.late === id) {
      this.late = null;
      return () => {};
    }
    if (this.held === null || this.target?.id !== id) {
      give([], true);
      return () => {};
    }
    if (this.awaitingHandover) {
      this.taker = give;
      return () => {
        if (this.taker === give) this.taker = null;
      };
    }
    give(...this.takeHeld());
    return () => {};
  }

  /** No target will take what is held: it is dropped, with the keys typed on for it at once,
   * and said when anything was typed. */
  drop(why: string): void {
    this.dropHeld(why, true);
  }

  /** The target the person is typing into went away under them (another file shown in its
   * place at an agent's request): what they type on at once was for it, and is dropped and
   * named as for a target that failed to open, not typed into what took its place. Keys held
   * for a target on its way stay that target's. */
  takenAway(target: HoldTarget, why: string): void {
    if (this.held !== null) return;
    this.hold(target);
    this.drop(why);
  }

  /** Drops what is held for `id` only. */
  dropFor(id: string, why: string): void {
    if (this.target?.id === id) this.drop(why);
  }

  // `typedOn`: the keys typed on at once go with what was held (a failure); else (another
  // target was asked for) they are that target's.
  private dropHeld(why: string, typedOn: boolean): void {
    // A target that failed is not coming late either.
    this.late = null;
    const target = this.target;
    if (this.held === null || target === null) return;
    const typed = this.held;
    const forAnotherWindow = this.forAnotherWindow;
    const holdingKeys = this.holdingKeys;
    this.stop();
    // The other window waits for them: it drops what it holds too.
    if (forAnotherWindow) this.handOver?.(null);
    // Where the person went, the keys they typed since stay theirs.
    if (holdingKeys && typed.length > 0) this.deps.leaveFocus();
    if (!holdingKeys || !typedOn) {
      if (typed.length > 0) this.report(target, typed, why);
      return;
    }
    // Giving the keyboard back where it was would type the rest there.
    this.dropped = { target, typed, why, typedOn: false, timer: undefined, lastAt: this.lastInputAt, paused: false };
    this.waitForPause();
    this.deps.source.addEventListener("keydown", this.onKeyDropped, true);
    this.deps.source.addEventListener("paste", this.onPasteDropped, true);
    this.deps.source.addEventListener("pointerdown", this.onPressDropped, true);
    this.deps.source.addEventListener("focusin", this.onFocusDropped, true);
  }

  private waitForPause(): void {
    const dropped = this.dropped;
    if (dropped === null) return;
    clearTimeout(dropped.timer);
    dropped.timer = setTimeout(() => {
      if (dropped.typedOn) this.deps.leaveFocus();
      // Named now; the keys made at once but not yet read still go with it.
      const typed = dropped.typed;
      dropped.typed = [];
      dropped.typedOn = false;
      dropped.paused = true;
      if (typed.length > 0) this.report(dropped.target, typed, dropped.why);
    }, this.pauseMs());
  }

  private pauseMs(): number {
    return this.deps.pauseMs ?? DROPPED_TYPING_PAUSE_MS;
  }

  /** The keys typed on for the dropped target end: all of them are named, once. */
  private endDropped(): void {
    const dropped = this.dropped;
    if (dropped === null) return;
    this.dropped = null;
    clearTimeout(dropped.timer);
    this.deps.source.removeEventListener("keydown", this.onKeyDropped, true);
    this.deps.source.removeEventListener("paste", this.onPasteDropped, true);
    this.deps.source.removeEventListener("pointerdown", this.onPressDropped, true);
    this.deps.source.removeEventListener("focusin", this.onFocusDropped, true);
    if (dropped.typed.length > 0) this.report(dropped.target, dropped.typed, dropped.why);
  }

  private readonly onKeyDropped = (event: Event): void => {
    const key = event as KeyboardEvent;
    const dropped = this.dropped;
    if (dropped === null || key.defaultPrevented || key.isComposing || isHandoverMark(key)) return;
    // A chord is a command of the person's, not more of the typing.
    if (key.ctrlKey || key.metaKey || key.altKey) return;
    const text = dropped.target.text(key);
    if (text === null) return;
    // Made after a pause in typing: the person typed on elsewhere.
    if (dropped.paused && !(key.timeStamp - dropped.lastAt < this.pauseMs())) {
      this.endDropped();
      return;
    }
    key.preventDefault();
    key.stopImmediatePropagation();
    dropped.typed.push({ data: text, paste: false });
    dropped.typedOn = true;
    dropped.lastAt = key.timeStamp;
    this.waitForPause();
  };

  private readonly onPasteDropped = (event: Event): void => {
    const paste = event as ClipboardEvent;
    const dropped = this.dropped;
    if (dropped === null) return;
    // After the pause, a paste is the person's next step.
    if (dropped.paused) {
      this.endDropped();
      return;
    }
    const text = paste.clipboardData?.getData("text/plain") ?? "";
    paste.preventDefault();
    paste.stopImmediatePropagation();
    if (text !== "") dropped.typed.push({ data: text, paste: true });
    dropped.typedOn = true;
    this.waitForPause();
  };

  // The person went elsewhere: what they type there is theirs.
  private readonly onPressDropped = (): void => this.endDropped();

  private readonly onFocusDropped = (event: Event): void => {
    if (event.target instanceof Element && isDialogField(event.target)) this.endDropped();
  };

  private report(target: HoldTarget, typed: HeldPiece[], why: string): void {
    const text = typed.map((piece) => shownTyping(piece.data)).join("");
    this.deps.report(`${target.notDelivered} (${why}): “${text}”`);
  }

  private takeHeld(): [HeldPiece[], boolean] {
    const typed = this.held ?? [];
    const keyboard = this.holdingKeys;
    this.stop();
    return [typed, keyboard];
  }

  private stop(): void {
    clearTimeout(this.timer);
    this.forAnotherWindow = false;
    this.awaitingHandover = false;
    this.taker = null;
    this.target = null;
    this.holdingKeys = false;
    if (this.held === null) return;
    this.held = null;
    this.deps.source.removeEventListener("keydown", this.onKey, true);
    this.deps.source.removeEventListener("paste", this.onPaste, true);
    this.deps.source.removeEventListener("pointerdown", this.onPress, true);
    this.deps.source.removeEventListener("focusin", this.onFocus, true);
  }

  /** The person went elsewhere: what they type from now on goes there. */
  private wentElsewhere(element: EventTarget | null): void {
    if (this.held === null || this.target === null || !this.holdingKeys) return;
    if (element instanceof Element && this.target.owns(element)) return;
    this.holdingKeys = false;
  }

  private readonly onInput = (event: Event): void => {
    if (isHandoverMark(event as KeyboardEvent)) return;
    this.lastInputAt = event.timeStamp;
    this.pressBefore = null;
  };

  private readonly onPress = (event: Event): void => {
    if (event.timeStamp <= this.holdStartedAt) {
      this.pressBefore = event.target;
      return;
    }
    this.wentElsewhere(event.target);
  };

  private readonly onFocus = (event: Event): void => {
    const element = event.target;
    if (!(element instanceof Element) || !isDialogField(element)) return;
    // Focus follows a press to the pressed element or the field around it.
    if (this.pressBefore instanceof Node && element.contains(this.pressBefore)) return;
    this.wentElsewhere(element);
  };

  private readonly onKey = (event: Event): void => {
    const key = event as KeyboardEvent;
    if (this.held === null || this.target === null || !this.holdingKeys) return;
    if (key.defaultPrevented || key.isComposing || isHandoverMark(key)) return;
    const text = this.target.text(key);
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
    if (this.held === null || !this.holdingKeys) return;
    const text = paste.clipboardData?.getData("text/plain") ?? "";
    paste.preventDefault();
    paste.stopImmediatePropagation();
    if (text !== "") this.held.push({ data: text, paste: true });
  };
}

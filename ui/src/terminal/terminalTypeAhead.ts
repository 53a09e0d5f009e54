// Keys typed between the shortcut that opens a terminal and the moment that terminal takes
// the keyboard (the session being made, the emulator's code loading): without a holder they
// would reach whatever had the focus, or nothing, and the shell would get the rest of the line.

/** How long typed keys are held for a terminal that does not come. */
export const TYPE_AHEAD_LIMIT_MS = 10_000;

/** What a key typed ahead sends to the shell; null for keys left to the page (shortcuts). */
export function typedAheadText(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): string | null {
  if (event.metaKey || event.altKey || event.ctrlKey) return null;
  if (event.key.length === 1) return event.key;
  switch (event.key) {
    case "Enter":
      return "\r";
    case "Backspace":
      return "\u007f";
    case "Tab":
      return "\t";
    default:
      return null;
  }
}

interface KeyTarget {
  addEventListener(type: "keydown", listener: (event: KeyboardEvent) => void, capture: boolean): void;
  removeEventListener(type: "keydown", listener: (event: KeyboardEvent) => void, capture: boolean): void;
}

/**
 * Holds the text keys typed while a terminal is on its way to the keyboard, in order, and
 * gives them to the terminal that takes it. Keys typed into a terminal already there go
 * their own way; nothing is held past `TYPE_AHEAD_LIMIT_MS`.
 */
export class TerminalTypeAhead {
  private held: string[] | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly target: KeyTarget,
    private readonly limitMs = TYPE_AHEAD_LIMIT_MS,
  ) {}

  /** From now on, keys typed outside a terminal are held for the one that opens. */
  hold(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.drop(), this.limitMs);
    if (this.held !== null) return;
    this.held = [];
    this.target.addEventListener("keydown", this.onKey, true);
  }

  /** Stops holding and gives what was typed, in order. */
  take(): string {
    const text = (this.held ?? []).join("");
    this.drop();
    return text;
  }

  drop(): void {
    clearTimeout(this.timer);
    if (this.held === null) return;
    this.held = null;
    this.target.removeEventListener("keydown", this.onKey, true);
  }

  private readonly onKey = (event: KeyboardEvent): void => {
    if (this.held === null || event.defaultPrevented || event.isComposing) return;
    if (event.target instanceof Element && event.target.closest(".xterm")) return;
    const text = typedAheadText(event);
    if (text === null) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    this.held.push(text);
  };
}

/** The page's one holder. */
export const terminalTypeAhead = new TerminalTypeAhead(window);

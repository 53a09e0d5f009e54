// The one table of the application's keys (keyBindings.json, which the desktop menu reads
// too): what a chord means while a terminal has the focus, and how a key is labelled on this
// platform ("Ctrl+Shift+F" on Linux and Windows, "⌘⇧F" on macOS).
import table from "./keyBindings.json";

export type BindingId = (typeof table.bindings)[number]["id"];

interface Binding {
  id: string;
  keys: string;
  inTerminal?: string | null;
}

export interface Chord {
  /** Command on macOS, Control elsewhere; the page accepts either on every platform. */
  primary: boolean;
  /** Control itself (Control+backquote). */
  control: boolean;
  shift: boolean;
  alt: boolean;
  /** Lower case for letters. */
  key: string;
}

export interface KeyPress {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function parseChord(text: string): Chord {
  const parts = text.split("+");
  // "CmdOrCtrl+=" and "CmdOrCtrl++" both end in the key itself.
  const key = parts.pop() || "+";
  const mods = new Set(parts);
  return {
    primary: mods.has("CmdOrCtrl"),
    control: mods.has("Ctrl"),
    shift: mods.has("Shift"),
    alt: mods.has("Alt"),
    key: key.length === 1 ? key.toLowerCase() : key,
  };
}

export const BINDINGS: readonly Binding[] = table.bindings;

function binding(id: BindingId): Binding {
  const found = BINDINGS.find((b) => b.id === id);
  if (!found) throw new Error(`no key binding ${id}`);
  return found;
}

/** The chord of a binding, in or out of a terminal; null when it has none there. */
export function chordText(id: BindingId, inTerminal = false): string | null {
  const b = binding(id);
  if (inTerminal && b.inTerminal !== undefined) return b.inTerminal;
  return b.keys;
}

const LETTER = /^[a-z]$/;

function pressedKey(event: KeyPress): string {
  if (event.code === "Backquote") return "`";
  if (event.code === "Backslash") return "\\";
  // Option changes the character on macOS, so a letter with Alt is its physical key.
  if (event.altKey && event.code?.startsWith("Key")) return event.code.slice(3).toLowerCase();
  if (event.key.length === 1) return event.key.toLowerCase();
  // Shift and a letter on some layouts reports the letter's code only.
  if (event.code?.startsWith("Key")) return event.code.slice(3).toLowerCase();
  return event.key;
}

export function matches(event: KeyPress, chord: Chord): boolean {
  const key = pressedKey(event);
  // "+" shares the "=" key on many layouts, shifted or not.
  const plusForEquals = chord.key === "=" && key === "+";
  if (key !== chord.key && !plusForEquals) return false;
  // A digit or sign may need Shift on the user's layout (the digits on AZERTY), so Shift
  // counts only for letters and for chords that name it.
  const shiftFree = !chord.shift && chord.key.length === 1 && !LETTER.test(chord.key);
  if ((event.shiftKey !== chord.shift && !shiftFree) || event.altKey !== chord.alt) return false;
  if (chord.control) return event.ctrlKey && !event.metaKey;
  if (chord.primary) return event.metaKey || event.ctrlKey;
  return !event.metaKey && !event.ctrlKey;
}

// Bindings that the focused text (undo, clipboard, find, submit) or the window itself (the
// desktop menu's quit and close) answer; the page's handler answers the rest.
const NOT_THE_PAGES: ReadonlySet<string> = new Set([
  "undo",
  "redo",
  "cut",
  "copy",
  "paste",
  "select_all",
  "terminal_find",
  "submit_text",
  "quit",
  "close_window",
]);

/** The page binding a key press is, outside a terminal; null for any other key. */
export function pageBindingOf(event: KeyPress): BindingId | null {
  const b = BINDINGS.find((each) => !NOT_THE_PAGES.has(each.id) && matches(event, parseChord(each.keys)));
  return b ? (b.id as BindingId) : null;
}

/**
 * The binding a key press is, outside a terminal; null for any other key. A terminal's own
 * chord (Control+Shift+S) answers outside a terminal too, so one chord works everywhere.
 */
export function bindingOf(event: KeyPress): BindingId | null {
  const b =
    BINDINGS.find((each) => matches(event, parseChord(each.keys))) ??
    BINDINGS.find((each) => typeof each.inTerminal === "string" && matches(event, parseChord(each.inTerminal)));
  return b ? (b.id as BindingId) : null;
}

/**
 * A plain Control+letter (or Control+backslash) that a shell reads as a control character:
 * inside a terminal it is the shell's.
 */
export function isShellControlKey(event: KeyPress): boolean {
  if (!event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  const key = pressedKey(event);
  return LETTER.test(key) || key === "\\";
}

export type TerminalKeyMeaning =
  /** The terminal's shell reads the key. */
  | { kind: "shell" }
  /** The key as the page's bindings know it outside a terminal. */
  | { kind: "binding"; id: BindingId; press: KeyPress }
  /** Not one of the table's chords. */
  | { kind: "none" };

/**
 * What a key pressed with the focus in a terminal means. With Command (macOS) the bindings
 * stay as they are; with Control the `inTerminal` chords apply, and the key answers as the
 * binding's own chord would outside the terminal.
 */
export function terminalKeyMeaning(event: KeyPress): TerminalKeyMeaning {
  if (event.metaKey || !event.ctrlKey) {
    const b = BINDINGS.find((each) => matches(event, parseChord(each.keys)));
    return b ? { kind: "binding", id: b.id as BindingId, press: event } : { kind: "none" };
  }
  for (const b of BINDINGS) {
    const text = b.inTerminal === undefined ? b.keys : b.inTerminal;
    if (text === null || !matches(event, parseChord(text))) continue;
    const own = parseChord(b.keys);
    const press: KeyPress = {
      key: own.key,
      code: event.code,
      metaKey: false,
      ctrlKey: true,
      shiftKey: own.shift,
      altKey: own.alt,
    };
    return { kind: "binding", id: b.id as BindingId, press };
  }
  return isShellControlKey(event) ? { kind: "shell" } : { kind: "none" };
}

export type KeyPlatform = "mac" | "other";

export function currentKeyPlatform(): KeyPlatform {
  if (typeof navigator === "undefined") return "other";
  const platform =
    (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform ??
    navigator.platform ??
    "";
  return /mac|iphone|ipad/i.test(platform) ? "mac" : "other";
}

const MAC_SYMBOLS: Record<string, string> = { CmdOrCtrl: "⌘", Ctrl: "⌃", Shift: "⇧", Alt: "⌥" };
const OTHER_NAMES: Record<string, string> = { CmdOrCtrl: "Ctrl", Ctrl: "Ctrl", Shift: "Shift", Alt: "Alt" };

/** "Ctrl+Shift+F" or "⌘⇧F" for a chord written in the table's notation. */
export function formatChord(text: string, platform: KeyPlatform = currentKeyPlatform()): string {
  const parts = text.split("+");
  const key = parts.pop() || "+";
  const shown = key.length === 1 ? key.toUpperCase() : key;
  if (platform === "mac") return parts.map((m) => MAC_SYMBOLS[m] ?? m).join("") + shown;
  return [...parts.map((m) => OTHER_NAMES[m] ?? m), shown].join("+");
}

/**
 * The label of a binding on this platform, in or out of a terminal; null when the binding has
 * no key there. On macOS the Command chords hold everywhere.
 */
export function keyLabel(id: BindingId, options: { inTerminal?: boolean; platform?: KeyPlatform } = {}): string | null {
  const platform = options.platform ?? currentKeyPlatform();
  const text = chordText(id, options.inTerminal === true && platform !== "mac");
  return text === null ? null : formatChord(text, platform);
}

/** "Toggle Sidebar (Ctrl+B)", or the bare text when the binding has no key there. */
export function withKey(
  text: string,
  id: BindingId,
  options: { inTerminal?: boolean; platform?: KeyPlatform } = {},
): string {
  const label = keyLabel(id, options);
  return label === null ? text : `${text} (${label})`;
}

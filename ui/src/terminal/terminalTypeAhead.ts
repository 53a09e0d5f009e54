// What the page's key hold holds for a terminal that opens: each key as the shell reads it,
// so that the new shell gets the line typed while it started, and nothing else does.
import { terminalKeyMeaning, type KeyPress } from "../shared/keyBindings";
import type { HoldTarget } from "../shared/keyHold";
import { pageKeyHold } from "../stores/pageKeyHold";
import { useTerminalStore } from "./terminalStore";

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

/** What is held for a terminal, wherever it opens; a press in the drawer stays with it. */
export const terminalHold: HoldTarget = {
  id: "terminal",
  notDelivered: "Not sent to any terminal",
  tooLate: "the terminal did not start in time",
  text: typedAheadText,
  owns: (element) => element.closest(".terminal-drawer, .terminal-window") !== null,
};

/** From now on, what is typed is held for the terminal that opens, after `pasted` (a path the
 * page types for the user). */
export function holdKeysForTerminal(pasted?: string): void {
  pageKeyHold.hold(terminalHold, pasted);
}

// A terminal whose start the daemon refused takes nothing: what was held for it is dropped.
useTerminalStore.subscribe((state, before) => {
  const refused = Object.entries(state.startErrorByWs).some(
    ([ws, error]) => error !== null && before.startErrorByWs[ws] !== error,
  );
  if (refused) pageKeyHold.dropFor(terminalHold.id, "the terminal failed to start");
});

// The page's key bindings: Command and Control count alike on every platform, except that a
// plain Control+letter in a terminal is its shell's (the table in keyBindings.json).
import { terminalKeyMeaning } from "../shared/keyBindings";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";

export interface KeyInput {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const MODE_KEYS = { "1": "code", "2": "review", "3": "git" } as const;

/** The action for one key-down, or null when the page leaves the key alone. */
export function shortcutFor(pressed: KeyInput, state: ShortcutState): ShortcutAction | null {
  let event = pressed;
  if (state.focusInTerminal) {
    const meaning = terminalKeyMeaning(pressed);
    if (meaning.kind === "shell") return null;
    if (meaning.kind === "binding") event = { ...pressed, ...meaning.press, code: pressed.code ?? "" };
  }
  const { metaKey: meta, ctrlKey: ctrl, shiftKey: shift, altKey: alt, key } = event;
  const ws = state.workspaceId;
  if (ctrl && !meta && !alt && (key === "`" || event.code === "Backquote")) {
    return ws ? { type: "toggleTerminal", workspaceId: ws } : null;
  }
  if (!meta && !ctrl) return null;
  const letter = key.toLowerCase();

  if (key === "," && !shift && !alt) return { type: "openSettings" };
  if (letter === "j" && shift) return ws && state.drawerOpen ? { type: "toggleMaximizeTerminal" } : null;
  if (letter === "j") return ws ? { type: "toggleTerminal", workspaceId: ws } : null;
  if (letter === "t" && shift) return ws ? { type: "newTerminal", workspaceId: ws } : null;
  if (letter === "w" && !shift && !alt) return ws ? { type: "closeTab", workspaceId: ws } : null;
  // Option changes the character on macOS, so the physical key counts too.
  if (alt && (letter === "p" || event.code === "KeyP")) return { type: "toggleWorkspaceSwitcher" };
  if (letter === "r" && shift && state.bridgeKind === "desktop-shell") return { type: "openRemoteHost" };
  if (letter === "f" && shift) return { type: "palette", mode: "search" };
  if (letter === "f" && state.focusInTerminal) {
    return ws && state.focusedTerminalSessionId
      ? { type: "toggleTerminalSearch", sessionId: state.focusedTerminalSessionId }
      : null;
  }
  if (
    letter === "c" &&
    shift &&
    state.mode === "review" &&
    state.hasOpenReviewNotes &&
    !state.targetEditable &&
    !state.textSelected
  ) {
    return { type: "copyOpenReviewNotes" };
  }
  if (letter === "p" && shift) return { type: "palette", mode: "commands" };
  if (letter === "p") return { type: "palette", mode: "files" };
  if (letter === "k") return clearTerminalOrCommands(state);
  if (letter === "b") return { type: "toggleSidebar" };
  if (key === "\\") return ws ? { type: "toggleSplit", workspaceId: ws } : { type: "swallow" };
  if (key === "1" || key === "2" || key === "3") return { type: "setMode", mode: MODE_KEYS[key] };
  if (key === "=" || key === "+") return { type: "stepFontSize", delta: 1 };
  if (key === "-") return { type: "stepFontSize", delta: -1 };
  if (key === "0") return { type: "resetFontSize" };
  if (letter === "o") return { type: "openWorkspaceFolder" };
  if (letter === "s") return saveFromKeyboard(state);
  if (key === "Enter" && shift && state.mode === "review") {
    return ws && state.reviewSelectedPath ? { type: "markReviewedAndAdvance", path: state.reviewSelectedPath } : null;
  }
  return null;
}

export function clearTerminalOrCommands(state: ShortcutState): ShortcutAction {
  return state.workspaceId && state.focusInTerminal
    ? { type: "clearTerminal", workspaceId: state.workspaceId }
    : { type: "palette", mode: "commands" };
}

// A focused code editor saves on its own, so the review save is only for keys from elsewhere;
// the graph view has nothing to save from the keyboard.
function saveFromKeyboard(state: ShortcutState): ShortcutAction | null {
  const ws = state.workspaceId;
  if (!ws) return null;
  if (state.mode === "code")
    return state.focusedTabPath ? { type: "saveFile", workspaceId: ws, path: state.focusedTabPath } : null;
  if (state.mode === "review") return state.targetInCodeEditor ? null : { type: "saveReviewDiff" };
  return null;
}

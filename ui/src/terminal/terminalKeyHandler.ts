import type { Terminal } from "@xterm/xterm";
import { terminalKeyAction } from "./terminalKeys";
import { useTerminalStore } from "./terminalStore";
import { quietly } from "../shared/quietly";

/** Routes the emulator's key presses: to the shell, to the page, or to a terminal command. */
export function attachTerminalKeys(
  term: Terminal,
  workspaceId: string,
  sessionId: string,
  sendInput: (data: string) => void,
): void {
  term.attachCustomKeyEventHandler((event) => {
    const exited = (useTerminalStore.getState().sessionsByWs[workspaceId] ?? []).some(
      (s) => s.id === sessionId && s.exited,
    );
    const action = terminalKeyAction(event, { exited, hasSelection: term.hasSelection() });
    switch (action.kind) {
      case "emulator":
        return true;
      case "page":
        return false;
      case "closeExited":
        event.preventDefault();
        void useTerminalStore.getState().closeTerminal(workspaceId, sessionId);
        return false;
      case "copySelection":
        event.preventDefault();
        quietly(navigator.clipboard?.writeText(term.getSelection()));
        term.clearSelection();
        return false;
      case "clear":
        event.preventDefault();
        term.clear();
        return false;
      case "openFind":
        // Ends at the find box: the page's own find must not see it.
        event.preventDefault();
        event.stopPropagation();
        useTerminalStore.getState().toggleSearch(sessionId, true);
        return false;
      case "input":
        event.preventDefault();
        sendInput(action.data);
        return false;
    }
  });
}

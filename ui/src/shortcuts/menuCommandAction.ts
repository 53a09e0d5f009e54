// The desktop menu's item ids, mapped onto the same actions as the key bindings.
import type { ShortcutAction, ShortcutState } from "./shortcutActions";
import { clearTerminalOrCommands } from "./shortcutDecision";

export function menuCommandAction(id: string, state: ShortcutState): ShortcutAction | null {
  const ws = state.workspaceId;
  switch (id) {
    case "open_workspace":
      return { type: "openWorkspaceFolder" };
    case "save_file":
      if (!ws) return null;
      if (state.mode === "review") return { type: "saveReviewDiff" };
      return state.focusedTabPath ? { type: "saveFile", workspaceId: ws, path: state.focusedTabPath } : null;
    case "mode_code":
      return { type: "setMode", mode: "code" };
    case "mode_review":
      return { type: "setMode", mode: "review" };
    case "mode_git":
      return { type: "setMode", mode: "git" };
    case "quick_open":
      return { type: "palette", mode: "files" };
    case "workspace_search":
      return { type: "palette", mode: "search" };
    case "command_palette":
      return clearTerminalOrCommands(state);
    case "toggle_sidebar":
      return { type: "toggleSidebar" };
    case "toggle_split":
      return ws ? { type: "toggleSplit", workspaceId: ws } : null;
    case "toggle_terminal":
      return ws ? { type: "toggleTerminal", workspaceId: ws } : null;
    case "new_terminal":
      return ws ? { type: "newTerminal", workspaceId: ws } : null;
    case "close_tab":
      return { type: "closeTab", workspaceId: ws };
    case "open_settings":
      return { type: "openSettings" };
    case "remote_host":
      return { type: "openRemoteHost" };
    case "mcp_setup":
      return { type: "openAgentConnection" };
    case "check_updates":
      return { type: "checkUpdates" };
    default:
      return null;
  }
}

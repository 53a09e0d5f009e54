// The one registry of the page's commands: the rows of the command table (their ids, menu and
// palette labels and keys) joined with what each runs. The palette lists the rows with a
// palette entry, the menu mapping reads the rows the menu shows, the key handler the rows
// with keys, and all carry the action out through `runShortcutAction`.
import { colorSchemes } from "../appearance/colorSchemes";
import type { Bridge } from "../bridge/bridge";
import { COMMAND_ROWS, type CommandRow } from "../shared/commandTable";
import { useEditorStore } from "../stores/editorStore";
import type { AppearanceMode } from "../stores/settingsStore";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";

/** Who asks: the palette, the desktop menu (its item or its accelerator), or a key the page saw. */
export type CommandSource = "palette" | "menu" | "key";

export interface CommandBehaviour {
  /** The palette shows the key's chord inside a terminal. */
  showInTerminalKey?: boolean;
  /** The key answers, and the palette shows it, only in the desktop, where the key is the page's. */
  keyInDesktopOnly?: boolean;
  /** Listed in the palette only when the host can do it. */
  offered?(bridge: Bridge): boolean;
  /**
   * The action now; null when it does not apply (most need a workspace). A key runs the first
   * of its commands that applies.
   */
  action(state: ShortcutState, from: CommandSource): ShortcutAction | null;
}

export type Command = CommandRow & CommandBehaviour;

const withWorkspace =
  (make: (ws: string) => ShortcutAction | null) =>
  (state: ShortcutState): ShortcutAction | null =>
    state.workspaceId ? make(state.workspaceId) : null;

const appearance = (mode: AppearanceMode): CommandBehaviour => ({
  action: () => ({ type: "setAppearance", mode }),
});

export function clearTerminalOrCommands(state: ShortcutState): ShortcutAction {
  return state.workspaceId && state.focusInTerminal
    ? { type: "clearTerminal", workspaceId: state.workspaceId }
    : { type: "palette", mode: "commands" };
}

// The menu saves the focused tab, or the review's diff.
function menuSave(state: ShortcutState): ShortcutAction | null {
  const ws = state.workspaceId;
  if (!ws) return null;
  if (state.mode === "review") return { type: "saveReviewDiff" };
  return state.focusedTabPath ? { type: "saveFile", workspaceId: ws, path: state.focusedTabPath } : null;
}

// A focused code editor saves on its own, so the review save is only for keys from elsewhere;
// the graph view has nothing to save from the keyboard.
function keySave(state: ShortcutState): ShortcutAction | null {
  const ws = state.workspaceId;
  if (!ws) return null;
  if (state.mode === "code")
    return state.focusedTabPath ? { type: "saveFile", workspaceId: ws, path: state.focusedTabPath } : null;
  if (state.mode === "review") return state.targetInCodeEditor ? null : { type: "saveReviewDiff" };
  return null;
}

// The palette saves the primary pane's active file.
function paletteSave(ws: string): ShortcutAction | null {
  const path = useEditorStore.getState().activePrimaryByWs[ws];
  return path ? { type: "saveFile", workspaceId: ws, path } : null;
}

// The key copies only where the notes are shown and the key is not a text copy.
function keyCopiesNotes(state: ShortcutState): boolean {
  return state.mode === "review" && state.hasOpenReviewNotes && !state.targetEditable && !state.textSelected;
}

/** What each row of the command table runs, by the row's id. */
export const BEHAVIOURS: Readonly<Record<string, CommandBehaviour>> = {
  mode_code: { action: () => ({ type: "setMode", mode: "code" }) },
  mode_review: { action: () => ({ type: "setMode", mode: "review" }) },
  mode_git: { action: () => ({ type: "setMode", mode: "git" }) },
  toggle_sidebar: { action: () => ({ type: "toggleSidebar" }) },
  show_files: { action: () => ({ type: "showSidebarTab", tab: "files" }) },
  show_git_changes: { action: () => ({ type: "showSidebarTab", tab: "git" }) },
  toggle_split: {
    // Without a workspace the key is still claimed, so the browser does nothing with it.
    action: (state, from) =>
      state.workspaceId
        ? { type: "toggleSplit", workspaceId: state.workspaceId }
        : from === "key"
          ? { type: "swallow" }
          : null,
  },
  toggle_terminal: {
    // The menu, as the key, opens the detached terminal window when the terminal is undocked.
    action: (state, from) =>
      withWorkspace((ws) =>
        from === "palette" ? { type: "toggleDrawer", workspaceId: ws } : { type: "toggleTerminal", workspaceId: ws },
      )(state),
  },
  new_terminal: {
    action: (state, from) =>
      withWorkspace((ws) =>
        from === "palette" ? { type: "openTerminal", workspaceId: ws } : { type: "newTerminal", workspaceId: ws },
      )(state),
  },
  split_terminal: { action: withWorkspace((ws) => ({ type: "toggleSplitTerminal", workspaceId: ws })) },
  // A closed drawer opens first, so that the maximised drawer shows.
  maximize_terminal: { action: withWorkspace(() => ({ type: "toggleMaximizeTerminal" })) },
  clear_terminal: {
    showInTerminalKey: true,
    // Its key is the command palette's: it clears only with the focus in a terminal.
    action: (state, from) =>
      from === "key" && !state.focusInTerminal
        ? null
        : withWorkspace((ws) => ({ type: "clearTerminal", workspaceId: ws }))(state),
  },
  save_file: {
    action: (state, from) =>
      from === "menu" ? menuSave(state) : from === "key" ? keySave(state) : withWorkspace(paletteSave)(state),
  },
  open_workspace: { action: () => ({ type: "openWorkspaceFolder" }) },
  browse_host_projects: { action: () => ({ type: "openHostProjects" }) },
  remote_host: { keyInDesktopOnly: true, action: () => ({ type: "openRemoteHost" }) },
  workspace_search: { action: () => ({ type: "palette", mode: "search" }) },
  mcp_setup: { action: () => ({ type: "openAgentConnection" }) },
  copy_review_notes: {
    action: (state, from) => (from !== "key" || keyCopiesNotes(state) ? { type: "copyOpenReviewNotes" } : null),
  },
  refresh_workspace: { action: () => ({ type: "refreshWorkspace" }) },
  open_settings: { action: () => ({ type: "openSettings" }) },
  appearance_system: appearance("system"),
  appearance_light: appearance("light"),
  appearance_dark: appearance("dark"),
  // Stands for one row per colour scheme; see `expandRow`.
  color_scheme: { action: () => null },
  font_bigger: { action: () => ({ type: "stepFontSize", delta: 1 }) },
  font_smaller: { action: () => ({ type: "stepFontSize", delta: -1 }) },
  font_reset: { action: () => ({ type: "resetFontSize" }) },
  check_updates: {
    // The palette lists it only where the host can check for updates.
    offered: (bridge) => bridge.checkForUpdates !== undefined,
    action: () => ({ type: "checkUpdates" }),
  },
  quick_open: { action: () => ({ type: "palette", mode: "files" }) },
  command_palette: { action: (state) => clearTerminalOrCommands(state) },
  close_tab: {
    action: (state, from) =>
      from === "key" && !state.workspaceId ? null : { type: "closeTab", workspaceId: state.workspaceId },
  },
  // The window's own: the desktop closes it.
  close_window: { action: () => null },
  command_list: { action: () => ({ type: "palette", mode: "commands" }) },
  workspace_switcher: { action: () => ({ type: "toggleWorkspaceSwitcher" }) },
  terminal_find: {
    action: (state) =>
      state.focusInTerminal && state.workspaceId && state.focusedTerminalSessionId
        ? { type: "toggleTerminalSearch", sessionId: state.focusedTerminalSessionId }
        : null,
  },
  mark_reviewed: {
    action: (state) =>
      state.mode === "review" && state.workspaceId && state.reviewSelectedPath
        ? { type: "markReviewedAndAdvance", path: state.reviewSelectedPath }
        : null,
  },
};

const NOTHING: CommandBehaviour = { action: () => null };

function expandRow(row: CommandRow): Command[] {
  if (row.id !== "color_scheme" || !row.palette) return [{ ...row, ...(BEHAVIOURS[row.id] ?? NOTHING) }];
  const { id, label } = row.palette;
  return colorSchemes.map((scheme) => ({
    id: `${row.id}:${scheme.id}`,
    palette: { id: `${id}${scheme.id}`, label: `${label}${scheme.name}` },
    action: () => ({ type: "setColorScheme", scheme: scheme.id }),
  }));
}

/** In the palette's order. */
export const COMMANDS: readonly Command[] = COMMAND_ROWS.flatMap(expandRow);

/** The command the desktop menu item `id` stands for. */
export function menuCommand(id: string): Command | undefined {
  return COMMANDS.find((c) => c.menu !== undefined && c.id === id);
}

/** The commands a page key runs, in the table's order. */
export function keyCommandIds(binding: string): string[] {
  return COMMANDS.filter((command) => command.keys?.includes(binding)).map((command) => command.id);
}

/** What a page key asks for now: the first of its commands that applies. */
export function keyCommandAction(binding: string, state: ShortcutState): ShortcutAction | null {
  for (const command of COMMANDS) {
    if (!command.keys?.includes(binding)) continue;
    if (command.keyInDesktopOnly && state.bridgeKind !== "desktop-shell") continue;
    const action = command.action(state, "key");
    if (action) return action;
  }
  return null;
}

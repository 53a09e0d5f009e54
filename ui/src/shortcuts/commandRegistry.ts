// The one table of the page's commands: what each is called in the palette, its key in the
// key table, the desktop menu item that runs it, and the action it asks for in the page's
// state at that moment. The palette lists the rows with a label, the menu mapping reads the
// rows with a menu id, and both carry the action out through `runShortcutAction`.
import { colorSchemes } from "../appearance/colorSchemes";
import type { Bridge } from "../bridge/bridge";
import type { BindingId } from "../shared/keyBindings";
import { useEditorStore } from "../stores/editorStore";
import type { AppearanceMode } from "../stores/settingsStore";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";
import { clearTerminalOrCommands } from "./shortcutDecision";

/** Who asks: the palette, or the desktop menu (its item or its accelerator). */
export type CommandSource = "palette" | "menu";

export interface Command {
  /** The palette's row; absent for the commands the palette does not list. */
  palette?: { id: string; label: string };
  /** Its key, shown in the palette. */
  binding?: BindingId;
  /** The palette shows the binding's chord inside a terminal. */
  showInTerminalKey?: boolean;
  /** The palette shows the key only in the desktop, where the key is the page's. */
  keyInDesktopOnly?: boolean;
  /** The desktop menu item that runs it. */
  menuId?: string;
  /** Listed in the palette only when the host can do it. */
  offered?(bridge: Bridge): boolean;
  /** The action now; null when it does not apply (most need a workspace). */
  action(state: ShortcutState, from: CommandSource): ShortcutAction | null;
}

const withWorkspace =
  (make: (ws: string) => ShortcutAction | null) =>
  (state: ShortcutState): ShortcutAction | null =>
    state.workspaceId ? make(state.workspaceId) : null;

const appearance = (mode: AppearanceMode, label: string): Command => ({
  palette: { id: `theme:${mode}`, label: `Appearance: ${label}` },
  action: () => ({ type: "setAppearance", mode }),
});

// The menu saves what the keys save; the palette saves the primary pane's active file.
function menuSave(state: ShortcutState): ShortcutAction | null {
  const ws = state.workspaceId;
  if (!ws) return null;
  if (state.mode === "review") return { type: "saveReviewDiff" };
  return state.focusedTabPath ? { type: "saveFile", workspaceId: ws, path: state.focusedTabPath } : null;
}

function paletteSave(ws: string): ShortcutAction | null {
  const path = useEditorStore.getState().activePrimaryByWs[ws];
  return path ? { type: "saveFile", workspaceId: ws, path } : null;
}

/** In the palette's order; the rows without a palette entry are the menu's alone. */
export const COMMANDS: readonly Command[] = [
  {
    palette: { id: "mode:code", label: "View: Switch to Code Editor" },
    binding: "mode_code",
    menuId: "mode_code",
    action: () => ({ type: "setMode", mode: "code" }),
  },
  {
    palette: { id: "mode:review", label: "View: Switch to AI Change Review" },
    binding: "mode_review",
    menuId: "mode_review",
    action: () => ({ type: "setMode", mode: "review" }),
  },
  {
    palette: { id: "mode:git", label: "View: Switch to Git Commit Graph" },
    binding: "mode_git",
    menuId: "mode_git",
    action: () => ({ type: "setMode", mode: "git" }),
  },
  {
    palette: { id: "sidebar:toggle", label: "View: Toggle Sidebar" },
    binding: "toggle_sidebar",
    menuId: "toggle_sidebar",
    action: () => ({ type: "toggleSidebar" }),
  },
  {
    palette: { id: "sidebar:files", label: "Sidebar: Show Files Explorer" },
    action: () => ({ type: "showSidebarTab", tab: "files" }),
  },
  {
    palette: { id: "sidebar:git", label: "Sidebar: Show Git Changes" },
    action: () => ({ type: "showSidebarTab", tab: "git" }),
  },
  {
    palette: { id: "editor:split", label: "Editor: Toggle Split Pane" },
    binding: "toggle_split",
    menuId: "toggle_split",
    action: withWorkspace((ws) => ({ type: "toggleSplit", workspaceId: ws })),
  },
  {
    palette: { id: "terminal:toggle", label: "Terminal: Toggle Terminal Drawer" },
    binding: "toggle_terminal",
    menuId: "toggle_terminal",
    // The menu, as the key, opens the detached terminal window when the terminal is undocked.
    action: (state, from) =>
      withWorkspace((ws) =>
        from === "palette" ? { type: "toggleDrawer", workspaceId: ws } : { type: "toggleTerminal", workspaceId: ws },
      )(state),
  },
  {
    palette: { id: "terminal:new", label: "Terminal: New Terminal Tab" },
    binding: "new_terminal",
    menuId: "new_terminal",
    action: (state, from) =>
      withWorkspace((ws) =>
        from === "menu" ? { type: "newTerminal", workspaceId: ws } : { type: "openTerminal", workspaceId: ws },
      )(state),
  },
  {
    palette: { id: "terminal:split", label: "Terminal: Split Terminal" },
    action: withWorkspace((ws) => ({ type: "toggleSplitTerminal", workspaceId: ws })),
  },
  {
    palette: { id: "terminal:maximize", label: "Terminal: Maximize / Restore Height" },
    binding: "maximize_terminal",
    action: withWorkspace(() => ({ type: "toggleMaximizeTerminal" })),
  },
  {
    palette: { id: "terminal:clear", label: "Terminal: Clear Scrollback" },
    binding: "command_palette",
    showInTerminalKey: true,
    action: withWorkspace((ws) => ({ type: "clearTerminal", workspaceId: ws })),
  },
  {
    palette: { id: "editor:save", label: "File: Save Active File" },
    binding: "save_file",
    menuId: "save_file",
    action: (state, from) => (from === "menu" ? menuSave(state) : withWorkspace(paletteSave)(state)),
  },
  {
    palette: { id: "workspace:open", label: "Workspace: Open Folder…" },
    binding: "open_workspace",
    menuId: "open_workspace",
    action: () => ({ type: "openWorkspaceFolder" }),
  },
  {
    palette: { id: "workspace:discover-remote", label: "Workspace: Browse Host Projects & T3 Worktrees…" },
    action: () => ({ type: "openHostProjects" }),
  },
  {
    palette: { id: "lurvik:remote-host", label: "Lurvik: Remote Host & Tailscale…" },
    binding: "remote_host",
    keyInDesktopOnly: true,
    menuId: "remote_host",
    action: () => ({ type: "openRemoteHost" }),
  },
  {
    palette: { id: "search:workspace", label: "Search: Find in Workspace…" },
    binding: "workspace_search",
    menuId: "workspace_search",
    action: () => ({ type: "palette", mode: "search" }),
  },
  {
    palette: { id: "lurvik:mcp", label: "Lurvik: Connect MCP Server (T3 / Claude / Antigravity)…" },
    menuId: "mcp_setup",
    action: () => ({ type: "openAgentConnection" }),
  },
  {
    palette: { id: "review:copy-notes", label: "Review: Copy Open Review Notes for Agent" },
    binding: "copy_review_notes",
    action: () => ({ type: "copyOpenReviewNotes" }),
  },
  {
    palette: { id: "workspace:refresh", label: "Workspace: Refresh Files & Git" },
    action: () => ({ type: "refreshWorkspace" }),
  },
  {
    palette: { id: "lurvik:settings", label: "Lurvik: Settings & Color Themes…" },
    binding: "open_settings",
    menuId: "open_settings",
    action: () => ({ type: "openSettings" }),
  },
  appearance("system", "Follow System"),
  appearance("light", "Light Mode"),
  appearance("dark", "Dark Mode"),
  ...colorSchemes.map((scheme): Command => ({
    palette: { id: `scheme:${scheme.id}`, label: `Color Theme: ${scheme.name}` },
    action: () => ({ type: "setColorScheme", scheme: scheme.id }),
  })),
  {
    palette: { id: "zoom:in", label: "Editor: Zoom In Font" },
    binding: "font_bigger",
    action: () => ({ type: "stepFontSize", delta: 1 }),
  },
  {
    palette: { id: "zoom:out", label: "Editor: Zoom Out Font" },
    binding: "font_smaller",
    action: () => ({ type: "stepFontSize", delta: -1 }),
  },
  {
    palette: { id: "zoom:reset", label: "Editor: Reset Font Size" },
    binding: "font_reset",
    action: () => ({ type: "resetFontSize" }),
  },
  {
    palette: { id: "app:update", label: "Lurvik: Check for Updates…" },
    menuId: "check_updates",
    // The palette lists it only where the host can check for updates.
    offered: (bridge) => bridge.checkForUpdates !== undefined,
    action: () => ({ type: "checkUpdates" }),
  },
  { menuId: "quick_open", action: () => ({ type: "palette", mode: "files" }) },
  { menuId: "command_palette", action: (state) => clearTerminalOrCommands(state) },
  { menuId: "close_tab", action: (state) => ({ type: "closeTab", workspaceId: state.workspaceId }) },
];

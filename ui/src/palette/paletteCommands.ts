// The commands the palette lists, in their order, with the shortcut text each shows.
import { colorSchemes } from "../appearance/colorSchemes";
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { useSettingsStore, type AppearanceMode } from "../stores/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { openWorkspaceFolder } from "../remote/connectionActions";
import { runUpdateCheck } from "../updates/reportedUpdateCheck";
import { keyLabel, type BindingId } from "../shared/keyBindings";

export interface PaletteCommand {
  id: string;
  label: string;
  /** Shown only; the palette binds no keys itself. */
  shortcut?: string;
  run(): void | Promise<unknown>;
}

const app = () => useAppStore.getState();
/** The binding's label from the key table; "Terminal: Clear" shows its chord inside a terminal. */
const key = (id: BindingId, inTerminal = false) => keyLabel(id, { inTerminal }) ?? undefined;
const terminals = () => useTerminalStore.getState();
const settings = () => useSettingsStore.getState();

/** Runs `action` with the active workspace; without one the command does nothing. */
function withWorkspace(action: (ws: string) => void | Promise<unknown>) {
  return () => {
    const ws = app().activeWorkspaceId;
    return ws ? action(ws) : undefined;
  };
}

const appearance = (mode: AppearanceMode, label: string, bridge: Bridge): PaletteCommand => ({
  id: `theme:${mode}`,
  label: `Appearance: ${label}`,
  run: () => settings().setMode(mode, bridge),
});

export function buildPaletteCommands(bridge: Bridge): PaletteCommand[] {
  const commands: PaletteCommand[] = [
    { id: "mode:code", label: "View: Switch to Code Editor", shortcut: key("mode_code"), run: () => app().setMode("code") },
    { id: "mode:review", label: "View: Switch to AI Change Review", shortcut: key("mode_review"), run: () => app().setMode("review") },
    { id: "mode:git", label: "View: Switch to Git Commit Graph", shortcut: key("mode_git"), run: () => app().setMode("git") },
    { id: "sidebar:toggle", label: "View: Toggle Sidebar", shortcut: key("toggle_sidebar"), run: () => app().toggleSidebar() },
    { id: "sidebar:files", label: "Sidebar: Show Files Explorer", run: () => app().setSidebarTab("files") },
    { id: "sidebar:git", label: "Sidebar: Show Git Changes", run: () => app().setSidebarTab("git") },
    { id: "editor:split", label: "Editor: Toggle Split Pane", shortcut: key("toggle_split"), run: withWorkspace((ws) => useEditorStore.getState().toggleSplit(ws)) },
    { id: "terminal:toggle", label: "Terminal: Toggle Terminal Drawer", shortcut: key("toggle_terminal"), run: withWorkspace((ws) => terminals().toggleDrawer(ws)) },
    { id: "terminal:new", label: "Terminal: New Terminal Tab", shortcut: key("new_terminal"), run: withWorkspace((ws) => terminals().openTerminal(ws)) },
    { id: "terminal:split", label: "Terminal: Split Terminal", run: withWorkspace((ws) => terminals().toggleSplitTerminal(ws)) },
    {
      id: "terminal:maximize",
      label: "Terminal: Maximize / Restore Height",
      shortcut: key("maximize_terminal"),
      run: withWorkspace(async (ws) => {
        if (!terminals().drawerOpen) await terminals().setDrawerOpen(ws, true);
        terminals().toggleMaximize();
      }),
    },
    { id: "terminal:clear", label: "Terminal: Clear Scrollback", shortcut: key("command_palette", true), run: withWorkspace((ws) => terminals().clearActiveTerminal(ws)) },
    {
      id: "editor:save",
      label: "File: Save Active File",
      shortcut: key("save_file"),
      run: withWorkspace((ws) => {
        const path = useEditorStore.getState().activePrimaryByWs[ws];
        return path ? useEditorStore.getState().saveFile(ws, path) : undefined;
      }),
    },
    { id: "workspace:open", label: "Workspace: Open Folder…", shortcut: key("open_workspace"), run: () => openWorkspaceFolder(bridge) },
    { id: "workspace:discover-remote", label: "Workspace: Browse Host Projects & T3 Worktrees…", run: () => app().setRemotePathModalOpen(true) },
    {
      id: "lurvik:remote-host",
      label: "Lurvik: Remote Host & Tailscale…",
      ...(bridge.kind === "desktop-shell" ? { shortcut: key("remote_host") } : {}),
      run: () => app().setRemoteHostModalOpen(true),
    },
    { id: "search:workspace", label: "Search: Find in Workspace…", shortcut: key("workspace_search"), run: () => app().setPaletteMode("search") },
    { id: "lurvik:mcp", label: "Lurvik: Connect MCP Server (T3 / Claude / Antigravity)…", run: () => app().setMcpModalOpen(true) },
    { id: "review:copy-notes", label: "Review: Copy Open Review Notes for Agent", shortcut: key("copy_review_notes"), run: () => app().copyOpenReviewNotesForAgent() },
    { id: "workspace:refresh", label: "Workspace: Refresh Files & Git", run: () => app().refreshWorkspaceData({ includeGraph: true }) },
    { id: "lurvik:settings", label: "Lurvik: Settings & Color Themes…", shortcut: key("open_settings"), run: () => settings().setSettingsOpen(true) },
    appearance("system", "Follow System", bridge),
    appearance("light", "Light Mode", bridge),
    appearance("dark", "Dark Mode", bridge),
    ...colorSchemes.map((scheme) => ({
      id: `scheme:${scheme.id}`,
      label: `Color Theme: ${scheme.name}`,
      run: () => settings().setColorScheme(scheme.id),
    })),
    { id: "zoom:in", label: "Editor: Zoom In Font", shortcut: key("font_bigger"), run: () => settings().stepFontSize(1) },
    { id: "zoom:out", label: "Editor: Zoom Out Font", shortcut: key("font_smaller"), run: () => settings().stepFontSize(-1) },
    { id: "zoom:reset", label: "Editor: Reset Font Size", shortcut: key("font_reset"), run: () => settings().resetFontSize() },
  ];
  if (bridge.checkForUpdates) {
    commands.push({ id: "app:update", label: "Lurvik: Check for Updates…", run: () => runUpdateCheck(bridge, { silent: false }) });
  }
  return commands;
}

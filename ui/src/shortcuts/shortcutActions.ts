// What a key binding or a menu command asks the page to do, apart from how it is done, so the
// choice can be tested over plain values.
import type { ColorSchemeId } from "../appearance/colorSchemes";
import type { Mode, PaletteMode, SidebarTab } from "../stores/appStore";
import type { AppearanceMode } from "../stores/settingsStore";

export type ShortcutAction =
  /** The key is claimed (its default suppressed) but there is nothing to do. */
  | { type: "swallow" }
  | { type: "openSettings" }
  | { type: "toggleMaximizeTerminal" }
  | { type: "toggleTerminal"; workspaceId: string }
  | { type: "newTerminal"; workspaceId: string }
  | { type: "closeTab"; workspaceId: string | null }
  | { type: "toggleWorkspaceSwitcher" }
  | { type: "openRemoteHost" }
  | { type: "openAgentConnection" }
  | { type: "checkUpdates" }
  | { type: "palette"; mode: Exclude<PaletteMode, "closed"> }
  | { type: "toggleTerminalSearch"; sessionId: string }
  | { type: "copyOpenReviewNotes" }
  | { type: "clearTerminal"; workspaceId: string }
  | { type: "toggleSidebar" }
  | { type: "toggleSplit"; workspaceId: string }
  | { type: "setMode"; mode: Mode }
  | { type: "stepFontSize"; delta: 1 | -1 }
  | { type: "resetFontSize" }
  | { type: "openWorkspaceFolder" }
  | { type: "saveFile"; workspaceId: string; path: string }
  | { type: "saveReviewDiff" }
  | { type: "markReviewedAndAdvance"; path: string }
  | { type: "showSidebarTab"; tab: SidebarTab }
  | { type: "toggleDrawer"; workspaceId: string }
  /** A new terminal without the key's guard against repeats. */
  | { type: "openTerminal"; workspaceId: string }
  | { type: "toggleSplitTerminal"; workspaceId: string }
  | { type: "openHostProjects" }
  | { type: "refreshWorkspace" }
  | { type: "setAppearance"; mode: AppearanceMode }
  | { type: "setColorScheme"; scheme: ColorSchemeId };

/** The page's state as the key bindings and menu commands read it at one moment. */
export interface ShortcutState {
  workspaceId: string | null;
  mode: Mode;
  bridgeKind: "desktop-shell" | "web-remote";
  drawerOpen: boolean;
  /** The focused element lies inside a terminal emulator. */
  focusInTerminal: boolean;
  /** The workspace's focused terminal session, when it has one. */
  focusedTerminalSessionId: string | null;
  /** The active tab of the focused editor pane. */
  focusedTabPath: string | null;
  reviewSelectedPath: string | null;
  hasOpenReviewNotes: boolean;
  /** The key event comes from a text field, text area or editable element. */
  targetEditable: boolean;
  /** The key event comes from inside a code editor. */
  targetInCodeEditor: boolean;
  textSelected: boolean;
}

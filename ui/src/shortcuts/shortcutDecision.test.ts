import { describe, expect, it } from "vitest";
import type { ShortcutAction, ShortcutState } from "./shortcutActions";
import { menuCommandAction } from "./menuCommandAction";
import { shortcutFor, type KeyInput } from "./shortcutDecision";

const base: ShortcutState = {
  workspaceId: "w",
  mode: "code",
  bridgeKind: "desktop-shell",
  drawerOpen: false,
  focusInTerminal: false,
  focusedTerminalSessionId: null,
  focusedTabPath: null,
  reviewSelectedPath: null,
  hasOpenReviewNotes: false,
  targetEditable: false,
  targetInCodeEditor: false,
  textSelected: false,
};
const noWorkspace: Partial<ShortcutState> = { workspaceId: null };

/** "cmd+shift+j", "ctrl+alt+π@KeyP": modifiers, then the key, then optionally "@" and the physical key. */
function press(spec: string): KeyInput {
  const [keys, code = ""] = spec.split("@");
  const parts = keys.split("+");
  const key = parts.length > 1 && parts[parts.length - 1] === "" ? "+" : parts[parts.length - 1];
  const mods = new Set(parts.slice(0, key === "+" ? -2 : -1));
  return {
    key,
    code,
    metaKey: mods.has("cmd"),
    ctrlKey: mods.has("ctrl"),
    shiftKey: mods.has("shift"),
    altKey: mods.has("alt"),
  };
}

describe("shortcutFor", () => {
  const ws = "w";
  const cases: Array<[string, string, Partial<ShortcutState>, ShortcutAction | null]> = [
    ["Control+backquote toggles the terminal", "ctrl+`", {}, { type: "toggleTerminal", workspaceId: ws }],
    [
      "Control+backquote by physical key (a dead key on some layouts)",
      "ctrl+Dead@Backquote",
      {},
      { type: "toggleTerminal", workspaceId: ws },
    ],
    ["Control+backquote without workspace stops there", "ctrl+`", noWorkspace, null],
    ["Command+backquote is not the terminal key", "cmd+`", {}, null],
    ["no Command or Control: ignored", "shift+p", {}, null],
    ["Command+J toggles the terminal", "cmd+j", {}, { type: "toggleTerminal", workspaceId: ws }],
    ["Control+J alike", "ctrl+j", {}, { type: "toggleTerminal", workspaceId: ws }],
    ["Command+J without workspace", "cmd+j", noWorkspace, null],
    [
      "Command+Shift+J maximises an open drawer",
      "cmd+shift+J",
      { drawerOpen: true },
      { type: "toggleMaximizeTerminal" },
    ],
    ["Command+Shift+J with the drawer closed maximises it too", "cmd+shift+J", {}, { type: "toggleMaximizeTerminal" }],
    ["Command+Shift+J without workspace", "cmd+shift+J", noWorkspace, null],
    ["Command+Shift+T opens a terminal", "cmd+shift+T", {}, { type: "newTerminal", workspaceId: ws }],
    ["Command+W closes a tab", "cmd+w", {}, { type: "closeTab", workspaceId: ws }],
    ["Command+Shift+W is left to the window", "cmd+shift+W", {}, null],
    ["Command+, opens the settings", "cmd+,", noWorkspace, { type: "openSettings" }],
    ["Command+Option+P flips the switcher", "cmd+alt+p", {}, { type: "toggleWorkspaceSwitcher" }],
    ["Command+Option+P by physical key", "cmd+alt+π@KeyP", {}, { type: "toggleWorkspaceSwitcher" }],
    ["Command+Shift+R opens the remote hosts", "cmd+shift+R", {}, { type: "openRemoteHost" }],
    ["Command+Shift+R in the browser does nothing", "cmd+shift+R", { bridgeKind: "web-remote" }, null],
    [
      "Command+Shift+F searches the workspace",
      "cmd+shift+F",
      { focusInTerminal: true },
      { type: "palette", mode: "search" },
    ],
    [
      "Command+F in a terminal opens its find box",
      "cmd+f",
      { focusInTerminal: true, focusedTerminalSessionId: "s1" },
      { type: "toggleTerminalSearch", sessionId: "s1" },
    ],
    ["Command+F in a terminal without a focused session", "cmd+f", { focusInTerminal: true }, null],
    ["Command+F elsewhere is the browser's", "cmd+f", {}, null],
    [
      "Command+Shift+C copies open notes in review",
      "cmd+shift+C",
      { mode: "review", hasOpenReviewNotes: true },
      { type: "copyOpenReviewNotes" },
    ],
    ["Command+Shift+C without open notes", "cmd+shift+C", { mode: "review" }, null],
    [
      "Command+Shift+C from a text field",
      "cmd+shift+C",
      { mode: "review", hasOpenReviewNotes: true, targetEditable: true },
      null,
    ],
    [
      "Command+Shift+C with text selected",
      "cmd+shift+C",
      { mode: "review", hasOpenReviewNotes: true, textSelected: true },
      null,
    ],
    ["Command+Shift+P lists the commands", "cmd+shift+P", {}, { type: "palette", mode: "commands" }],
    ["Command+P opens quick open", "cmd+p", noWorkspace, { type: "palette", mode: "files" }],
    ["Command+K lists the commands", "cmd+k", {}, { type: "palette", mode: "commands" }],
    [
      "Command+K in a terminal clears it",
      "cmd+k",
      { focusInTerminal: true },
      { type: "clearTerminal", workspaceId: ws },
    ],
    ["Control+K in a terminal is the shell's", "ctrl+k", { focusInTerminal: true }, null],
    ["Command+B toggles the sidebar", "cmd+b", {}, { type: "toggleSidebar" }],
    ["Command+Shift+B alike", "cmd+shift+B", {}, { type: "toggleSidebar" }],
    ["Command+backslash splits the editor", "cmd+\\", {}, { type: "toggleSplit", workspaceId: ws }],
    ["Command+backslash without workspace is only claimed", "cmd+\\", noWorkspace, { type: "swallow" }],
    ["Command+1", "cmd+1", {}, { type: "setMode", mode: "code" }],
    ["Command+2", "ctrl+2", {}, { type: "setMode", mode: "review" }],
    ["Command+3", "cmd+3", noWorkspace, { type: "setMode", mode: "git" }],
    ["Command+Shift+1, a digit under Shift (AZERTY)", "cmd+shift+1", {}, { type: "setMode", mode: "code" }],
    ["Control+Alt+B is no binding", "ctrl+alt+b", {}, null],
    ["Command+=", "cmd+=", {}, { type: "stepFontSize", delta: 1 }],
    ["Command++", "cmd+shift++", {}, { type: "stepFontSize", delta: 1 }],
    ["Command+-", "cmd+-", {}, { type: "stepFontSize", delta: -1 }],
    ["Command+0", "cmd+0", {}, { type: "resetFontSize" }],
    ["Command+O opens a workspace", "cmd+o", noWorkspace, { type: "openWorkspaceFolder" }],
    ["Command+Shift+O alike", "cmd+shift+O", {}, { type: "openWorkspaceFolder" }],
    [
      "Command+S saves the focused tab",
      "cmd+s",
      { focusedTabPath: "a.ts" },
      { type: "saveFile", workspaceId: ws, path: "a.ts" },
    ],
    ["Command+S in code mode without a tab", "cmd+s", {}, null],
    ["Command+S in review mode from the file list", "cmd+s", { mode: "review" }, { type: "saveReviewDiff" }],
    ["Command+S in review mode from a code editor", "cmd+s", { mode: "review", targetInCodeEditor: true }, null],
    ["Command+S in git mode does nothing", "cmd+s", { mode: "git", focusedTabPath: "a.ts" }, null],
    ["Command+S without workspace", "cmd+s", { ...noWorkspace, focusedTabPath: "a.ts" }, null],
    [
      "Command+Shift+Enter marks the review file",
      "cmd+shift+Enter",
      { mode: "review", reviewSelectedPath: "a.ts" },
      { type: "markReviewedAndAdvance", path: "a.ts" },
    ],
    ["Command+Shift+Enter without a selected file", "cmd+shift+Enter", { mode: "review" }, null],
    ["Command+Shift+Enter outside review", "cmd+shift+Enter", { reviewSelectedPath: "a.ts" }, null],
    ["an unbound key", "cmd+y", {}, null],
  ];
  it.each(cases)("%s", (_name, spec, patch, expected) => {
    expect(shortcutFor(press(spec), { ...base, ...patch })).toEqual(expected);
  });
});

// The same chords with the focus outside and inside a terminal: there a plain Control+letter is
// the shell's and the application answers to Control+Shift+letter.
describe("shortcutFor, keys × focus", () => {
  const ws = "w";
  const inTerminal: Partial<ShortcutState> = {
    focusInTerminal: true,
    drawerOpen: true,
    focusedTerminalSessionId: "s1",
  };
  const cases: Array<[string, ShortcutAction | null, ShortcutAction | null]> = [
    ["ctrl+w", { type: "closeTab", workspaceId: ws }, null],
    ["ctrl+shift+W", null, { type: "closeTab", workspaceId: ws }],
    ["ctrl+p", { type: "palette", mode: "files" }, null],
    ["ctrl+shift+P", { type: "palette", mode: "commands" }, { type: "palette", mode: "commands" }],
    ["ctrl+k", { type: "palette", mode: "commands" }, null],
    ["ctrl+shift+K", { type: "palette", mode: "commands" }, { type: "clearTerminal", workspaceId: ws }],
    ["ctrl+b", { type: "toggleSidebar" }, null],
    ["ctrl+shift+B", { type: "toggleSidebar" }, { type: "toggleSidebar" }],
    ["ctrl+j", { type: "toggleTerminal", workspaceId: ws }, null],
    ["ctrl+`", { type: "toggleTerminal", workspaceId: ws }, { type: "toggleTerminal", workspaceId: ws }],
    ["ctrl+shift+J", { type: "toggleMaximizeTerminal" }, { type: "toggleMaximizeTerminal" }],
    ["ctrl+o", { type: "openWorkspaceFolder" }, null],
    ["ctrl+shift+O", { type: "openWorkspaceFolder" }, { type: "openWorkspaceFolder" }],
    ["ctrl+s", { type: "saveFile", workspaceId: ws, path: "a.ts" }, null],
    [
      "ctrl+shift+S",
      { type: "saveFile", workspaceId: ws, path: "a.ts" },
      { type: "saveFile", workspaceId: ws, path: "a.ts" },
    ],
    ["ctrl+f", null, null],
    ["ctrl+shift+F", { type: "palette", mode: "search" }, { type: "toggleTerminalSearch", sessionId: "s1" }],
    ["ctrl+\\", { type: "toggleSplit", workspaceId: ws }, null],
    ["ctrl+shift+T", { type: "newTerminal", workspaceId: ws }, { type: "newTerminal", workspaceId: ws }],
    ["ctrl+shift+R", { type: "openRemoteHost" }, { type: "openRemoteHost" }],
    ["ctrl+alt+p", { type: "toggleWorkspaceSwitcher" }, { type: "toggleWorkspaceSwitcher" }],
    ["ctrl+,", { type: "openSettings" }, { type: "openSettings" }],
    ["ctrl+2", { type: "setMode", mode: "review" }, { type: "setMode", mode: "review" }],
    ["ctrl+=", { type: "stepFontSize", delta: 1 }, { type: "stepFontSize", delta: 1 }],
    ["ctrl+shift+C", null, null],
    ["ctrl+shift+V", null, null],
    ["cmd+w", { type: "closeTab", workspaceId: ws }, { type: "closeTab", workspaceId: ws }],
    ["cmd+p", { type: "palette", mode: "files" }, { type: "palette", mode: "files" }],
    ["cmd+f", null, { type: "toggleTerminalSearch", sessionId: "s1" }],
    ["cmd+shift+O", { type: "openWorkspaceFolder" }, { type: "openWorkspaceFolder" }],
    ["ctrl+shift+1", { type: "setMode", mode: "code" }, { type: "setMode", mode: "code" }],
  ];
  it.each(cases)("%s", (spec, outside, inside) => {
    const state = { ...base, focusedTabPath: "a.ts", drawerOpen: true };
    expect(shortcutFor(press(spec), state)).toEqual(outside);
    expect(shortcutFor(press(spec), { ...state, ...inTerminal })).toEqual(inside);
  });
});

describe("menuCommandAction", () => {
  const ws = "w";
  const cases: Array<[string, Partial<ShortcutState>, ShortcutAction | null]> = [
    ["open_workspace", noWorkspace, { type: "openWorkspaceFolder" }],
    ["save_file", { mode: "review" }, { type: "saveReviewDiff" }],
    ["save_file", { mode: "git", focusedTabPath: "a.ts" }, { type: "saveFile", workspaceId: ws, path: "a.ts" }],
    ["save_file", { mode: "code" }, null],
    ["save_file", { ...noWorkspace, mode: "review" }, null],
    ["mode_code", {}, { type: "setMode", mode: "code" }],
    ["mode_review", {}, { type: "setMode", mode: "review" }],
    ["mode_git", {}, { type: "setMode", mode: "git" }],
    ["quick_open", {}, { type: "palette", mode: "files" }],
    ["workspace_search", {}, { type: "palette", mode: "search" }],
    ["command_palette", {}, { type: "palette", mode: "commands" }],
    ["command_palette", { focusInTerminal: true }, { type: "clearTerminal", workspaceId: ws }],
    ["toggle_sidebar", noWorkspace, { type: "toggleSidebar" }],
    ["toggle_split", {}, { type: "toggleSplit", workspaceId: ws }],
    ["toggle_split", noWorkspace, null],
    ["toggle_terminal", {}, { type: "toggleTerminal", workspaceId: ws }],
    ["toggle_terminal", noWorkspace, null],
    ["new_terminal", {}, { type: "newTerminal", workspaceId: ws }],
    ["new_terminal", noWorkspace, null],
    ["close_tab", { mode: "review" }, { type: "closeTab", workspaceId: ws }],
    ["open_settings", {}, { type: "openSettings" }],
    ["remote_host", { bridgeKind: "web-remote" }, { type: "openRemoteHost" }],
    ["mcp_setup", {}, { type: "openAgentConnection" }],
    ["check_updates", {}, { type: "checkUpdates" }],
    ["close_window", {}, null],
    ["something_else", {}, null],
  ];
  it.each(cases)("%s with %o", (id, patch, expected) => {
    expect(menuCommandAction(id, { ...base, ...patch })).toEqual(expected);
  });
});

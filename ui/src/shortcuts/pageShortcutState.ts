// Reads the stores and the page's focus into the values the key bindings decide on.
import type { Bridge } from "../bridge/bridge";
import { useAppStore } from "../stores/appStore";
import { useEditorStore, type PaneId } from "../stores/editorStore";
import { useTerminalStore } from "../terminal/terminalStore";
import type { ShortcutState } from "./shortcutActions";

const TERMINAL_EMULATOR = ".lurvik-terminal-host";
const TERMINAL_DRAWER = '[aria-label="Integrated Terminal"]';
const CODE_EDITOR = ".monaco-editor";

function focusedElement(): Element | null {
  return typeof document === "undefined" ? null : document.activeElement;
}

export function focusInTerminal(): boolean {
  return focusedElement()?.closest(TERMINAL_EMULATOR) != null;
}

export function focusInDrawer(): boolean {
  return useTerminalStore.getState().drawerOpen && focusedElement()?.closest(TERMINAL_DRAWER) != null;
}

export function focusedEditorTab(workspaceId: string): { pane: PaneId; path: string } | null {
  const editor = useEditorStore.getState();
  const pane = editor.focusedPane;
  const path = (pane === "split" ? editor.activeSplitByWs[workspaceId] : editor.activePrimaryByWs[workspaceId]) ?? null;
  return path ? { pane, path } : null;
}

export function inCodeEditor(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(CODE_EDITOR) !== null;
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

function pageHasSelectedText(): boolean {
  const selection = typeof window === "undefined" ? null : window.getSelection();
  return selection !== null && selection.toString() !== "";
}

/** The state for one key event (`target` null for a menu command). */
export function readShortcutState(bridge: Bridge, target: EventTarget | null): ShortcutState {
  const app = useAppStore.getState();
  const ws = app.activeWorkspaceId;
  return {
    workspaceId: ws,
    mode: app.mode,
    bridgeKind: bridge.kind,
    drawerOpen: useTerminalStore.getState().drawerOpen,
    focusInTerminal: focusInTerminal(),
    focusedTerminalSessionId: ws ? useTerminalStore.getState().getFocusedSessionId(ws) : null,
    focusedTabPath: ws ? (focusedEditorTab(ws)?.path ?? null) : null,
    reviewSelectedPath: app.reviewSelectedPath,
    hasOpenReviewNotes: app.notesFailure === null && app.reviewNotes.some((note) => note.status === "Open"),
    targetEditable: isEditable(target),
    targetInCodeEditor: inCodeEditor(target),
    textSelected: pageHasSelectedText(),
  };
}

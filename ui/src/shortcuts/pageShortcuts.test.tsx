import { renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../bridge/bridge";
import { initialAppData, useAppStore } from "../stores/appStore";
import { ONLY_VIEW, pageViews } from "../stores/pageViews";
import { useTerminalStore } from "../terminal/terminalStore";
import { dropWaitingMenuCommands, handleMenuCommand, MENU_COMMAND_WAIT_MS } from "./menuCommands";
import { useGlobalShortcuts } from "./useGlobalShortcuts";
import { pageKeyHold } from "../stores/pageKeyHold";

const bridge = { kind: "web-remote", titlebarLeftInsetPx: 0, onMenuCommand: () => () => {} } as unknown as Bridge;

beforeEach(() => {
  dropWaitingMenuCommands();
  useAppStore.setState(initialAppData());
});

describe("page shortcuts", () => {
  it("claims a bound key on the page window and leaves others alone", () => {
    const view = renderHook(() => useGlobalShortcuts(bridge));
    const bound = new KeyboardEvent("keydown", { key: "p", ctrlKey: true, cancelable: true, bubbles: true });
    window.dispatchEvent(bound);
    expect(bound.defaultPrevented).toBe(true);
    expect(useAppStore.getState().paletteMode).toBe("files");

    const unbound = new KeyboardEvent("keydown", { key: "y", ctrlKey: true, cancelable: true });
    window.dispatchEvent(unbound);
    expect(unbound.defaultPrevented).toBe(false);

    view.unmount();
    useAppStore.setState({ paletteMode: "closed" });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "p", ctrlKey: true, cancelable: true }));
    expect(useAppStore.getState().paletteMode).toBe("closed");
  });

  it("takes the page's keys in a code editor before the editor's own key handlers", () => {
    const view = renderHook(() => useGlobalShortcuts(bridge));
    const editor = document.createElement("div");
    editor.className = "monaco-editor";
    const input = document.createElement("textarea");
    editor.append(input);
    document.body.append(editor);
    const editorKeys: string[] = [];
    editor.addEventListener("keydown", (event) => editorKeys.push(`${event.shiftKey ? "Shift+" : ""}${event.key}`));
    const press = (key: string, shiftKey = false) => {
      const event = new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey, cancelable: true, bubbles: true });
      input.dispatchEvent(event);
      return event;
    };
    // Ctrl+K opens the palette instead of starting one of the editor's chords.
    expect(press("k").defaultPrevented).toBe(true);
    expect(useAppStore.getState().paletteMode).toBe("commands");
    // A page key with nothing to do here (marking is review's) still stays out of the editor.
    press("Enter", true);
    // Editing keys, keys the table does not hold and a save the page leaves to the editor
    // (the review diff's, or a code editor's) are the editor's.
    press("z");
    press("d");
    useAppStore.setState({ activeWorkspaceId: "ws", mode: "review" });
    press("s");
    expect(editorKeys).toEqual(["z", "d", "s"]);
    editor.remove();
    view.unmount();
  });

  it("has the review diff shown save on the page's save key, and does nothing while none is", () => {
    const view = renderHook(() => useGlobalShortcuts(bridge));
    useAppStore.setState({ activeWorkspaceId: "ws", mode: "review" });
    const press = () => {
      const event = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, cancelable: true, bubbles: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    let saves = 0;
    expect(press()).toBe(true);
    const unmount = pageViews.reviewDiff.mount(ONLY_VIEW, {
      save: async () => {
        saves++;
        return "saved" as const;
      },
      unsavedPath: () => null,
      unsavedText: () => null,
      writing: () => false,
      dropEdit: () => {},
    });
    press();
    unmount();
    press();
    expect(saves).toBe(1);
    view.unmount();
  });

  it("acts on a menu command the desktop sends it, focused or not", () => {
    // The desktop sends each command to the window it belongs to only.
    const hasFocus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    handleMenuCommand(bridge, "mode_git");
    expect(useAppStore.getState().mode).toBe("git");
    hasFocus.mockRestore();
  });
});

describe("a menu command chosen before the page has read its workspaces", () => {
  const workspace = { id: "ws", name: "repo" } as never;
  const toggled = () => {
    const toggleDrawer = vi.fn(() => Promise.resolve());
    useTerminalStore.setState({ toggleDrawer });
    return toggleDrawer;
  };

  it("runs once the list is in, on the workspace the page opens, once", () => {
    const toggleDrawer = toggled();
    handleMenuCommand(bridge, "toggle_terminal");
    expect(toggleDrawer).not.toHaveBeenCalled();
    useAppStore.setState({ loading: true });
    useAppStore.setState({ workspaces: [workspace], workspacesListed: true, activeWorkspaceId: "ws" });
    expect(toggleDrawer.mock.calls).toEqual([["ws"]]);
    useAppStore.setState({ loading: false });
    expect(toggleDrawer).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the list holds no workspace", { workspacesListed: true }],
    ["the daemon cannot be reached", { error: "Failed connecting to lurvik-daemon" }],
    ["the daemon asks for a token", { authRequired: true }],
  ])("never runs when %s, nor later", (_, outcome) => {
    const toggleDrawer = toggled();
    handleMenuCommand(bridge, "toggle_terminal");
    useAppStore.setState(outcome);
    useAppStore.setState({ workspaces: [workspace], workspacesListed: true, activeWorkspaceId: "ws", error: null });
    expect(toggleDrawer).not.toHaveBeenCalled();
  });

  it("is dropped once it waited too long, and nothing waits once the list is in", () => {
    vi.useFakeTimers();
    try {
      const toggleDrawer = toggled();
      handleMenuCommand(bridge, "toggle_terminal");
      vi.advanceTimersByTime(MENU_COMMAND_WAIT_MS + 1);
      useAppStore.setState({ workspaces: [workspace], workspacesListed: true, activeWorkspaceId: null });
      handleMenuCommand(bridge, "toggle_terminal");
      useAppStore.setState({ activeWorkspaceId: "ws" });
      expect(toggleDrawer).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a terminal's key pressed before the page has read its workspaces", () => {
  it("waits for the list as its menu item does, and what is typed meanwhile waits for the terminal", () => {
    const view = renderHook(() => useGlobalShortcuts(bridge));
    const toggleDrawer = vi.fn(() => Promise.resolve());
    useTerminalStore.setState({ toggleDrawer });
    try {
      const ctrlJ = new KeyboardEvent("keydown", { key: "j", code: "KeyJ", ctrlKey: true, cancelable: true });
      window.dispatchEvent(ctrlJ);
      expect(ctrlJ.defaultPrevented).toBe(true);
      const typed = new KeyboardEvent("keydown", { key: "l", cancelable: true });
      window.dispatchEvent(typed);
      expect(typed.defaultPrevented).toBe(true);
      useAppStore.setState({
        workspaces: [{ id: "ws", name: "repo" } as never],
        workspacesListed: true,
        activeWorkspaceId: "ws",
      });
      expect(toggleDrawer.mock.calls).toEqual([["ws"]]);
    } finally {
      pageKeyHold.drop("test over");
      view.unmount();
    }
  });
});

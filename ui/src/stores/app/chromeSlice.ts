// The window's chrome: mode, sidebar, palette, dialogs and toasts.
import { failureToast, makeToastId, TOAST_LIFETIME_MS, UNDO_TOAST_LIFETIME_MS, type Toast } from "../toast";
import type { ChromeActions, ChromeData } from "./appState";
import { graphReloadKey } from "./commitGraphSlice";
import type { SliceContext } from "./sliceContext";

export const SIDEBAR_MIN_PX = 200;
export const SIDEBAR_MAX_PX = 460;

export function initialChromeData(): ChromeData {
  return {
    mode: "code",
    sidebarVisible: true,
    sidebarWidth: 268,
    sidebarTab: "files",
    paletteMode: "closed",
    workspaceSwitcherOpen: false,
    toasts: [],
    remotePathModalOpen: false,
    remoteHostModalOpen: false,
    mcpModalOpen: false,
  };
}

export function createChromeActions({ set, get, deps, reloads }: SliceContext): ChromeActions {
  return {
    pushToast: (toast) => {
      const id = makeToastId();
      const entry: Toast = {
        id,
        kind: toast.kind,
        message: toast.message,
        ...(toast.undo ? { undo: toast.undo } : {}),
        ...(toast.copy ? { copy: toast.copy } : {}),
      };
      set({ toasts: [...get().toasts.slice(-3), entry] });
      // Something offered to act on stays as long as an undo does.
      const offers = toast.kind === "undo" || toast.copy !== undefined;
      deps.setTimer(() => get().dismissToast(id), offers ? UNDO_TOAST_LIFETIME_MS : TOAST_LIFETIME_MS);
    },

    copyToastText: async (id) => {
      const copy = get().toasts.find((t) => t.id === id)?.copy;
      if (!copy) return;
      try {
        await deps.writeClipboard(copy.text);
      } catch (failure) {
        get().pushToast(failureToast(failure, "Could not copy to the clipboard"));
        return;
      }
      get().dismissToast(id);
      get().pushToast({ kind: "info", message: "Copied to the clipboard" });
    },

    dismissToast: (id) => {
      const toasts = get().toasts;
      if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
    },

    setMode: (mode) => {
      if (mode !== get().mode && !deps.mayLeave({ kind: "mode" })) return;
      set({ mode });
      // The graph is read whenever git mode is shown (and once it is loading, not again): it is
      // not read while another mode shows, so what it read before may no longer hold.
      const id = get().activeWorkspaceId;
      if (mode === "git" && !(id && reloads.isRunning(graphReloadKey(id)))) void get().loadCommitGraph();
    },
    toggleSidebar: () => set({ sidebarVisible: !get().sidebarVisible }),
    setSidebarWidth: (px) => set({ sidebarWidth: Math.min(SIDEBAR_MAX_PX, Math.max(SIDEBAR_MIN_PX, px)) }),
    setSidebarTab: (tab) => set({ sidebarTab: tab, sidebarVisible: true }),
    setPaletteMode: (mode) => set({ paletteMode: mode }),
    setWorkspaceSwitcherOpen: (flag) => set({ workspaceSwitcherOpen: flag }),
    setRemotePathModalOpen: (flag) => set({ remotePathModalOpen: flag }),
    setRemoteHostModalOpen: (flag) => set({ remoteHostModalOpen: flag }),
    setMcpModalOpen: (flag) => set({ mcpModalOpen: flag }),
  };
}

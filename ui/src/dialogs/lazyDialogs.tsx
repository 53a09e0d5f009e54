import { useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useUpdateStore } from "../stores/updateStore";
import { lazyDialog } from "./lazyDialog";

// The window's dialogs, each loaded the first time it opens so the first script stays small.

export const AgentConnectionDialog = lazyDialog(
  () => import("./agent/AgentConnectionDialog").then((m) => m.AgentConnectionDialog),
  () => useAppStore((s) => s.mcpModalOpen),
);

export const HostProjectBrowser = lazyDialog(
  () => import("./hostBrowser/HostProjectBrowser").then((m) => m.HostProjectBrowser),
  () => useAppStore((s) => s.remotePathModalOpen),
  { field: "the project filter" },
);

export const RemoteHostDialog = lazyDialog(
  () => import("./remote/RemoteHostDialog").then((m) => m.RemoteHostDialog),
  () => useAppStore((s) => s.remoteHostModalOpen),
);

export const SettingsDialog = lazyDialog(
  () => import("./settings/SettingsDialog").then((m) => m.SettingsDialog),
  () => useSettingsStore((s) => s.settingsOpen),
);

export const UpdateDialog = lazyDialog(
  () => import("../updates/UpdateDialog").then((m) => m.UpdateDialog),
  () => useUpdateStore((s) => s.modalOpen),
);

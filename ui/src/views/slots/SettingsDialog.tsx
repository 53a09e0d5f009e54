import { useSettingsStore } from "../../stores/settingsStore";
import { lazyDialog } from "./lazyDialog";

function useSettingsDialogOpen(): boolean {
  return useSettingsStore((s) => s.settingsOpen);
}

export const SettingsDialog = lazyDialog(
  () => import("../../dialogs/settings/SettingsDialog").then((m) => m.SettingsDialog),
  useSettingsDialogOpen,
);

import { useAppStore } from "../../stores/appStore";
import { lazyDialog } from "./lazyDialog";

function useRemoteHostDialogOpen(): boolean {
  return useAppStore((s) => s.remoteHostModalOpen);
}

export const RemoteHostDialog = lazyDialog(
  () => import("../../dialogs/remote/RemoteHostDialog").then((m) => m.RemoteHostDialog),
  useRemoteHostDialogOpen,
);

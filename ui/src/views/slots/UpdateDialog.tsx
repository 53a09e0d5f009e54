import { useUpdateStore } from "../../updates/updateStore";
import { lazyDialog } from "./lazyDialog";

function useUpdateDialogOpen(): boolean {
  return useUpdateStore((s) => s.modalOpen);
}

export const UpdateDialog = lazyDialog(
  () => import("../../updates/UpdateDialog").then((m) => m.UpdateDialog),
  useUpdateDialogOpen,
);

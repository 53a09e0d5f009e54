import { useAppStore } from "../../stores/appStore";
import { lazyDialog } from "./lazyDialog";

function useHostBrowserOpen(): boolean {
  return useAppStore((s) => s.remotePathModalOpen);
}

export const HostProjectBrowser = lazyDialog(
  () => import("../../dialogs/hostBrowser/HostProjectBrowser").then((m) => m.HostProjectBrowser),
  useHostBrowserOpen,
);

import { useAppStore } from "../../stores/appStore";
import { PlaceholderDialog } from "./SlotPlaceholder";

// Placeholder of the host project browser.
export function HostProjectBrowser() {
  const open = useAppStore((s) => s.remotePathModalOpen);
  const setOpen = useAppStore((s) => s.setRemotePathModalOpen);
  return <PlaceholderDialog name="HostProjectBrowser" open={open} onClose={() => setOpen(false)} />;
}

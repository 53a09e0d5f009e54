import type { Bridge } from "../../bridge/bridge";
import { useAppStore } from "../../stores/appStore";
import { PlaceholderDialog } from "./SlotPlaceholder";

// Placeholder of the remote host dialog.
export function RemoteHostDialog(_props: { bridge: Bridge }) {
  const open = useAppStore((s) => s.remoteHostModalOpen);
  const setOpen = useAppStore((s) => s.setRemoteHostModalOpen);
  return <PlaceholderDialog name="RemoteHostDialog" open={open} onClose={() => setOpen(false)} />;
}

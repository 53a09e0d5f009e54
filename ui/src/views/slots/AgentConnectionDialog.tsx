import { useAppStore } from "../../stores/appStore";
import { PlaceholderDialog } from "./SlotPlaceholder";

// Placeholder of the agent connection dialog.
export function AgentConnectionDialog() {
  const open = useAppStore((s) => s.mcpModalOpen);
  const setOpen = useAppStore((s) => s.setMcpModalOpen);
  return <PlaceholderDialog name="AgentConnectionDialog" open={open} onClose={() => setOpen(false)} />;
}

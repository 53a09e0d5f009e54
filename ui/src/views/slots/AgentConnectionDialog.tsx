import { useAppStore } from "../../stores/appStore";
import { lazyDialog } from "./lazyDialog";

function useAgentDialogOpen(): boolean {
  return useAppStore((s) => s.mcpModalOpen);
}

export const AgentConnectionDialog = lazyDialog(
  () => import("../../dialogs/agent/AgentConnectionDialog").then((m) => m.AgentConnectionDialog),
  useAgentDialogOpen,
);

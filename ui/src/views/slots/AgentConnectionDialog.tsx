export { AgentConnectionDialog } from "../../dialogs/agent/AgentConnectionDialog";

export { RemoteHostDialog } from "../../dialogs/remote/RemoteHostDialog";

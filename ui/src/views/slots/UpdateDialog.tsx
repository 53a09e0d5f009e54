export { UpdateDialog } from "../../updates/UpdateDialog";

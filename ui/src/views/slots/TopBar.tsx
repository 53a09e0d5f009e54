export { TopBar } from "../../topBar/TopBar";

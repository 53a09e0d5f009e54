export { TerminalDrawer } from "../../terminal/TerminalDrawer";

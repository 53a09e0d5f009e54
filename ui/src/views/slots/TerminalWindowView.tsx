export { TerminalWindowView } from "../../terminal/TerminalWindowView";

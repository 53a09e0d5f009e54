// The terminal store lives with the terminal views; this is its place among the stores.
export { useTerminalStore, registerTerminalHandle } from "../terminal/terminalStore";
export type { DockPosition, TerminalHandle, TerminalState, OpenTerminalOptions } from "../terminal/terminalStore";

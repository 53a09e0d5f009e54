// The page's one terminal store (made beside the application store, which it reads).
export { useTerminalStore } from "../stores/pageStores";
export type {
  DockPosition,
  TerminalHandle,
  TerminalState,
  OpenTerminalOptions,
} from "../stores/terminal/terminalStoreCore";

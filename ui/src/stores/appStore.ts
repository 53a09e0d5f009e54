// The page's application store; its slices live in ./app.
export { useAppStore } from "./pageStores";
export { initialAppData } from "./app/appStoreCore";
export { SIDEBAR_MAX_PX, SIDEBAR_MIN_PX } from "./app/chromeSlice";
export { GRAPH_PAGE_ROWS } from "./app/commitGraphSlice";
export type {
  AppActions,
  AppData,
  AppState,
  ConnectionOptions,
  Mode,
  PaletteMode,
  ReviewDiffLayout,
  ReviewGrouping,
  ReviewRevealTarget,
  SidebarTab,
} from "./app/appState";

// The application store, assembled from its slices around the dependencies handed in.
import { create } from "zustand";
import type { AppStoreDeps } from "./appStoreDeps";
import type { AppData, AppState } from "./appState";
import { createChromeActions, initialChromeData } from "./chromeSlice";
import { createCommitGraphActions, initialCommitGraphData } from "./commitGraphSlice";
import { createConnectionActions, initialConnectionData } from "./connectionSlice";
import { createReviewSliceActions, initialReviewData } from "./reviewSlice";
import { createWorkspaceDataActions, initialWorkspaceData } from "./workspaceDataSlice";

export function initialAppData(): AppData {
  return {
    ...initialConnectionData(),
    ...initialWorkspaceData(),
    ...initialReviewData(),
    ...initialCommitGraphData(),
    ...initialChromeData(),
  };
}

export function createAppStore(deps: AppStoreDeps) {
  return create<AppState>()((set, get) => ({
    ...initialAppData(),
    ...createConnectionActions(set, get, deps),
    ...createWorkspaceDataActions(set, get, deps),
    ...createReviewSliceActions(set, get, deps),
    ...createCommitGraphActions(set, get, deps),
    ...createChromeActions(set, get, deps),
  }));
}

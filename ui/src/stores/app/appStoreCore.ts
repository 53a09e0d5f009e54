// The application store, assembled from its slices around the dependencies handed in.
import { anyWorkspaceLoadFailed, noLoadFailures } from "./loadRule";
import { LoadRetry } from "./loadRetry";
import { create } from "zustand";
import type { AppStoreDeps } from "./appStoreDeps";
import type { AppData, AppState } from "./appState";
import { createChromeActions, initialChromeData } from "./chromeSlice";
import { createCommitGraphActions, initialCommitGraphData } from "./commitGraphSlice";
import { createConnectionActions, initialConnectionData } from "./connectionSlice";
import { FreshWrites } from "./freshWrites";
import { OwnEchoes } from "./ownEchoes";
import { ReloadQueue } from "./reloadQueue";
import { createReviewSliceActions, initialReviewData } from "./reviewSlice";
import type { SliceContext } from "./sliceContext";
import { createWorkspaceDataActions, initialWorkspaceData } from "./workspaceDataSlice";

export function initialAppData(): AppData {
  return {
    ...initialConnectionData(),
    ...initialWorkspaceData(),
    ...initialReviewData(),
    ...initialCommitGraphData(),
    ...noLoadFailures(),
    ...initialChromeData(),
  };
}

export function createAppStore(deps: AppStoreDeps) {
  return create<AppState>()((set, get) => {
    const ctx: SliceContext = {
      set,
      get,
      deps,
      reloads: new ReloadQueue(),
      fresh: new FreshWrites<AppState>(set),
      reviewEchoes: new OwnEchoes(),
      gitEchoes: new OwnEchoes(),
      loadRetry: new LoadRetry({
        setTimer: deps.setTimer,
        retry: async (id) => {
          if (get().activeWorkspaceId === id)
            await get().refreshWorkspaceData({ includeGraph: get().graphFailure !== null });
        },
        failing: (id) => get().activeWorkspaceId === id && anyWorkspaceLoadFailed(get()),
      }),
    };
    return {
      ...initialAppData(),
      ...createConnectionActions(ctx),
      ...createWorkspaceDataActions(ctx),
      ...createReviewSliceActions(ctx),
      ...createCommitGraphActions(ctx),
      ...createChromeActions(ctx),
    };
  });
}

import type { AppStoreDeps } from "./appStoreDeps";
import type { AppState, GetAppState, SetAppState } from "./appState";
import type { FreshWrites } from "./freshWrites";
import type { OwnMarkEchoes } from "./ownMarkEchoes";
import type { ReloadQueue } from "./reloadQueue";

/** What every slice of the application store works with. */
export interface SliceContext {
  set: SetAppState;
  get: GetAppState;
  deps: AppStoreDeps;
  reloads: ReloadQueue;
  fresh: FreshWrites<AppState>;
  echoes: OwnMarkEchoes;
}

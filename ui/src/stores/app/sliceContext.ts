import type { AppStoreDeps } from "./appStoreDeps";
import type { AppState, GetAppState, SetAppState } from "./appState";
import type { FreshWrites } from "./freshWrites";
import type { LoadRetry } from "./loadRetry";
import type { OwnEchoes } from "./ownEchoes";
import type { ReloadQueue } from "./reloadQueue";

/** What every slice of the application store works with. */
export interface SliceContext {
  set: SetAppState;
  get: GetAppState;
  deps: AppStoreDeps;
  reloads: ReloadQueue;
  fresh: FreshWrites<AppState>;
  /** Echoes of the page's own changes: ReviewStateChanged of its marks and git writes, */
  reviewEchoes: OwnEchoes;
  /** and GitStateChanged of its git writes. */
  gitEchoes: OwnEchoes;
  /** Reads a workspace again while a load of it fails. */
  loadRetry: LoadRetry;
}

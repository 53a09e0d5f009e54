import type { GitRefOption, GitWorktreeEntry } from "../../api/wire";
import { initialCommitGraphData } from "./commitGraphSlice";
import { reviewSelectionReset } from "./reviewSlice";

/** Members that describe one workspace and go when another one is chosen. */
export function workspaceSelectionReset() {
  return {
    ...reviewSelectionReset(),
    ...initialCommitGraphData(),
    compareRefs: [] as GitRefOption[],
    worktrees: [] as GitWorktreeEntry[],
  };
}

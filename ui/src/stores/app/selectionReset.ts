import type { FileTreeNode, GitRefOption, GitStatusSummary, GitWorktreeEntry, ReviewOverview } from "../../api/wire";
import { initialCommitGraphData } from "./commitGraphSlice";
import { noLoadFailures } from "./loadRule";
import { reviewSelectionReset } from "./reviewSlice";

/** Members that describe one workspace and go when another one is chosen: nothing of it stays
 * shown as if it were the new one's, while the new one's answers come. */
export function workspaceSelectionReset() {
  return {
    ...reviewSelectionReset(),
    ...initialCommitGraphData(),
    ...noLoadFailures(),
    tree: [] as FileTreeNode[],
    flatFiles: [] as string[],
    gitStatus: null as GitStatusSummary | null,
    reviewOverview: null as ReviewOverview | null,
    compareRefs: [] as GitRefOption[],
    worktrees: [] as GitWorktreeEntry[],
  };
}

/** The reload lane of a workspace's git and review data (status, overview, tree, notes, shown diff). */
export const gitReloadKey = (workspaceId: string) => `git:${workspaceId}`;
/** The reload lane of a workspace's review data alone (overview, the shown diff). */
export const reviewReloadKey = (workspaceId: string) => `review:${workspaceId}`;

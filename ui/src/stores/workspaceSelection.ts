// The workspace last selected, remembered per daemon and across daemons.

export const ACTIVE_WORKSPACE_KEY = "lurvik.activeWorkspaceId";

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function perConnectionKey(connectedBaseUrl: string): string {
  return connectedBaseUrl === "" ? ACTIVE_WORKSPACE_KEY : `${ACTIVE_WORKSPACE_KEY}:${connectedBaseUrl}`;
}

/** The remembered ids in the order they are tried: this daemon's, then the last on any. */
export function readRememberedWorkspace(connectedBaseUrl: string): string[] {
  const store = storage();
  if (!store) return [];
  const ids = [store.getItem(perConnectionKey(connectedBaseUrl)), store.getItem(ACTIVE_WORKSPACE_KEY)];
  return ids.filter((id): id is string => id !== null && id !== "");
}

export function rememberWorkspace(connectedBaseUrl: string, workspaceId: string): void {
  const store = storage();
  if (!store) return;
  try {
    store.setItem(perConnectionKey(connectedBaseUrl), workspaceId);
    store.setItem(ACTIVE_WORKSPACE_KEY, workspaceId);
  } catch {
    // Storage refused: the choice lasts for this page only.
  }
}

import { readStored, writeStored } from "../shared/browserStorage";
// The workspace last selected, remembered per daemon and across daemons.

export const ACTIVE_WORKSPACE_KEY = "lurvik.activeWorkspaceId";

export function perConnectionKey(connectedBaseUrl: string): string {
  return connectedBaseUrl === "" ? ACTIVE_WORKSPACE_KEY : `${ACTIVE_WORKSPACE_KEY}:${connectedBaseUrl}`;
}

/** The remembered ids in the order they are tried: this daemon's, then the last on any. */
export function readRememberedWorkspace(connectedBaseUrl: string): string[] {
  const ids = [readStored(perConnectionKey(connectedBaseUrl)), readStored(ACTIVE_WORKSPACE_KEY)];
  return ids.filter((id): id is string => id !== null && id !== "");
}

export function rememberWorkspace(connectedBaseUrl: string, workspaceId: string): void {
  // Where storage refuses, the choice lasts for this page only.
  writeStored(perConnectionKey(connectedBaseUrl), workspaceId);
  writeStored(ACTIVE_WORKSPACE_KEY, workspaceId);
}

/** The workspace a page starts with: the first remembered one still listed, else the first. */
export function chooseWorkspace(workspaces: ReadonlyArray<{ id: string }>, remembered: string[]): string | null {
  return (
    remembered.find((id) => workspaces.some((w) => w.id === id)) ?? (workspaces.length > 0 ? workspaces[0].id : null)
  );
}

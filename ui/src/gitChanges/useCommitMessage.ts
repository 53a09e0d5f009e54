import { useCallback, useState } from "react";
import { readStored, removeStored, writeStored } from "../shared/browserStorage";

const storageKey = (workspaceId: string) => `lurvik.commitMessage.${workspaceId}`;

const storedMessage = (workspaceId: string | null) =>
  workspaceId === null ? "" : (readStored(storageKey(workspaceId)) ?? "");

/**
 * The commit message being written, one per workspace, kept in the browser's storage as it is
 * typed: a reload, a change of sidebar tab or of workspace loses none of it.
 */
export function useCommitMessage(workspaceId: string | null): [string, (text: string) => void] {
  const [shown, setShown] = useState(() => ({ workspaceId, text: storedMessage(workspaceId) }));
  if (shown.workspaceId !== workspaceId) setShown({ workspaceId, text: storedMessage(workspaceId) });
  const setMessage = useCallback(
    (text: string) => {
      if (workspaceId === null) return;
      if (text === "") removeStored(storageKey(workspaceId));
      else writeStored(storageKey(workspaceId), text);
      setShown((current) => (current.workspaceId === workspaceId ? { workspaceId, text } : current));
    },
    [workspaceId],
  );
  return [shown.workspaceId === workspaceId ? shown.text : storedMessage(workspaceId), setMessage];
}

import { useCallback, useState } from "react";
import { readStored, removeStored, writeStored } from "../shared/browserStorage";

const storageKey = (workspaceId: string) => `lurvik.commitMessage.${workspaceId}`;

const storedMessage = (workspaceId: string | null) =>
  workspaceId === null ? "" : (readStored(storageKey(workspaceId)) ?? "");

/** What the box holds once the message `sent` was committed from it: what followed it, or all
 * of it when it was changed meanwhile (nothing typed is dropped). */
export function messageAfterCommit(current: string, sent: string): string {
  if (current === sent) return "";
  return current.startsWith(sent) ? current.slice(sent.length).trimStart() : current;
}

/**
 * The commit message being written, one per workspace, kept in the browser's storage as it is
 * typed: a reload, a change of sidebar tab or of workspace loses none of it.
 */
export function useCommitMessage(workspaceId: string | null): [string, (text: string) => void, (sent: string) => void] {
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
  // Once a commit went out, only the message it sent leaves the box: what was typed after it
  // (the box stays open while the daemon commits) is the next message's start.
  const takeSent = useCallback(
    (sent: string) => {
      if (workspaceId === null) return;
      setMessage(messageAfterCommit(storedMessage(workspaceId), sent));
    },
    [workspaceId, setMessage],
  );
  return [shown.workspaceId === workspaceId ? shown.text : storedMessage(workspaceId), setMessage, takeSent];
}

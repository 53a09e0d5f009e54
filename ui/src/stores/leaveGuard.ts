// The one guard every way out asks before it can drop unsaved text: a change of review file,
// mode, workspace or host, a workspace's removal, a reload and the window's close. The holders
// of that text are known to unsavedWork.ts; what each way drops is the rule in leaveRule.ts.
import { droppedBy, leaveQuestion, type Leave } from "./leaveRule";
import { discardUnsaved, unsavedFiles, type UnsavedFile } from "./unsavedWork";

export type { Leave } from "./leaveRule";

/** What leaving so would drop now. */
export function unsavedDroppedBy(leave: Leave): UnsavedFile[] {
  return droppedBy(leave, unsavedFiles());
}

/**
 * True when the way out may go: it drops nothing, or the user agreed to let that go (which the
 * holders then let go of). False leaves everything as it is.
 */
export function mayLeave(leave: Leave, ask: (question: string) => boolean = (q) => window.confirm(q)): boolean {
  const dropped = unsavedDroppedBy(leave);
  if (dropped.length === 0) return true;
  if (!ask(leaveQuestion(dropped))) return false;
  for (const file of dropped) discardUnsaved(file);
  return true;
}

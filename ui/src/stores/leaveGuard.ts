// The one guard every way out asks before it can drop unsaved text: a change of review file,
// mode, workspace or host, a workspace's removal, a reload and the window's close. It knows
// no store: each holder of unsaved text is handed to it (pageStores.ts hands it the page's);
// what each way drops is the rule in leaveRule.ts.
import { droppedBy, leaveQuestion, unsavedLabel, type Leave, type UnsavedFile } from "./leaveRule";

export type { Leave, UnsavedFile } from "./leaveRule";

/** How saving one holder's text ended: written, kept unsaved by the user's choice (not writing
 * over a newer file), or not written for the reason given. */
export type HolderSave = "saved" | "kept" | { failed: string };

/** One kind of place that holds text the user typed and has not saved. */
export interface UnsavedHolder {
  /** What it holds unsaved now. */
  unsaved(): UnsavedFile[];
  /** Lets go of one file's text, once the user agreed to lose it. */
  discard(file: UnsavedFile): void;
  /** Writes one file's text (a write of it still under way is joined, never sent again). */
  save(file: UnsavedFile): Promise<HolderSave>;
}

export interface LeaveGuard {
  unsavedFiles(): UnsavedFile[];
  /** What leaving so would drop now. */
  unsavedDroppedBy(leave: Leave): UnsavedFile[];
  /**
   * True when the way out may go: it drops nothing, or the user agreed to let that go (which the
   * holders then let go of). False leaves everything as it is.
   */
  mayLeave(leave: Leave, ask?: (question: string) => boolean): boolean;
  /**
   * Saves every unsaved edit; null once all are written, else why not (each file that failed).
   * An edit the user chose to keep unsaved fails with nothing to say: the empty text.
   */
  saveAllUnsaved(): Promise<string | null>;
}

export function createLeaveGuard(
  holders: readonly UnsavedHolder[],
  defaultAsk: (question: string) => boolean,
): LeaveGuard {
  const held = () => holders.flatMap((holder) => holder.unsaved().map((file) => ({ holder, file })));
  const guard: LeaveGuard = {
    unsavedFiles: () => held().map(({ file }) => file),
    unsavedDroppedBy: (leave) => droppedBy(leave, guard.unsavedFiles()),
    mayLeave(leave, ask = defaultAsk) {
      const dropped = droppedBy(
        leave,
        held().map(({ file }) => file),
      );
      if (dropped.length === 0) return true;
      if (!ask(leaveQuestion(dropped))) return false;
      for (const { holder, file } of held()) if (dropped.some((d) => sameFile(d, file))) holder.discard(file);
      return true;
    },
    async saveAllUnsaved() {
      const failures: string[] = [];
      let kept = false;
      for (const { holder, file } of held()) {
        // Saved meanwhile (by a Save All asked before this one, say): nothing left to write.
        if (!holder.unsaved().some((now) => sameFile(now, file))) continue;
        const outcome = await holder.save(file).catch((error: unknown) => ({ failed: String(error) }));
        if (outcome === "kept") kept = true;
        else if (outcome !== "saved") failures.push(`${unsavedLabel(file)}: ${outcome.failed}`);
      }
      if (failures.length > 0) return failures.join("\n");
      return kept ? "" : null;
    },
  };
  return guard;
}

const sameFile = (a: UnsavedFile, b: UnsavedFile) =>
  a.place === b.place && a.path === b.path && a.workspaceId === b.workspaceId;

import { describe, expect, it } from "vitest";
import {
  discardUndoFrom,
  overwriteQuestion,
  restoreDiscardedText,
  undoExpectedHash,
  type DiscardUndo,
  type UndoWriteRequest,
} from "./discardUndo";

class Conflict extends Error {
  status = 409;
}

/** A file on a fake disk: the writes it receives and whether they were refused as stale. */
function fakeDisk(currentHash: string | null) {
  const writes: UndoWriteRequest[] = [];
  const questions: string[] = [];
  let content: string | null = null;
  return {
    writes,
    questions,
    content: () => content,
    deps: (answer: boolean) => ({
      async writeFile(_ws: string, req: UndoWriteRequest) {
        writes.push(req);
        const stale = req.expected_disk_hash !== null && currentHash !== null && req.expected_disk_hash !== currentHash;
        if (stale && !req.force) throw new Conflict("changed on disk");
        content = req.content;
      },
      confirmOverwrite(q: string) {
        questions.push(q);
        return answer;
      },
    }),
  };
}

const undo = (hashAfter: string | null): DiscardUndo => ({
  workspaceId: "w1",
  path: "src/a.ts",
  previousContent: "before\r\nthe discard\n",
  diskHashAfterDiscard: hashAfter,
});

describe("discardUndoFrom", () => {
  it.each([
    [{ previous_content: null, new_disk_hash: "h" }, null],
    [{ previous_content: "x", new_disk_hash: "h" }, "h"],
    [{ previous_content: "x", new_disk_hash: null }, null],
    [{ previous_content: "x", new_disk_hash: "" }, null],
  ])("%j", (resp, hashAfter) => {
    const got = discardUndoFrom("w1", "p", resp);
    if (resp.previous_content === null) expect(got).toBeNull();
    else expect(got).toEqual({ workspaceId: "w1", path: "p", previousContent: "x", diskHashAfterDiscard: hashAfter });
  });
});

describe("restoreDiscardedText", () => {
  it.each([
    // [hash after the discard, hash on disk now, user's answer, outcome, writes, asked]
    ["h1", "h1", false, "restored", 1, false], // unchanged since the discard
    ["h1", "h2", true, "restored", 2, true], // edited since, user overwrites
    ["h1", "h2", false, "keptNewer", 1, true], // edited since, user keeps it
    [null, null, false, "restored", 1, false], // the discard removed the file; still absent
    [null, "h3", false, "keptNewer", 1, true], // removed, then made again
  ] as const)("after %s, now %s, answer %s → %s", async (after, now, answer, outcome, writes, asked) => {
    const disk = fakeDisk(now);
    expect(await restoreDiscardedText(undo(after), disk.deps(answer))).toBe(outcome);
    expect(disk.writes).toHaveLength(writes);
    expect(disk.writes[0]).toEqual({
      path: "src/a.ts",
      content: "before\r\nthe discard\n",
      expected_disk_hash: undoExpectedHash(undo(after)),
      force: false,
    });
    expect(disk.questions).toEqual(asked ? [overwriteQuestion("src/a.ts")] : []);
    expect(disk.content()).toBe(outcome === "restored" ? "before\r\nthe discard\n" : null);
  });

  it("expects the hash the discard left, or no file at all", () => {
    expect(undoExpectedHash(undo("abc"))).toBe("abc");
    expect(undoExpectedHash(undo(null))).toBe("");
  });

  it("passes other failures on without asking", async () => {
    const boom = Object.assign(new Error("disk full"), { status: 500 });
    const questions: string[] = [];
    const p = restoreDiscardedText(undo("h"), {
      writeFile: () => Promise.reject(boom),
      confirmOverwrite: (q) => (questions.push(q), true),
    });
    await expect(p).rejects.toBe(boom);
    expect(questions).toEqual([]);
  });
});

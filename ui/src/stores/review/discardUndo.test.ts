import { describe, expect, it } from "vitest";
import {
  discardUndoFrom,
  restoreDiscardedText,
  undoExpectedHash,
  type DiscardUndo,
  type UndoWriteRequest,
} from "./discardUndo";

class Conflict extends Error {
  status = 409;
}

/** A file on a fake disk, hashed by its text: the writes it receives, refused when stale. */
function fakeDisk(initial: string | null) {
  const writes: UndoWriteRequest[] = [];
  let content = initial;
  const hash = (text: string) => `#${text}`;
  return {
    writes,
    content: () => content,
    /** Another writer changes the file once, right after the undo read it. */
    changeAfterRead: null as string | null,
    deps() {
      return {
        writeFile: async (_ws: string, req: UndoWriteRequest) => {
          writes.push(req);
          const stale = req.expected_disk_hash !== null && content !== null && req.expected_disk_hash !== hash(content);
          if (stale && !req.force) throw new Conflict("changed on disk");
          content = req.content;
        },
        readFile: async () => {
          if (content === null) throw Object.assign(new Error("no such file"), { status: 404 });
          const read = { content, disk_hash: hash(content), is_binary: false };
          if (this.changeAfterRead !== null) {
            content = this.changeAfterRead;
            this.changeAfterRead = null;
          }
          return read;
        },
      };
    },
  };
}

const hunk = "@@ -2,3 +2,3 @@\n a\n-b\n+B\n c\n";
const undo = (hashAfter: string | null): DiscardUndo => ({
  workspaceId: "w1",
  path: "src/a.ts",
  hunkPatch: hunk,
  previousContent: "x\na\nB\nc\ny\n",
  diskHashAfterDiscard: hashAfter,
});

describe("discardUndoFrom", () => {
  it.each([
    [{ previous_content: null, new_disk_hash: "h" }, null],
    [{ previous_content: "x", new_disk_hash: "h" }, "h"],
    [{ previous_content: "x", new_disk_hash: null }, null],
    [{ previous_content: "x", new_disk_hash: "" }, null],
  ])("%j", (resp, hashAfter) => {
    const got = discardUndoFrom("w1", "p", "patch", resp);
    if (resp.previous_content === null) expect(got).toBeNull();
    else
      expect(got).toEqual({
        workspaceId: "w1",
        path: "p",
        hunkPatch: "patch",
        previousContent: "x",
        diskHashAfterDiscard: hashAfter,
      });
  });
});

describe("restoreDiscardedText", () => {
  it.each([
    // [hash after the discard, text on disk now, outcome, text after the undo, writes]
    ["#x\na\nb\nc\ny\n", "x\na\nb\nc\ny\n", "restored", "x\na\nB\nc\ny\n", 1], // as the discard left it
    ["#x\na\nb\nc\ny\n", "top\nx\na\nb\nc\ny edited\n", "placed", "top\nx\na\nB\nc\ny edited\n", 2], // edited elsewhere
    ["#x\na\nb\nc\ny\n", "x\na\nb edited\nc\ny\n", "notPlaced", "x\na\nb edited\nc\ny\n", 1], // its own lines edited
    [null, null, "restored", "x\na\nB\nc\ny\n", 1], // the discard removed the file; still absent
  ] as const)("after %j, now %j → %s", async (after, now, outcome, text, writes) => {
    const disk = fakeDisk(now);
    const got = await restoreDiscardedText(undo(after), disk.deps());
    expect(got.kind).toBe(outcome);
    if (got.kind === "notPlaced") expect(got.discardedLines).toBe("B\n");
    expect(disk.content()).toBe(text);
    expect(disk.writes).toHaveLength(writes);
    expect(disk.writes[0]).toEqual({
      path: "src/a.ts",
      content: "x\na\nB\nc\ny\n",
      expected_disk_hash: undoExpectedHash(undo(after)),
      force: false,
    });
    expect(disk.writes.every((w) => !w.force)).toBe(true);
  });

  it("places the hunk again into text changed between its read and its write", async () => {
    const disk = fakeDisk("w\nx\na\nb\nc\ny\n");
    disk.changeAfterRead = "v\nw\nx\na\nb\nc\ny\n";
    expect((await restoreDiscardedText(undo("#x\na\nb\nc\ny\n"), disk.deps())).kind).toBe("placed");
    expect(disk.content()).toBe("v\nw\nx\na\nB\nc\ny\n");
  });

  it("expects the hash the discard left, or no file at all", () => {
    expect(undoExpectedHash(undo("abc"))).toBe("abc");
    expect(undoExpectedHash(undo(null))).toBe("");
  });

  it("passes other failures on", async () => {
    const boom = Object.assign(new Error("disk full"), { status: 500 });
    const p = restoreDiscardedText(undo("h"), {
      writeFile: () => Promise.reject(boom),
      readFile: () => Promise.reject(new Error("not read")),
    });
    await expect(p).rejects.toBe(boom);
  });
});

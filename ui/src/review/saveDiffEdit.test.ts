import { describe, expect, it } from "vitest";
import type { WriteFileReq } from "../api/wire";
import { changedOnDiskQuestion, saveDiffEdit } from "./saveDiffEdit";

class Refusal extends Error {
  constructor(readonly status: number) {
    super(`refused with ${status}`);
  }
}

interface Disk {
  /** The file's text at the read, or null when it is absent. */
  atRead: string | null;
  /** Its hash at the write, when something changed it between read and write. */
  hashAtWrite?: string;
}

const hashOf = (text: string) => `hash(${text})`;

function run(disk: Disk, shownText: string, answer: boolean) {
  const writes: WriteFileReq[] = [];
  const questions: string[] = [];
  const outcome = saveDiffEdit(
    { path: "a.txt", text: "edited", shownText },
    {
      async readFile() {
        if (disk.atRead === null) throw new Refusal(404);
        return { content: disk.atRead, disk_hash: hashOf(disk.atRead) };
      },
      async writeFile(req) {
        writes.push(req);
        const current = disk.hashAtWrite ?? (disk.atRead === null ? null : hashOf(disk.atRead));
        const stale = req.expected_disk_hash !== null && current !== null && req.expected_disk_hash !== current;
        if (stale && !req.force) throw new Refusal(409);
      },
      confirmOverwrite(question) {
        questions.push(question);
        return answer;
      },
    },
  );
  return { outcome, writes, questions };
}

const checked = (expected: string | null) => ({
  path: "a.txt",
  content: "edited",
  expected_disk_hash: expected,
  force: false,
});
const forced = { path: "a.txt", content: "edited", expected_disk_hash: null, force: true };
const asked = [changedOnDiskQuestion("a.txt")];

describe("saveDiffEdit", () => {
  it.each([
    [
      "the disk still holds the shown text",
      { atRead: "shown" },
      "shown",
      false,
      "saved",
      [checked(hashOf("shown"))],
      [],
    ],
    ["the disk changed and the user keeps it", { atRead: "newer" }, "shown", false, "keptDisk", [], asked],
    ["the disk changed and the user overwrites it", { atRead: "newer" }, "shown", true, "saved", [forced], asked],
    [
      "the disk changes between read and write",
      { atRead: "shown", hashAtWrite: "other" },
      "shown",
      true,
      "saved",
      [checked(hashOf("shown")), forced],
      asked,
    ],
    [
      "an absent file shown empty is created only while still absent",
      { atRead: null },
      "",
      false,
      "saved",
      [checked("")],
      [],
    ],
    ["a file removed since the diff was shown", { atRead: null }, "shown", false, "keptDisk", [], asked],
  ] as const)("%s", async (_what, disk, shownText, answer, outcome, writes, questions) => {
    const r = run(disk, shownText, answer);
    expect(await r.outcome).toBe(outcome);
    expect(r.writes).toEqual(writes);
    expect(r.questions).toEqual(questions);
  });

  it("writes over the disk unasked when the user chose to overwrite it", async () => {
    const writes: WriteFileReq[] = [];
    const outcome = await saveDiffEdit(
      { path: "a.txt", text: "edited", shownText: "shown", overwrite: true },
      {
        readFile: () => Promise.reject(new Error("not read")),
        writeFile: async (req) => void writes.push(req),
        confirmOverwrite: () => Promise.reject(new Error("not asked")),
      },
    );
    expect(outcome).toBe("saved");
    expect(writes).toEqual([forced]);
  });

  it("passes on a failed read without writing", async () => {
    const writes: WriteFileReq[] = [];
    const save = saveDiffEdit(
      { path: "a.txt", text: "edited", shownText: "shown" },
      {
        readFile: () => Promise.reject(new Refusal(413)),
        writeFile: async (req) => void writes.push(req),
        confirmOverwrite: () => true,
      },
    );
    await expect(save).rejects.toThrow("refused with 413");
    expect(writes).toEqual([]);
  });
});

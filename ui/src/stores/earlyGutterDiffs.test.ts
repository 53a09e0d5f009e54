import { describe, expect, it } from "vitest";
import type { FileDiffPayload } from "../api/wire";
import { requestGutterDiffEarly, takeEarlyGutterDiff } from "./earlyGutterDiffs";

const diff = (path: string) => ({ path }) as unknown as FileDiffPayload;

describe("early gutter diffs", () => {
  // Asked for under one status, taken (workspace, path, baseline, status): an answer only for
  // the same file, baseline and status.
  const statusA = { at: 1 };
  const statusB = { at: 2 };
  const cases: Array<[string, [string, string, string, unknown], boolean]> = [
    ["the same file under the same status", ["w1", "a.ts", "HEAD", statusA], true],
    ["a status that came after the request", ["w1", "a.ts", "HEAD", statusB], false],
    ["another baseline", ["w1", "a.ts", "main", statusA], false],
    ["another file", ["w1", "b.ts", "HEAD", statusA], false],
    ["another workspace", ["w2", "a.ts", "HEAD", statusA], false],
  ];
  it.each(cases)("%s", async (_name, [workspace, path, baseline, status], found) => {
    requestGutterDiffEarly("w1", "a.ts", "HEAD", statusA, () => Promise.resolve(diff("a.ts")));
    const taken = takeEarlyGutterDiff(workspace, path, baseline, status);
    expect(taken !== null).toBe(found);
    if (taken) expect(await taken).toEqual(diff("a.ts"));
    takeEarlyGutterDiff("w1", "a.ts", "HEAD", statusA); // leaves nothing for the next case
  });

  it("gives an answer once, and passes a failure on to its taker", async () => {
    requestGutterDiffEarly("w1", "a.ts", "HEAD", statusA, () => Promise.reject(new Error("gone")));
    const taken = takeEarlyGutterDiff("w1", "a.ts", "HEAD", statusA);
    await expect(taken).rejects.toThrow("gone");
    expect(takeEarlyGutterDiff("w1", "a.ts", "HEAD", statusA)).toBeNull();
  });
});

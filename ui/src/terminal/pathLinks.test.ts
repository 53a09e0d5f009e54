import { describe, expect, it } from "vitest";
import { findTerminalPathLinks, resolveTerminalLinkPath } from "./pathLinks";

type Found = [start: number, text: string, path: string, line: number | null];

function found(text: string): Found[] {
  return findTerminalPathLinks(text).map((l) => [
    l.startIndex,
    text.slice(l.startIndex, l.startIndex + l.length),
    l.path,
    l.line,
  ]);
}

describe("findTerminalPathLinks", () => {
  it.each<[string, Found[]]>([
    ["src/app/main.ts:42:7 error", [[0, "src/app/main.ts:42:7", "src/app/main.ts", 42]]],
    ["  at ./scripts/run:12", [[5, "./scripts/run:12", "./scripts/run", 12]]],
    ["file:///Users/a/proj/lib/x.rs:3", [[0, "file:///Users/a/proj/lib/x.rs:3", "/Users/a/proj/lib/x.rs", 3]]],
    ["M a/src/x.ts", [[2, "a/src/x.ts", "a/src/x.ts", null]]],
    ["x.ts", [[0, "x.ts", "x.ts", null]]],
    ["1.2.3", []],
    ["see https://example.com/src/a.ts now", []],
    ["key=src/a.ts", []],
    ["(see src/a.ts).", [[5, "src/a.ts", "src/a.ts", null]]],
    ["'src/b.rs',", [[1, "src/b.rs", "src/b.rs", null]]],
    [
      "`lib/c.py` and [d.go]",
      [
        [1, "lib/c.py", "lib/c.py", null],
        [16, "d.go", "d.go", null],
      ],
    ],
    ['"../up/e.tsx:9"', [[1, "../up/e.tsx:9", "../up/e.tsx", 9]]],
    // Trailing punctuation inside the matched text stays in the link but leaves the path.
    ["see foo/bar.:3", [[4, "foo/bar.:3", "foo/bar", 3]]],
    ["/etc/hosts.conf:1:2", [[0, "/etc/hosts.conf:1:2", "/etc/hosts.conf", 1]]],
    [
      "a.ts b.ts",
      [
        [0, "a.ts", "a.ts", null],
        [5, "b.ts", "b.ts", null],
      ],
    ],
    ["..", []],
    ["./.:3", []],
    ["bin/tool:7: note", [[0, "bin/tool:7", "bin/tool", 7]]],
    ["no path here", []],
  ])("%j", (text, expected) => {
    expect(found(text)).toEqual(expected);
  });

  it("prefers the extension pattern where both match, and orders by position", () => {
    const links = findTerminalPathLinks("x bin/run:3 y src/a.ts:4");
    expect(links.map((l) => [l.startIndex, l.path, l.line])).toEqual([
      [2, "bin/run", 3],
      [14, "src/a.ts", 4],
    ]);
  });
});

describe("resolveTerminalLinkPath", () => {
  const files = ["src/app/main.ts", "scripts/run", "lib/x.rs", "src/x.ts", "src/deep/y.ts", "a/one.ts", "b/one.ts"];
  it.each<[string, string, readonly string[], string | null]>([
    ["src/app/main.ts", "/Users/a/proj", files, "src/app/main.ts"],
    ["./scripts/run", "/Users/a/proj", files, "scripts/run"],
    ["/Users/a/proj/lib/x.rs", "/Users/a/proj/", files, "lib/x.rs"],
    ["file:///Users/a/proj/lib/x.rs", "/Users/a/proj", files, "lib/x.rs"],
    ["a/src/x.ts", "/Users/a/proj", files, "src/x.ts"],
    ["b/src/x.ts", "/Users/a/proj", files, "src/x.ts"],
    ["y.ts", "/Users/a/proj", files, "src/deep/y.ts"],
    ["one.ts", "/Users/a/proj", files, null],
    ["missing.ts", "/Users/a/proj", files, null],
    ["/etc/hosts.conf", "/Users/a/proj", files, null],
    ["  src\\x.ts ", "/Users/a/proj", files, null],
    ["src\\x.ts", "/Users/a/proj", [...files, "src\\x.ts"], "src\\x.ts"],
    ["/Users/a/pr\\oj/lib/x.rs", "/Users/a/pr\\oj", files, "lib/x.rs"],
    ["/Users/a/pr/oj/lib/x.rs", "/Users/a/pr\\oj", files, null],
    ["", "/Users/a/proj", files, null],
    ["anything/at/all.md", "/Users/a/proj", [], "anything/at/all.md"],
    ["/Users/a/proj/lib/x.rs", "", [], null],
  ])("%j in %j", (path, root, list, resolved) => {
    expect(resolveTerminalLinkPath(path, root, list)).toBe(resolved);
  });
});

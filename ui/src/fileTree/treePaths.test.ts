import { describe, expect, it } from "vitest";
import {
  changesUnder,
  parentDir,
  planPaste,
  rebaseExpanded,
  renameSelectionEnd,
  renameTarget,
  topLevelPaths,
} from "./treePaths";

describe("tree paths", () => {
  it("parentDir", () => {
    expect(parentDir("a/b/c.ts")).toBe("a/b");
    expect(parentDir("c.ts")).toBe("");
  });

  it("keeps only top-level paths, shortest first", () => {
    expect(topLevelPaths(["src/a.ts", "docs/x", "src", "src", "srcx/b", "docs/x/y"])).toEqual([
      "src",
      "docs/x",
      "srcx/b",
    ]);
  });

  it("plans a paste, skipping moves into itself, into a descendant and in place", () => {
    expect(planPaste(["src/a.ts", "lib"], "docs")).toEqual([
      { from: "lib", to: "docs/lib" },
      { from: "src/a.ts", to: "docs/a.ts" },
    ]);
    expect(planPaste(["src"], "src/util")).toEqual([]);
    expect(planPaste(["src"], "src")).toEqual([]);
    expect(planPaste(["src/a.ts"], "src")).toEqual([]);
    expect(planPaste(["src/a.ts"], "")).toEqual([{ from: "src/a.ts", to: "a.ts" }]);
  });

  it("rebases open folders after moves; the first matching move wins", () => {
    const out = rebaseExpanded(new Set(["src", "src/util", "srcx", "lib"]), [
      { from: "src", to: "app/src" },
      { from: "src/util", to: "x" },
    ]);
    expect([...out].sort()).toEqual(["app/src", "app/src/util", "lib", "srcx"]);
  });

  it.each([
    ["src/main.ts", "  app.ts ", "src/app.ts"],
    ["main.ts", "app.ts", "app.ts"],
    ["src/main.ts", "main.ts", null],
    ["src/main.ts", "   ", null],
    ["src/main.ts", "sub/main.ts", "src/sub/main.ts"],
  ])("rename of %s to %j gives %s", (from, typed, to) => {
    expect(renameTarget(from, typed)).toBe(to);
  });

  it.each([
    ["main.rs", true, 4],
    [".gitignore", true, 10],
    ["archive.tar.gz", true, 11],
    ["my.folder", false, 9],
  ])("rename field pre-selects %s up to %i", (name, isFile, end) => {
    expect(renameSelectionEnd(name, isFile)).toBe(end);
  });

  it("finds the changes at or below the selected paths", () => {
    const changes = [{ path: "src/a.ts" }, { path: "srcx/b.ts" }, { path: "README.md" }];
    expect(changesUnder(changes, ["src", "README.md"])).toEqual(["src/a.ts", "README.md"]);
  });
});

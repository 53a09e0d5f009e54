import { describe, expect, it } from "vitest";
import {
  fuzzyFilter,
  fuzzyFilterNarrowed,
  fuzzyScore,
  isWordBoundary,
  matchSubsequence,
  type FuzzyNarrowing,
} from "./fuzzyMatch";

describe("fuzzyScore", () => {
  const cases: Array<[string, string, number | null, number[]]> = [
    // basename pass 94, minus 2 for one "/" and 1 for the length 11
    ["main", "src/main.rs", 91, [4, 5, 6, 7]],
    ["fb", "src/FooBar.ts", 71, [4, 7]],
    // no basename match; two boundaries after "/", minus 4 for depth and 2 for length
    ["fb", "src/foo/bar.ts", 20, [4, 8]],
    // only through the whole path
    ["sm", "src/main.rs", 26, [0, 4]],
    ["xyz", "src/main.rs", null, []],
    // the query is trimmed and compared without case
    ["  MAIN ", "src/main.rs", 91, [4, 5, 6, 7]],
    // consecutive matches earn 8, 10, 12, 14, then 16; minus 1 for the length 7
    ["abcdefg", "abcdefg", 35 + 7 + 25 + 8 + 10 + 12 + 14 + 16 + 16 - 1, [0, 1, 2, 3, 4, 5, 6]],
    // greedy: "a" takes the first "a", not the one next to "b"
    ["ab", "xaAb", 35 + 1 + 1, [1, 3]],
    // a digit before an upper-case letter is a boundary; two upper-case letters are not
    ["2b", "x2B", 35 + 1 + 1 + 12 + 8, [1, 2]],
    ["ab", "xAB", 35 + 1 + 12 + 1 + 8, [1, 2]],
    // the whole-path result wins when it scores more than the basename's
    ["abc", "a/b/c/xaxbxc", 15 + 3 + 12 + 12 - 6 - 1, [0, 2, 4]],
    // only the whole path matches
    ["ab", "a/b", 15 + 1 + 1 + 12 - 2, [0, 2]],
  ];
  it.each(cases)("%s in %s scores %s", (query, path, score, indices) => {
    const match = fuzzyScore(query, path);
    if (score === null) {
      expect(match).toBeNull();
      return;
    }
    expect(match).toEqual({ candidate: path, score, indices });
  });

  it("gives a blank query the path with score 0 and no positions", () => {
    expect(fuzzyScore("   ", "a/b.ts")).toEqual({ candidate: "a/b.ts", score: 0, indices: [] });
  });
});

describe("isWordBoundary", () => {
  const cases: Array<[string, string, boolean]> = [
    ["/", "a", true],
    ["_", "a", true],
    ["-", "a", true],
    [".", "a", true],
    [" ", "a", true],
    ["a", "B", true],
    ["1", "B", true],
    ["A", "B", false],
    ["a", "b", false],
    ["a", "1", false],
    ["a", "ß", false],
  ];
  it.each(cases)("%s then %s: %s", (previous, ch, expected) => {
    expect(isWordBoundary(previous, ch)).toBe(expected);
  });
});

describe("matchSubsequence", () => {
  it("offsets the positions and starts the basename pass at 35", () => {
    expect(matchSubsequence("m", "main.rs", 4, true)).toEqual({ score: 61, indices: [4] });
    expect(matchSubsequence("m", "main.rs", 0, false)).toEqual({ score: 16, indices: [0] });
  });
});

describe("fuzzyFilter", () => {
  it("ranks a word-start match before a scattered one", () => {
    expect(
      fuzzyFilter("fb", ["src/foo/bar.ts", "src/FooBar.ts", "docs/readme.md"]).map((m) => [m.candidate, m.score]),
    ).toEqual([
      ["src/FooBar.ts", 71],
      ["src/foo/bar.ts", 20],
    ]);
  });

  it("lists a blank query's first paths in their order without positions", () => {
    const paths = Array.from({ length: 80 }, (_, i) => `f${i}.ts`);
    const rows = fuzzyFilter("  ", paths, 50);
    expect(rows).toHaveLength(50);
    expect(rows[0]).toEqual({ candidate: "f0.ts", score: 0, indices: [] });
    expect(rows[49].candidate).toBe("f49.ts");
    expect(fuzzyFilter("", paths)).toHaveLength(60);
  });

  it("puts the shorter of equal scores first and keeps the given order among equal lengths", () => {
    // "x" at the start of each name scores alike; the path length's deduction is 0 below 7 characters.
    const rows = fuzzyFilter("x", ["xb.ts", "xa.ts", "x.ts", "xc.ts"]);
    expect(rows.map((m) => m.candidate)).toEqual(["x.ts", "xb.ts", "xa.ts", "xc.ts"]);
    expect(new Set(rows.map((m) => m.score)).size).toBe(1);
  });

  it("keeps the same best rows, in the same order, as ranking every path", () => {
    const names = ["main.ts", "Main.tsx", "readme.md", "mainView.ts", "domain.ts", "a.ts"];
    const dirs = ["", "src/", "src/app/", "lib/main/", "x/"];
    const paths = dirs.flatMap((d) => names.map((n) => d + n)).concat(dirs.flatMap((d) => names.map((n) => d + n)));
    for (const query of ["m", "main", "ma.t", "s", "zz"]) {
      const reference = paths
        .map((p) => fuzzyScore(query, p))
        .filter((m) => m !== null)
        .sort((a, b) => b.score - a.score || a.candidate.length - b.candidate.length)
        .slice(0, 7);
      expect(fuzzyFilter(query, paths, 7), query).toEqual(reference);
    }
  });

  it("keeps only the best `limit` results", () => {
    const paths = Array.from({ length: 30 }, (_, i) => `dir${i}/main.ts`);
    expect(fuzzyFilter("main", paths, 5)).toHaveLength(5);
  });
});

describe("fuzzyFilterNarrowed", () => {
  const paths = [
    "src/main.ts",
    "src/MainView.tsx",
    "src/util/strings.ts",
    "docs/maintenance.md",
    "src/ui/Button/index.tsx",
    "README.md",
    "a/b/c/main.rs",
    "Makefile",
  ];
  // Each sequence is typed in order, each query given what the one before matched; every
  // step must answer as the whole-list filter does, with a row limit that cuts the list.
  const sequences: Array<[string, string[], number]> = [
    ["typing a name letter by letter", ["m", "ma", "mai", "main", "mainv"], 3],
    ["a query that matches nothing, then one that extends it", ["mq", "mqz"], 3],
    ["deleting letters widens again", ["main", "mai", "m"], 2],
    ["a new query that does not extend the old one", ["src", "docs"], 8],
    ["case and blanks", [" M", " MA", "MaI "], 4],
    ["a blank query between", ["ma", "", "mai"], 5],
  ];
  it.each(sequences)("%s", (_name, queries, limit) => {
    let previous: FuzzyNarrowing | null = null;
    for (const query of queries) {
      const result = fuzzyFilterNarrowed(query, paths, limit, previous);
      expect(result.matches, query).toEqual(fuzzyFilter(query, paths, limit));
      previous = result.narrowing;
    }
  });

  it("does not narrow from the matches of another list", () => {
    const other = ["zzz/main.ts"];
    const fromOther = fuzzyFilterNarrowed("m", other, 5, null).narrowing;
    expect(fuzzyFilterNarrowed("ma", paths, 5, fromOther).matches).toEqual(fuzzyFilter("ma", paths, 5));
  });
});

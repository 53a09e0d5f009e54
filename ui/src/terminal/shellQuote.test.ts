import { describe, expect, it } from "vitest";
import { parseDroppedPaths, shellQuote, shellQuotePaths } from "./shellQuote";

describe("shellQuote", () => {
  it.each([
    ["", "''"],
    ["src/a.ts", "src/a.ts"],
    ["A-z_0.9/:@%+=,-", "A-z_0.9/:@%+=,-"],
    ["my file.txt", "'my file.txt'"],
    ["~/notes", "'~/notes'"],
    ["$HOME", "'$HOME'"],
    ["it's", "'it'\\''s'"],
    ["''", "''\\'''\\'''"],
    ["a;rm -rf x", "'a;rm -rf x'"],
    ["`id`", "'`id`'"],
    ["naïve.txt", "'naïve.txt'"],
  ])("%j -> %j", (input, quoted) => {
    expect(shellQuote(input)).toBe(quoted);
  });
});

describe("shellQuotePaths", () => {
  it.each<[string[], string | null]>([
    [["my file.txt", "src/a.ts"], "'my file.txt' src/a.ts"],
    [["a"], "a"],
    [[], ""],
    [["ok.txt", "bad\nname"], null],
    [["esc\u001b[31m"], null],
    [["tab\there"], null],
    [["del\u007f"], null],
    [["c1\u009b"], null],
    [["nul\u0000"], null],
  ])("%j -> %j", (paths, text) => {
    expect(shellQuotePaths(paths)).toBe(text);
  });
});

describe("parseDroppedPaths", () => {
  it.each<[string, string[] | null]>([
    ['["my file.txt","src/a.ts"]', ["my file.txt", "src/a.ts"]],
    ["[]", null],
    ["not json", null],
    ['"src/a.ts"', null],
    ['{"0":"a"}', null],
    ['["a", 1]', null],
    ["[null]", null],
  ])("%s -> %j", (data, paths) => {
    expect(parseDroppedPaths(data)).toEqual(paths);
  });
});

import { describe, expect, it, vi } from "vitest";
import type * as monaco from "./monaco";
import { lengthDependentOptions, lineCountReaches, withoutBracketColours } from "./longFileOptions";

describe("a long file", () => {
  it.each<[string, string, number, boolean]>([
    ["an empty text has one line", "", 1, true],
    ["an empty text", "", 2, false],
    ["a line break starts the second line", "a\n", 2, true],
    ["two lines short of three", "a\nb", 3, false],
    ["three lines", "a\nb\nc", 3, true],
    ["far beyond the limit", "x\n".repeat(100000), 3000, true],
    ["one line short", "x\n".repeat(2998), 3000, false],
  ])("%s", (_name, text, limit, reaches) => {
    expect(lineCountReaches(text, limit)).toBe(reaches);
  });

  it("turns off what walks the whole text, and only on a long file", () => {
    // Model options given to an editor would reach every model on the page.
    expect(lengthDependentOptions(true)).not.toHaveProperty("bracketPairColorization");
    expect(lengthDependentOptions(true)).toMatchObject({
      folding: false,
      codeLens: false,
      stickyScroll: { enabled: false },
      matchBrackets: "never",
    });
    expect(lengthDependentOptions(false)).toMatchObject({
      folding: true,
      codeLens: true,
      stickyScroll: { enabled: true },
      matchBrackets: "always",
    });
  });

  it("turns bracket-pair colouring off on the one model it is given", () => {
    const updateOptions = vi.fn();
    withoutBracketColours({ updateOptions } as unknown as monaco.editor.ITextModel);
    expect(updateOptions).toHaveBeenCalledWith({
      bracketColorizationOptions: { enabled: false, independentColorPoolPerBracketType: false },
    });
  });
});

import type * as monaco from "./monaco";

/** From this many lines a file is long: what only helps on a short file is turned off. */
export const longFileLineCount = 3000;

/** Counts line breaks up to the limit, without splitting a text of megabytes. */
export function lineCountReaches(text: string, limit: number): boolean {
  let lines = 1;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) {
    if (++lines >= limit) return true;
  }
  return lines >= limit;
}

/**
 * Editor options by the length of what it shows. On a long file bracket-pair colouring parses
 * the whole text before the first lines draw, and folding, code lenses and sticky scroll walk it
 * again after each change; none of them is worth that while reading a diff of it.
 */
export function lengthDependentOptions(long: boolean): monaco.editor.IEditorOptions {
  return {
    bracketPairColorization: { enabled: !long },
    guides: { indentation: !long, highlightActiveBracketPair: !long },
    matchBrackets: long ? "never" : "always",
    folding: !long,
    codeLens: !long,
    stickyScroll: { enabled: !long },
  };
}

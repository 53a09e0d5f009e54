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
 * Editor options by the length of what it shows. On a long file folding, code lenses, sticky
 * scroll and the bracket guides walk the whole text again after each change; none of them is
 * worth that while reading a diff of it. Bracket-pair colouring is the model's own (see
 * `withoutBracketColours`): given to an editor, it would change every model on the page.
 */
export function lengthDependentOptions(long: boolean): monaco.editor.IEditorOptions {
  return {
    guides: { indentation: !long, highlightActiveBracketPair: !long },
    matchBrackets: long ? "never" : "always",
    folding: !long,
    codeLens: !long,
    stickyScroll: { enabled: !long },
  };
}

/**
 * Turns off the bracket-pair colouring of one model, which otherwise parses the whole text into
 * a bracket tree before its first lines draw.
 */
export function withoutBracketColours(model: monaco.editor.ITextModel): void {
  model.updateOptions({ bracketColorizationOptions: { enabled: false, independentColorPoolPerBracketType: false } });
}

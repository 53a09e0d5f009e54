// What the review diff editor takes from the page's code editor set-up: the editor
// component, its one-time environment, the language of a path, the theme to show and the
// undoable replacement of a text.
import * as monaco from "../editor/monaco";
import { ensureEditorEnvironment, monacoTextModels } from "../editor/editorEnvironment";
import { languageForPath } from "../editor/languageForPath";
import {
  lengthDependentOptions,
  lineCountReaches,
  longFileLineCount,
  withoutBracketColours,
} from "../editor/longFileOptions";
import { editorThemeId } from "../appearance/colorSchemes";
import { useSettingsStore } from "../stores/settingsStore";

export { monaco, lengthDependentOptions, withoutBracketColours };

/** Replaces the whole text as one edit that one undo takes back, as the code editor's reload does. */
export function replaceAllUndoable(model: monaco.editor.ITextModel, text: string): void {
  monacoTextModels.replaceAllUndoable(model, text);
}

/** A diff is long when either side is a long file. */
export function isLongDiff(original: string, modified: string): boolean {
  return lineCountReaches(original, longFileLineCount) || lineCountReaches(modified, longFileLineCount);
}

/** Workers and themes for the diff editor: the code editor's, set up once per page. */
export function ensureDiffEditorEnvironment(): void {
  ensureEditorEnvironment();
}

export function diffLanguageForPath(path: string): string {
  return languageForPath(path);
}

/** Theme id and font size of the diff editor, following the settings while mounted. */
export function useDiffEditorAppearance(): { themeId: string; fontSize: number } {
  const resolvedTheme = useSettingsStore((s) => s.resolvedTheme);
  const colorScheme = useSettingsStore((s) => s.colorScheme);
  const fontSize = useSettingsStore((s) => s.fontSize);
  return { themeId: editorThemeId(resolvedTheme, colorScheme), fontSize };
}

export function currentDiffEditorAppearance(): { themeId: string; fontSize: number } {
  const { resolvedTheme, colorScheme, fontSize } = useSettingsStore.getState();
  return { themeId: editorThemeId(resolvedTheme, colorScheme), fontSize };
}

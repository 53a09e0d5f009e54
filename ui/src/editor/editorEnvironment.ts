import * as monaco from "./monaco";
import EditorWorker from "./workers/editor.worker?worker";
import JsonWorker from "./workers/json.worker?worker";
import CssWorker from "./workers/css.worker?worker";
import HtmlWorker from "./workers/html.worker?worker";
import TsWorker from "./workers/ts.worker?worker";
import { colorSchemes, editorThemeId, type ColorSchemeId, type ResolvedTheme } from "../appearance/colorSchemes";
import type { BufferTextModel, TextModelHost } from "../stores/editorStore";
import { workerKindForLabel } from "./languageForPath";
import { loadedWorker } from "./loadedWorker";

// The one-time set-up of the code editor component for the page: workers, the ten themes,
// and the text models of the editor store.

const workers = {
  json: JsonWorker,
  css: CssWorker,
  html: HtmlWorker,
  typescript: TsWorker,
  editor: EditorWorker,
};

let installed = false;

export function ensureEditorEnvironment(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  (self as unknown as { MonacoEnvironment: monaco.Environment }).MonacoEnvironment = {
    getWorker: (_workerId, label) => loadedWorker(() => new workers[workerKindForLabel(label)]()),
  };
  for (const scheme of colorSchemes) {
    monaco.editor.defineTheme(editorThemeId("dark", scheme.id), scheme.dark.editorTheme);
    monaco.editor.defineTheme(editorThemeId("light", scheme.id), scheme.light.editorTheme);
  }
}

export function applyEditorTheme(theme: ResolvedTheme, schemeId: ColorSchemeId = "tahoe"): void {
  if (typeof window === "undefined") return;
  ensureEditorEnvironment();
  monaco.editor.setTheme(editorThemeId(theme, schemeId));
}

export function textModelUri(workspaceId: string, path: string): monaco.Uri {
  return monaco.Uri.from({ scheme: "lurvik", authority: workspaceId, path: `/${path}` });
}

export function getOrCreateTextModel(
  workspaceId: string,
  path: string,
  content: string,
  language: string,
): monaco.editor.ITextModel | null {
  if (typeof window === "undefined") return null;
  try {
    ensureEditorEnvironment();
    const uri = textModelUri(workspaceId, path);
    const existing = monaco.editor.getModel(uri);
    if (existing) {
      if (existing.getLanguageId() !== language) monaco.editor.setModelLanguage(existing, language);
      return existing;
    }
    return monaco.editor.createModel(content, language, uri);
  } catch {
    return null;
  }
}

export const monacoTextModels: TextModelHost = {
  getOrCreate: getOrCreateTextModel,
  replaceAllUndoable(model: BufferTextModel, text: string) {
    const textModel = model as monaco.editor.ITextModel;
    // Stack elements on both sides make the reload exactly one undo step.
    textModel.pushStackElement();
    textModel.pushEditOperations([], [{ range: textModel.getFullModelRange(), text }], () => null);
    textModel.pushStackElement();
  },
};

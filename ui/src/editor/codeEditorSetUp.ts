// What the editor store needs of the code editor before any editor shows a file: its text
// models, loaded with the first file opened (or ahead of it, see preloadEditors).
import type { CodeEditorSetUp } from "../stores/pageViews";
import { loadOnce } from "./preloadEditors";

export const codeEditorSetUp: CodeEditorSetUp = {
  textModels: () =>
    loadOnce("editorEnvironment", () => import("./editorEnvironment")).then(
      (environment) => environment.monacoTextModels,
    ),
};

// The code editor library is loaded with the first file opened, or ahead of it once the page
// is idle (see preloadEditors).
import { lazy, Suspense, type ComponentProps } from "react";
import { loadOnce } from "./preloadEditors";

export const loadCodeEditorView = () => loadOnce("codeEditor", () => import("./CodeEditorView"));

const Loaded = lazy(() => loadCodeEditorView().then((m) => ({ default: m.CodeEditorView })));

export function CodeEditorView(props: ComponentProps<typeof Loaded>) {
  return (
    <Suspense fallback={<div className="code-editor-view" data-pane={props.pane} />}>
      <Loaded {...props} />
    </Suspense>
  );
}

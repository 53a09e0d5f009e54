// The code editor library is loaded the first time a file is opened, not with the page.
import { lazy, Suspense, type ComponentProps } from "react";

const Loaded = lazy(() => import("./CodeEditorView").then((m) => ({ default: m.CodeEditorView })));

export function CodeEditorView(props: ComponentProps<typeof Loaded>) {
  return (
    <Suspense fallback={<div className="code-editor-view" data-pane={props.pane} />}>
      <Loaded {...props} />
    </Suspense>
  );
}

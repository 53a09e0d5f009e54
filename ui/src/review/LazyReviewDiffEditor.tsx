// The diff editor (the code editor library) is loaded the first time a review diff shows, or
// ahead of it once the page is idle (see preloadEditors).
import { lazy, Suspense, type ComponentProps } from "react";
import { loadOnce } from "../editor/preloadEditors";

export const loadReviewDiffEditor = () => loadOnce("reviewDiffEditor", () => import("./ReviewDiffEditor"));

const Loaded = lazy(() => loadReviewDiffEditor().then((m) => ({ default: m.ReviewDiffEditor })));

export function ReviewDiffEditor(props: ComponentProps<typeof Loaded>) {
  return (
    <Suspense
      fallback={<div className="review-diff-editor" style={{ position: "relative", width: "100%", height: "100%" }} />}
    >
      <Loaded {...props} />
    </Suspense>
  );
}

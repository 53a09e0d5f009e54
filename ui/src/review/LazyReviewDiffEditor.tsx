// The diff editor (the code editor library) is loaded the first time a review diff shows.
import { lazy, Suspense, type ComponentProps } from "react";

const Loaded = lazy(() => import("./ReviewDiffEditor").then((m) => ({ default: m.ReviewDiffEditor })));

export function ReviewDiffEditor(props: ComponentProps<typeof Loaded>) {
  return (
    <Suspense fallback={<div className="review-diff-editor" style={{ position: "relative", width: "100%", height: "100%" }} />}>
      <Loaded {...props} />
    </Suspense>
  );
}

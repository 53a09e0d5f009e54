// The terminal emulator is loaded the first time a terminal shows, not with the page.
import { lazy, Suspense, type ComponentProps } from "react";

const Loaded = lazy(() => import("./TerminalView").then((m) => ({ default: m.TerminalView })));

export function TerminalView(props: ComponentProps<typeof Loaded>) {
  return (
    <Suspense fallback={<div className={`lurvik-terminal-view${props.activeBorder ? " with-border" : ""}`} />}>
      <Loaded {...props} />
    </Suspense>
  );
}

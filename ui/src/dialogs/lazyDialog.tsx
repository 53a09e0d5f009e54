import { lazy, Suspense, useState, type ComponentType } from "react";

/** A dialog whose code is loaded the first time it opens; once loaded it stays mounted, as
 * an eagerly loaded one would (it shows nothing while closed). */
export function lazyDialog<P extends object>(
  load: () => Promise<ComponentType<P>>,
  useOpen: () => boolean,
): ComponentType<P> {
  const Loaded = lazy(() => load().then((component) => ({ default: component })));
  return function LazyDialog(props: P) {
    const open = useOpen();
    const [opened, setOpened] = useState(open);
    if (open && !opened) setOpened(true);
    if (!open && !opened) return null;
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}

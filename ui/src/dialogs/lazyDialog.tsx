import { lazy, Suspense, useEffect, useLayoutEffect, useState, type ComponentType } from "react";
import { pageKeyHold } from "../stores/pageKeyHold";
import { fieldHold, giveHeldToField } from "./fieldKeyHold";

/** Hands what was typed while the dialog's code loaded to the field it focused as it opened
 * (rendered after the dialog, so its effects come after the dialog's own). */
function GiveHeldKeys({ name }: { name: string }) {
  useEffect(() => giveHeldToField(name), [name]);
  return null;
}

/** A dialog whose code is loaded the first time it opens; once loaded it stays mounted, as
 * an eagerly loaded one would (it shows nothing while closed). One named `field` focuses a
 * field as it opens: what is typed while its code loads goes there. */
export function lazyDialog<P extends object>(
  load: () => Promise<ComponentType<P>>,
  useOpen: () => boolean,
  { field }: { field?: string } = {},
): ComponentType<P> {
  let loaded = false;
  const Loaded = lazy(() =>
    load().then((component) => {
      loaded = true;
      return { default: component };
    }),
  );
  return function LazyDialog(props: P) {
    const open = useOpen();
    const [opened, setOpened] = useState(open);
    if (open && !opened) setOpened(true);
    useLayoutEffect(() => {
      if (open && !loaded && field !== undefined) pageKeyHold.hold(fieldHold(field));
    }, [open]);
    if (!open && !opened) return null;
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
        {field !== undefined && <GiveHeldKeys name={field} />}
      </Suspense>
    );
  };
}

// How the model asks a mounted view to act (type into a terminal, save the review diff, make
// the code editor's text models): a view mounts on its channel under a target and unmounts
// with the function it got back; a request goes to the latest view still mounted for its
// target, and a request with no view mounted is dropped.

export interface ViewChannel<View> {
  /** `view` answers the requests for `target` until the returned function is called. */
  mount(target: string, view: View): () => void;
  /** Has the latest view mounted for `target` act and gives back what it answered;
   * undefined, with nothing done, when none is mounted. */
  ask<Answer>(target: string, act: (view: View) => Answer): Answer | undefined;
}

export function createViewChannel<View>(): ViewChannel<View> {
  // Per target, the mountings still in place, latest last: a view mounted again before the
  // old one unmounts (a remount) takes the requests, and the old one's unmounting leaves it.
  const mounted = new Map<string, { view: View }[]>();
  return {
    mount(target, view) {
      const mounting = { view };
      mounted.set(target, [...(mounted.get(target) ?? []), mounting]);
      return () => {
        const rest = (mounted.get(target) ?? []).filter((m) => m !== mounting);
        if (rest.length > 0) mounted.set(target, rest);
        else mounted.delete(target);
      };
    },
    ask(target, act) {
      const latest = mounted.get(target)?.at(-1);
      return latest ? act(latest.view) : undefined;
    },
  };
}

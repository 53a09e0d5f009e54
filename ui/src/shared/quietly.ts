/**
 * Starts work whose failure needs no answer here: the work reports its own failures
 * (toasts, store state), and a rejection must not surface as an unhandled one. Takes any
 * value so that commands which may or may not be asynchronous can be passed as they are.
 */
export function quietly(work: unknown): void {
  if (typeof (work as PromiseLike<unknown> | null)?.then === "function") {
    Promise.resolve(work).catch(() => {});
  }
}

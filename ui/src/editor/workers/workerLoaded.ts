// The word a helper script's thread sends once everything it imports has loaded: until then the
// page cannot tell a script still loading from one that will never run.
export const WORKER_LOADED = "lurvik-worker-loaded";

/** Said by a helper's entry once the editor's own worker code has run. */
export function announceWorkerLoaded(): void {
  (self as unknown as { postMessage(message: unknown): void }).postMessage(WORKER_LOADED);
}

import { WORKER_LOADED } from "./workers/workerLoaded";

export interface WorkerRetryDelays {
  firstMs: number;
  longestMs: number;
}

const retryDelays: WorkerRetryDelays = { firstMs: 500, longestMs: 5000 };

/**
 * A helper thread of the code editor, handed over once its script has loaded. The editor asks
 * for a helper the first time it needs one (a diff to compute, say), which can be while the
 * daemon that serves the script restarts; a helper whose script could not be fetched is never
 * answered, and the editor would wait on it for the page's life. Such a script is fetched again,
 * at growing intervals, as the connection to the daemon is; a script that fails as it runs is a
 * fault of the page, and fails the request.
 */
export function loadedWorker(create: () => Worker, delays: WorkerRetryDelays = retryDelays): Promise<Worker> {
  return new Promise((resolve, reject) => {
    let delay = delays.firstMs;
    const attempt = () => {
      const worker = create();
      const stopListening = () => {
        worker.removeEventListener("message", onMessage);
        worker.removeEventListener("error", onError);
      };
      const onMessage = (event: MessageEvent) => {
        if (event.data !== WORKER_LOADED) return;
        stopListening();
        resolve(worker);
      };
      const onError = (event: Event) => {
        stopListening();
        worker.terminate();
        if (event instanceof ErrorEvent) {
          reject(new Error(`A helper of the code editor failed as it loaded: ${event.message}`));
          return;
        }
        setTimeout(attempt, delay);
        delay = Math.min(delay * 2, delays.longestMs);
      };
      worker.addEventListener("message", onMessage);
      worker.addEventListener("error", onError);
    };
    attempt();
  });
}

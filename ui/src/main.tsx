import { createBridge } from "./bridge/createBridge";
import { sendStartupRequests } from "./startup/startupRequests";

// The bridge is built first: the browser bridge takes the token out of the address at once.
// The first view's requests leave before the rest of the page loads and runs: its long first
// evaluation would hold back the second wave, sent as the workspace list answers. A daemon
// slow to answer the list does not keep the page from showing that it is connecting.
// This script runs as soon as it arrives (async), not after the page's style sheet: the page
// mounts once the document has been read.
const bridge = createBridge(window);
const sent = sendStartupRequests(window, bridge).catch(() => {});
const slowDaemon = new Promise((resolve) => setTimeout(resolve, 250));
const documentRead = new Promise<void>((resolve) => {
  if (document.readyState !== "loading") resolve();
  else document.addEventListener("DOMContentLoaded", () => resolve(), { once: true });
});
void Promise.all([Promise.race([sent, slowDaemon]), documentRead]).then(async () =>
  (await import("./mountPage")).mountPage(bridge),
);

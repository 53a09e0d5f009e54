import { createBridge } from "./bridge/createBridge";
import { sendStartupRequests } from "./startup/startupRequests";

// The bridge is built first: the browser bridge takes the token out of the address at once.
// The first view's requests leave before the rest of the page loads and runs: its long first
// evaluation would hold back the second wave, sent as the workspace list answers. A daemon
// slow to answer the list does not keep the page from showing that it is connecting.
const bridge = createBridge(window);
const sent = sendStartupRequests(window, bridge).catch(() => {});
const slowDaemon = new Promise((resolve) => setTimeout(resolve, 250));
void Promise.race([sent, slowDaemon]).then(async () => (await import("./mountPage")).mountPage(bridge));

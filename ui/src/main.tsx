import { createBridge } from "./bridge/createBridge";
import { sendStartupRequests } from "./startup/startupRequests";

// The bridge is built first: the browser bridge takes the token out of the address at once.
// The first view's requests leave before the rest of the page has loaded and run.
const bridge = createBridge(window);
void sendStartupRequests(window, bridge);
void import("./mountPage").then(({ mountPage }) => mountPage(bridge));

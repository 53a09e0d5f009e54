import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBridge } from "./bridge/createBridge";
import { RootView } from "./views/RootView";
import "./styles.css";
import "./appearance/theme.css";

// The bridge is built first: the browser bridge takes the token out of the address at once.
const bridge = createBridge(window);
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RootView bridge={bridge} />
  </StrictMode>,
);

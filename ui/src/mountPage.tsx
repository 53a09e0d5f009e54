import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { Bridge } from "./bridge/bridge";
import { RootView } from "./views/RootView";
import "./styles.css";
import "./appearance/theme.css";

export function mountPage(bridge: Bridge): void {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <RootView bridge={bridge} />
    </StrictMode>,
  );
}

import { useAppStore } from "../../stores/appStore";

/** The centre until the first connection is made or has failed: the one place that says how it
 * stands (the title row's pill waits). Once the socket is up, what is still awaited is the list. */
export function ConnectingScreen() {
  const connected = useAppStore((s) => s.wsStatus === "connected");
  return (
    <div className="centered" data-state="connecting">
      <p className="muted">{connected ? "Loading workspaces…" : "Connecting to Lurvik daemon…"}</p>
    </div>
  );
}

export function ConnectingScreen() {
  return (
    <div className="centered" data-state="connecting">
      <p className="muted">Connecting to Lurvik daemon…</p>
    </div>
  );
}

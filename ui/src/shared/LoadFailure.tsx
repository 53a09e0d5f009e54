/** A view's load that failed, in the view's own place: what could not be read, and the reason. */
export function LoadFailure({ what, reason }: { what: string; reason: string }) {
  return (
    <div className="load-failure" role="alert" data-testid="load-failure">
      <p className="load-failure-what">{what}</p>
      <p className="load-failure-reason lurvik-selectable">{reason}</p>
    </div>
  );
}

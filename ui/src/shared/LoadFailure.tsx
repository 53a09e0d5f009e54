/** A view's load that failed, in the view's own place: what could not be read, the reason, and
 * (where given) a Retry that reads it again at once rather than at the next automatic retry. */
export function LoadFailure({ what, reason, onRetry }: { what: string; reason: string; onRetry?: () => void }) {
  return (
    <div className="load-failure" role="alert" data-testid="load-failure">
      <p className="load-failure-what">{what}</p>
      <p className="load-failure-reason lurvik-selectable">{reason}</p>
      {onRetry && (
        <button type="button" className="load-failure-retry" onClick={onRetry}>
          Retry
        </button>
      )}
    </div>
  );
}

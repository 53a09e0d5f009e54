/** Over the work area while this computer's daemon cannot run: that it stopped, why it is not back, and a retry. */
export function DaemonDownNotice({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="daemon-down-notice card tahoe-glass-popover" data-state="daemon-down">
      <div role="alert">
        <p className="daemon-down-heading">Lurvik’s daemon stopped and could not be started again.</p>
        <p className="daemon-down-reason error-text">{message}</p>
      </div>
      <button type="button" className="btn btn-primary" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

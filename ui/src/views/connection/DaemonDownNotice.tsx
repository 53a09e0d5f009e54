/** Over the work area while this computer's daemon is not back: that it stopped, what the desktop
 * does about it (waits before the next start, or cannot start it, and why), and a retry. */
export function DaemonDownNotice({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="daemon-down-notice card tahoe-glass-popover" data-state="daemon-down">
      <div role="alert">
        <p className="daemon-down-heading">Lurvik’s daemon stopped.</p>
        <p className="daemon-down-reason error-text">{message}</p>
      </div>
      <button type="button" className="btn btn-primary" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

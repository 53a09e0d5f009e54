/** A diff whose content is not present: the daemon's reason in place of a diff of nothing. */
export function NotPresentDiff({ reason, className }: { reason: string; className: string }) {
  return (
    <div className={className} data-testid="diff-not-present">
      The diff cannot be shown: the content is {reason}.
    </div>
  );
}

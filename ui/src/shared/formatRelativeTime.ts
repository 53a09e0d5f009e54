/** Age of a moment as "<n>s ago", "<n>m ago", "<n>h ago", "<n>d ago", or its date from 30 days on. */
export function formatRelativeTime(timeMs: number, nowMs: number = Date.now()): string {
  const s = Math.max(0, Math.floor((nowMs - timeMs) / 1000));
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d}d ago`;
  return new Date(timeMs).toLocaleDateString();
}

// How long a dropped socket waits before it opens again: a first delay doubling with each
// attempt (six doublings at most) up to a ceiling, plus a random spread so that pages
// dropped together do not all knock at once.
export interface Backoff {
  firstMs: number;
  maxMs: number;
  jitterMs: number;
}

/** The delay of attempt n (from 0) before the random spread. */
export function backoffBaseMs(backoff: Backoff, attempt: number): number {
  return Math.min(backoff.maxMs, backoff.firstMs * 2 ** Math.min(attempt, 6));
}

export function backoffDelayMs(backoff: Backoff, attempt: number, random: () => number): number {
  return backoffBaseMs(backoff, attempt) + Math.floor(random() * backoff.jitterMs);
}

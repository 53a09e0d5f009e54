export const orEmpty = <T>(promise: Promise<T[]>): Promise<T[]> => promise.catch(() => [] as T[]);
export const orNull = <T>(promise: Promise<T>): Promise<T | null> => promise.catch(() => null);

/** Like Promise.all, but settles only once every request has: a failed reload leaves no
 * request of its own in flight behind the one that follows it. */
export async function allSettledOrFail<T extends readonly unknown[]>(
  work: readonly [...{ [K in keyof T]: Promise<T[K]> }],
): Promise<T> {
  const settled = await Promise.allSettled(work);
  for (const r of settled) if (r.status === "rejected") throw r.reason;
  return settled.map((r) => (r as PromiseFulfilledResult<unknown>).value) as unknown as T;
}

/** The failure's own message, or null when it has none to show. */
export const messageOf = (failure: unknown): string | null =>
  failure instanceof Error && failure.message !== "" ? failure.message : null;

export const orEmpty = <T>(promise: Promise<T[]>): Promise<T[]> => promise.catch(() => [] as T[]);
export const orNull = <T>(promise: Promise<T>): Promise<T | null> => promise.catch(() => null);

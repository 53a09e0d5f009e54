/**
 * An error object's message, else the fallback. Desktop commands reject with bare text,
 * which callers that report a fixed text in its place must not show.
 */
export function errorMessage(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message.trim() !== "" ? failure.message : fallback;
}

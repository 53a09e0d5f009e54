/**
 * The one text a failure is reported with: an error object's message, else the fallback.
 * Desktop commands reject with bare text; only callers that show the desktop's own words
 * (`showBareText`) take it, the others report their fixed text in its place.
 */
export function errorMessage(failure: unknown, fallback: string, { showBareText = false } = {}): string {
  if (failure instanceof Error && failure.message.trim() !== "") return failure.message;
  if (showBareText && typeof failure === "string" && failure.trim() !== "") return failure;
  return fallback;
}

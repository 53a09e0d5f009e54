/** The text a failed user action reports: the failure's own message, else a fixed text. */
export function failureMessage(err: unknown, fallback: string): string {
  const message = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return message.trim() !== "" ? message : fallback;
}

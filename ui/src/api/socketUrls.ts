// WebSocket addresses of a daemon, derived from its HTTP base URL.

function toSocketScheme(url: URL): void {
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
}

/** The event socket URL of a daemon; throws the page's URL error for a base that does not parse. */
export function eventSocketUrl(baseUrl: string, token: string): string {
  const url = new URL(baseUrl);
  toSocketScheme(url);
  url.pathname = "/api/v1/ws";
  url.search = "";
  url.hash = "";
  if (token !== "") url.searchParams.set("token", token);
  return url.toString();
}

/** The terminal socket URL of a session; the base's own path is replaced, not extended. */
export function terminalSocketUrl(
  baseUrl: string,
  token: string,
  sessionId: string,
  pageOrigin: string | null,
): string {
  const url = new URL(baseUrl !== "" ? baseUrl : (pageOrigin ?? "http://127.0.0.1:7420"));
  toSocketScheme(url);
  url.pathname = `/api/v1/terminals/${encodeURIComponent(sessionId)}/ws`;
  url.search = "";
  url.hash = "";
  if (token !== "") url.searchParams.set("token", token);
  return url.toString();
}

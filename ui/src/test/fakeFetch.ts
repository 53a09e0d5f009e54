import { vi } from "vitest";

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Headers;
  body: string | null;
}

type Responder = (request: RecordedRequest) => Response | Promise<Response>;

export function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

/**
 * Replaces the page's fetch: answers each request with the first route whose pattern
 * matches "METHOD path" (query left out), and records every request.
 */
export function installFakeFetch(routes: Array<[RegExp, Responder]>) {
  const requests: RecordedRequest[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const request: RecordedRequest = {
      url,
      method: init?.method ?? "GET",
      headers: new Headers(init?.headers),
      body: typeof init?.body === "string" ? init.body : null,
    };
    requests.push(request);
    const path = url.replace(/^https?:\/\/[^/]+/, "").split("?")[0];
    const key = `${request.method} ${path}`;
    const route = routes.find(([pattern]) => pattern.test(key));
    if (!route) throw new TypeError(`Failed to fetch (${key})`);
    return route[1](request);
  });
  vi.stubGlobal("fetch", fake);
  return { requests, fake };
}

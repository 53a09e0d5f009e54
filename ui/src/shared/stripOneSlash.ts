/** A base URL without its one trailing slash, so paths can be appended with their own. */
export function stripOneSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}

// Opens a web address printed in a terminal outside the page. Only http and https open:
// a terminal can print anything, and javascript:, data: or file: addresses must not run
// with the page's rights. The new window gets neither opener nor referrer (the desktop
// shell hands such windows to the system's browser).

export function isOpenableWebLink(uri: string): boolean {
  try {
    const url = new URL(uri);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

export function openWebLink(
  uri: string,
  open: (url: string, target: string, features: string) => unknown = (u, t, f) => window.open(u, t, f),
): boolean {
  if (!isOpenableWebLink(uri)) return false;
  try {
    open(uri, "_blank", "noopener,noreferrer");
    return true;
  } catch {
    return false;
  }
}

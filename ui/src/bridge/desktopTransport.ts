// The page interface that the desktop shell injects into its windows before the page's
// scripts run, as `window.lurvikDesktop`. Its presence is what makes a page a desktop page.

export interface DesktopEvent<T = unknown> {
  payload: T;
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
}

export interface DesktopTransport {
  /** Runs a desktop command; rejects with the desktop's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Listens for an application event from any sender; resolves to the remover. */
  listen(event: string, handler: (event: DesktopEvent) => void): Promise<() => void>;
  /** Listens for the current window's theme change ("light" or "dark"). */
  onThemeChanged(handler: (event: DesktopEvent<string>) => void): Promise<() => void>;
  /** The native open dialog: the chosen path, or null when cancelled. */
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** The room, in CSS pixels, that a title row leaves at each edge for the window's own buttons. */
  readonly titlebarInsets?: TitlebarInsets;
  /** The window's appearance as it opened ("light" or "dark"), for the page's first frame. */
  readonly initialTheme?: string;
}

export interface TitlebarInsets {
  left: number;
  right: number;
}

declare global {
  interface Window {
    lurvikDesktop?: DesktopTransport;
  }
}

export function findDesktopTransport(win: Window | undefined): DesktopTransport | null {
  const candidate = win?.lurvikDesktop;
  if (candidate && typeof candidate.invoke === "function" && typeof candidate.listen === "function") {
    return candidate;
  }
  return null;
}

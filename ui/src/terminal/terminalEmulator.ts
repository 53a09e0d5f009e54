// The xterm.js emulator of a terminal view with its add-ons.
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import { openWebLink } from "./openWebLink";
import type { TerminalAppearance } from "./terminalAppearance";

const FONT_FAMILY = '"SF Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace';

export interface Emulator {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  dispose(): void;
}

export function emulatorOptions(appearance: TerminalAppearance, screenReaderMode = false): ITerminalOptions {
  return {
    cursorStyle: "block",
    cursorBlink: true,
    fontFamily: FONT_FAMILY,
    fontSize: appearance.fontSize,
    lineHeight: 1.35,
    scrollback: 10000,
    macOptionIsMeta: false,
    allowProposedApi: true,
    theme: appearance.theme,
    screenReaderMode,
  };
}

export function fitQuietly(fit: FitAddon): void {
  try {
    fit.fit();
  } catch {
    // Not laid out yet (hidden or zero-sized): the next size change fits again.
  }
}

/** Opens an emulator in `element`, drawing with WebGL where the page can. */
export function openEmulator(element: HTMLElement, appearance: TerminalAppearance, screenReaderMode = false): Emulator {
  const term = new Terminal(emulatorOptions(appearance, screenReaderMode));
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new WebLinksAddon((_event, uri) => openWebLink(uri)));
  let webgl: WebglAddon | null = null;
  try {
    term.open(element);
    try {
      webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        webgl?.dispose();
        webgl = null;
      });
      term.loadAddon(webgl);
    } catch {
      webgl = null; // The default renderer draws.
    }
    fitQuietly(fit);
  } catch {
    // An emulator that cannot open shows nothing; the socket still tracks the session.
  }
  return {
    term,
    fit,
    search,
    dispose() {
      try {
        webgl?.dispose();
        term.dispose();
      } catch {
        // A renderer that failed half-way may fail again on disposal; the view is gone.
      }
    },
  };
}

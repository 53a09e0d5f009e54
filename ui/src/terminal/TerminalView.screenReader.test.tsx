import { act, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { session } from "../stores/terminal/testSessions";
import { useScreenReaderMode } from "./screenReaderMode";

// The emulator and its add-ons need a real canvas: stand-ins record what the view asks.
const emulators: Array<{ options: Record<string, unknown> }> = [];
vi.mock("@xterm/xterm", () => {
  const disposable = () => ({ dispose: () => undefined });
  class Terminal {
    options: Record<string, unknown>;
    cols = 80;
    rows = 24;
    constructor(options: Record<string, unknown>) {
      this.options = { ...options };
      emulators.push(this);
    }
    loadAddon() {}
    open() {}
    attachCustomKeyEventHandler() {}
    onData = disposable;
    onResize = disposable;
    registerLinkProvider = disposable;
    hasSelection = () => false;
    clear() {}
    reset() {}
    focus() {}
    write() {}
    dispose() {}
  }
  return { Terminal };
});
vi.mock("@xterm/addon-fit", () => ({
  FitAddon: class {
    fit() {}
    dispose() {}
  },
}));
vi.mock("@xterm/addon-search", () => ({
  SearchAddon: class {
    dispose() {}
    findNext() {}
    findPrevious() {}
    clearDecorations() {}
  },
}));
vi.mock("@xterm/addon-web-links", () => ({
  WebLinksAddon: class {
    dispose() {}
  },
}));
vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    onContextLoss() {}
    dispose() {}
  },
}));

class QuietSocket {
  binaryType = "";
  readyState = 0;
  onopen: (() => void) | null = null;
  onmessage: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  send() {}
  close() {}
}

beforeAll(() => {
  vi.stubGlobal("WebSocket", QuietSocket);
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => {
  emulators.length = 0;
  useScreenReaderMode.setState({ enabled: false });
});

describe("terminal screen-reader mode", () => {
  it("starts with the system's state and follows its changes", async () => {
    const { TerminalView } = await import("./TerminalView");
    const cases = [
      { before: false, after: true },
      { before: true, after: false },
    ];
    for (const c of cases) {
      useScreenReaderMode.setState({ enabled: c.before });
      const view = render(<TerminalView workspaceId="ws" session={session("s1")} slot="primary" />);
      const term = emulators.at(-1)!;
      expect(term.options.screenReaderMode).toBe(c.before);
      act(() => useScreenReaderMode.setState({ enabled: c.after }));
      expect(term.options.screenReaderMode).toBe(c.after);
      view.unmount();
    }
  });
});

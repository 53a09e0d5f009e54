import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { session } from "../stores/terminal/testSessions";
import { FakeWebSocket } from "../test/fakeWebSocket";
import { useScreenReaderMode } from "./screenReaderMode";
import { useTerminalStore } from "./terminalStore";

// The emulator and its add-ons need a real canvas: stand-ins record what the view asks.
const emulators: Array<{ options: Record<string, unknown>; type: (data: string) => void }> = [];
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
    private typed: (data: string) => void = () => undefined;
    // What the emulator hands on as typed; none while input is disabled, as xterm.js does.
    type(data: string) {
      if (this.options.disableStdin !== true) this.typed(data);
    }
    onData = (handler: (data: string) => void) => {
      this.typed = handler;
      return disposable();
    };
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

beforeAll(() => {
  vi.stubGlobal("WebSocket", FakeWebSocket);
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

describe("terminal connection state", () => {
  it("says it is disconnected and takes no input until its session is attached again", async () => {
    vi.useFakeTimers();
    try {
      const { TerminalView } = await import("./TerminalView");
      const record = session("s1");
      useTerminalStore.setState({ sessionsByWs: { ws: [record] } });
      const view = render(<TerminalView workspaceId="ws" session={record} slot="primary" />);
      const term = emulators.at(-1)!;
      const inputs = () =>
        FakeWebSocket.instances.flatMap((s) => s.frames()).filter((f) => (f as { type: string }).type === "Input");
      const attach = () => {
        const socket = FakeWebSocket.latest();
        act(() => {
          socket.serverOpen();
          socket.serverSend({ type: "Meta", payload: { session: record } });
        });
      };
      attach();
      term.type("a");
      expect(inputs()).toEqual([{ type: "Input", payload: { data: "a" } }]);

      act(() => FakeWebSocket.latest().serverDrop());
      expect(screen.getByRole("status").textContent).toMatch(/Disconnected from the Lurvik daemon/);
      expect(term.options.disableStdin).toBe(true);
      term.type("lost");
      act(() => vi.advanceTimersByTime(1000));
      attach();
      expect(screen.queryByRole("status")).toBeNull();
      expect(term.options.disableStdin).toBe(false);
      term.type("b");
      expect(inputs().map((f) => (f as { payload: { data: string } }).payload.data)).toEqual(["a", "b"]);
      view.unmount();
    } finally {
      vi.useRealTimers();
    }
  });
});

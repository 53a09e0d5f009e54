import { afterEach, describe, expect, it, vi } from "vitest";
import { takeTokenFromAddress } from "./browserBridge";
import { PAIRED_TOKEN_KEY } from "./pairingToken";
import { createBridge } from "./createBridge";
import { createDesktopBridge } from "./desktopBridge";
import type { DesktopEvent, DesktopTransport } from "./desktopTransport";

/** A desktop shell whose listener registrations complete only when the test says so. */
function fakeShell(replies: Record<string, unknown> = {}) {
  const handlers = new Map<string, Set<(e: DesktopEvent) => void>>();
  const pending: Array<() => void> = [];
  const invoke = vi.fn(async (command: string) => replies[command]);
  const register = (name: string, handler: (e: DesktopEvent) => void) =>
    new Promise<() => void>((resolve) => {
      pending.push(() => {
        const set = handlers.get(name) ?? new Set();
        set.add(handler);
        handlers.set(name, set);
        resolve(() => set.delete(handler));
      });
    });
  const shell: DesktopTransport = {
    invoke,
    listen: (name, handler) => register(name, handler),
    onThemeChanged: (handler) => register("theme", handler as (e: DesktopEvent) => void),
    openDialog: vi.fn(async () => "/chosen"),
  };
  return {
    shell,
    invoke,
    completeRegistrations: async () => {
      while (pending.length) pending.shift()!();
      await Promise.resolve();
      await Promise.resolve();
    },
    emit: (name: string, payload: unknown) => handlers.get(name)?.forEach((h) => h({ payload })),
  };
}

describe("desktop bridge", () => {
  it("maps the desktop's replies", async () => {
    const cases: Array<[string, unknown, (b: ReturnType<typeof createDesktopBridge>) => Promise<unknown>, unknown]> = [
      ["set_appearance_mode", "light", (b) => b.setAppearanceMode("system"), "light"],
      ["set_appearance_mode", "", (b) => b.setAppearanceMode("dark"), "dark"],
      ["get_screen_reader_enabled", true, (b) => b.getScreenReaderEnabled!(), true],
      ["get_screen_reader_enabled", "true", (b) => b.getScreenReaderEnabled!(), false],
      [
        "check_app_update",
        {
          status: "weird",
          currentVersion: "0.5.1",
          currentBuild: 7,
          latestVersion: null,
          latestBuild: null,
          notes: null,
          message: "m",
        },
        (b) => b.checkForUpdates!(),
        { status: "up_to_date", currentVersion: "0.5.1", currentBuild: 7, message: "m" },
      ],
    ];
    for (const [command, reply, call, expected] of cases) {
      const { shell } = fakeShell({ [command]: reply });
      expect(await call(createDesktopBridge(shell))).toEqual(expected);
    }
  });

  it("leaves the title row's room where the shell's window buttons are", () => {
    const cases: Array<[DesktopTransport["titlebarInsets"], number, number]> = [
      [{ left: 12, right: 190 }, 12, 190],
      [{ left: 98, right: 46 }, 98, 46],
      [undefined, 12, 12],
    ];
    for (const [insets, left, right] of cases) {
      const bridge = createDesktopBridge({ ...fakeShell().shell, titlebarInsets: insets });
      expect([bridge.titlebarLeftInsetPx, bridge.titlebarRightInsetPx]).toEqual([left, right]);
    }
  });

  it("sends null for the terminal window's missing members", async () => {
    const { shell, invoke } = fakeShell();
    const bridge = createDesktopBridge(shell);
    await bridge.openTerminalWindow!({ workspaceId: "w", isDark: true });
    await bridge.closeTerminalWindow!();
    expect(invoke.mock.calls).toEqual([
      ["open_terminal_window", { workspaceId: "w", sessionId: null, workspaceName: null, isDark: true }],
      ["dock_terminal_window", { workspaceId: null, sessionId: null }],
    ]);
  });

  it("passes the keys typed for the terminal window through the desktop as they were, and nothing else", async () => {
    const fake = fakeShell();
    const bridge = createDesktopBridge(fake.shell);
    const typed = [
      { data: 'ls "a"', paste: false },
      { data: "x\ny", paste: true },
    ];
    await bridge.handTypedKeys!(typed);
    await bridge.handTypedKeys!(null);
    expect(fake.invoke.mock.calls).toEqual([
      ["hand_typed_keys", { typed: JSON.stringify(typed) }],
      ["hand_typed_keys", { typed: null }],
    ]);
    const heard: unknown[] = [];
    bridge.onTypedKeys!((keys) => heard.push(keys));
    await fake.completeRegistrations();
    for (const payload of [JSON.stringify(typed), null, "not json", JSON.stringify([{ data: 1, paste: false }])])
      fake.emit("terminal-typed-keys", payload);
    expect(heard).toEqual([typed, null, null, null]);
  });

  it("removes a listener that was unsubscribed before its registration completed", async () => {
    const fake = fakeShell();
    const bridge = createDesktopBridge(fake.shell);
    const early = vi.fn();
    const kept = vi.fn();
    const themes: string[] = [];
    bridge.onMenuCommand(early)();
    bridge.onMenuCommand(kept);
    const readers: boolean[] = [];
    bridge.onSystemThemeChanged((t) => themes.push(t));
    bridge.onScreenReaderChanged!((on) => readers.push(on));
    await fake.completeRegistrations();
    fake.emit("menu-command", "save_file");
    fake.emit("theme", "sepia");
    fake.emit("theme", "light");
    fake.emit("screen-reader-changed", true);
    fake.emit("screen-reader-changed", "false");
    expect(early).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledWith("save_file");
    expect(themes).toEqual(["dark", "light"]);
    expect(readers).toEqual([true, false]);
  });
});

describe("bridge choice and the browser's token", () => {
  afterEach(() => {
    delete window.lurvikDesktop;
    window.history.replaceState(null, "", "/");
  });

  it("uses the desktop bridge only when the shell's transport is present", () => {
    expect(createBridge(window).kind).toBe("web-remote");
    window.lurvikDesktop = fakeShell().shell;
    expect(createBridge(window).kind).toBe("desktop-shell");
  });

  const addresses: Array<[string, string | null, string]> = [
    ["/?token=abc", "abc", "/"],
    ["/?window=main&token=abc#x=1", "abc", "/?window=main#x=1"],
    ["/#token=h%20t", "h t", "/"],
    ["/#token=abc&other=1", "abc", "/#other=1"],
    ["/?x=1", null, "/?x=1"],
  ];
  it.each(addresses)("takes the token out of %s", (address, token, left) => {
    window.history.replaceState(null, "", address);
    expect(takeTokenFromAddress(window)).toBe(token);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(left);
  });

  it("pairs from the address and keeps the token in the tab's session only", async () => {
    window.history.replaceState(null, "", "/#token=secret");
    const first = await createBridge(window).getConnectionConfig();
    expect(first).toEqual({
      baseUrl: window.location.origin,
      wsUrl: `ws://${window.location.host}/api/v1/ws?token=secret`,
      token: "secret",
    });
    const persisted = Array.from({ length: localStorage.length }, (_, i) =>
      localStorage.getItem(localStorage.key(i) ?? ""),
    );
    expect(persisted).not.toContain("secret");
    await vi.waitFor(() => expect(sessionStorage.getItem(PAIRED_TOKEN_KEY)).toBe("secret"));
    expect((await createBridge(window).getConnectionConfig()).token).toBe("secret");
  });

  it("reaches no browser storage while the page's first script builds it and sends its requests", async () => {
    // The first reach for a page's storage waits on the browser; the token goes there a task later.
    const reached = [vi.spyOn(Storage.prototype, "setItem"), vi.spyOn(Storage.prototype, "removeItem")];
    const win = Object.create(window, {
      location: { value: new URL("http://127.0.0.1:7420/#token=early") },
      history: { value: { state: null, replaceState: () => {} } },
    }) as Window;
    expect((await createBridge(win).getConnectionConfig()).token).toBe("early");
    expect(reached.map((spy) => spy.mock.calls.length)).toEqual([0, 0]);
    await vi.waitFor(() => expect(sessionStorage.getItem(PAIRED_TOKEN_KEY)).toBe("early"));
  });
});

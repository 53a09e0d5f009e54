// A stand-in for the desktop shell's page interface (`window.lurvikDesktop`), installed
// before the page's scripts run, so the page builds its desktop bridge. Commands answer
// from `window.__fakeDesktop`, which a test may change; every call is recorded.

function installFakeDesktop(initial) {
  const state = (window.__fakeDesktop = { calls: [], pending: {}, ...initial });
  const listeners = new Map();
  const answer = (command, args) => {
    const value = state.answers[command];
    if (value && typeof value === "object" && "reject" in value) return Promise.reject(value.reject);
    if (value && typeof value === "object" && "hold" in value) {
      // Held until the test calls window.__fakeDesktop.release(command, result).
      return new Promise((resolve) => (state.pending[command] = resolve));
    }
    // "system" is the window's own appearance.
    if (command === "set_appearance_mode")
      return Promise.resolve(
        args.mode === "light" || args.mode === "dark" ? args.mode : (state.initialTheme ?? "dark"),
      );
    if (command === "open_remote_tunnel") {
      const tunnel = state.tunnels?.[args.targetUrl];
      return tunnel
        ? Promise.resolve(tunnel)
        : Promise.reject(`Failed binding local tunnel socket: no route to ${args.targetUrl}`);
    }
    return Promise.resolve(value ?? null);
  };
  state.release = (command, result) => {
    const resolve = state.pending[command];
    delete state.pending[command];
    resolve?.(result);
  };
  state.emit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ payload });
  };
  window.lurvikDesktop = {
    invoke(command, args = {}) {
      state.calls.push({ command, args });
      return answer(command, args);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      // As the desktop does for a terminal window it opened: what the main page held for it
      // (nothing, here) once the window's page listens.
      if (event === "terminal-typed-keys") setTimeout(() => handler({ payload: "[]" }));
      return () => listeners.get(event).delete(handler);
    },
    async onThemeChanged() {
      return () => {};
    },
    // The folder chooser is a window-shell command, as in the desktop: answered (null, a
    // cancel, by default) and recorded like the others.
    openDialog(options) {
      return window.lurvikDesktop.invoke("plugin:dialog|open", { options });
    },
    ...(initial.initialTheme ? { initialTheme: initial.initialTheme } : {}),
  };
}

/**
 * Adds the fake desktop to a browser context. `answers` maps desktop commands to their
 * replies ({reject: text} fails the command, {hold: true} waits for `release`); the daemon
 * connection is answered for the given daemon. `initialTheme` is the window's appearance as
 * it opens ("light" or "dark"), which "system" also resolves to.
 */
export async function addFakeDesktop(context, daemon, { answers = {}, tunnels = {}, initialTheme } = {}) {
  const wsUrl = `${daemon.baseUrl.replace(/^http/, "ws")}/api/v1/ws?token=${daemon.token}`;
  await context.addInitScript(installFakeDesktop, {
    tunnels,
    initialTheme,
    answers: {
      get_daemon_connection: { baseUrl: daemon.baseUrl, wsUrl, token: daemon.token },
      set_liquid_glass: null,
      check_app_update: {
        status: "up_to_date",
        currentVersion: "0.5.1",
        currentBuild: null,
        latestVersion: null,
        latestBuild: null,
        notes: null,
        message: null,
      },
      ...answers,
    },
  });
}

/** The desktop commands the page has called, by name. */
export function desktopCalls(page, command) {
  return page.evaluate(
    (name) => window.__fakeDesktop.calls.filter((c) => c.command === name).map((c) => c.args),
    command,
  );
}

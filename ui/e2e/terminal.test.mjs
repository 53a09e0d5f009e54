// Terminals in the page against a real daemon and a real shell: typing and output, a
// resize, a dropped socket that reconnects, closing; a refused creation; the detached
// terminal window's page.
import assert from "node:assert/strict";
import { chmodSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  holdRequests,
  launchChromium,
  makeFixtureRepo,
  screenshot,
  startDaemon,
  waitFor,
} from "./harness.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

// Without WebGL the emulator keeps its default DOM renderer (the fallback it takes when the
// GPU renderer cannot load), whose rows carry the screen's text for the test to read.
function launchChromiumWithoutWebgl() {
  return launchChromium({ extraArgs: ["--disable-3d-apis"] });
}

/** Counts the page's terminal sockets so a test can drop them like a network would. */
function trackTerminalSockets() {
  const Native = window.WebSocket;
  window.__terminalSockets = [];
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      if (String(url).includes("/terminals/")) window.__terminalSockets.push(this);
    }
  };
}

/** The text the emulators of the page show, blanks normalised. */
function screenText(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".lurvik-terminal-host .xterm-rows")]
      .map((rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ")).join("\n"))
      .join("\n"),
  );
}

async function waitForScreen(page, text, what) {
  return waitFor(async () => (await screenText(page)).includes(text), {
    what: what ?? `"${text}" on the terminal screen`,
  });
}

async function sessions(daemon, workspaceId) {
  return daemon.api(`/api/v1/workspaces/${workspaceId}/terminals`);
}

/** The app with the given workspace active (as if chosen before) and its sockets tracked. */
async function openWorkspacePage(browser, daemon, workspaceId, { appearance, beforeLoad } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(trackTerminalSockets);
  await context.addInitScript((id) => window.localStorage.setItem("lurvik.activeWorkspaceId", id), workspaceId);
  if (appearance)
    await context.addInitScript((mode) => window.localStorage.setItem("lurvik.appearance.mode", mode), appearance);
  const page = await context.newPage();
  await beforeLoad?.(page);
  await page.goto(`${daemon.baseUrl}/?token=${encodeURIComponent(daemon.token)}`);
  return { context, page };
}

/** Types a command wherever the keyboard is, as a user who does not click first. */
async function typeWithoutClick(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/** Whether the keyboard is in a terminal's emulator whose newest socket is open (input typed
 * while it opens is dropped, as on a reconnect). */
function keyboardInTerminal(page) {
  return page.evaluate(
    () =>
      document.activeElement?.closest(".lurvik-terminal-host") != null &&
      window.__terminalSockets.at(-1)?.readyState === WebSocket.OPEN,
  );
}

async function typeIntoTerminal(page, text) {
  await page.locator(".lurvik-terminal-host .xterm-screen").first().click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

describe("terminal", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let workspace;
  let crowded;

  before(async () => {
    daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    workspace = await daemon.registerWorkspace(
      makeFixtureRepo({ committed: { "README.md": "# terminal fixture\n", "src/app.ts": "export {};\n" } }),
    );
    crowded = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "notes.txt": "other\n" } }));
    browser = await launchChromiumWithoutWebgl();
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  it("runs a command, follows a resize, reconnects after a drop and closes", async () => {
    const { context, page } = await openWorkspacePage(browser, daemon, workspace.id);
    await page.getByRole("button", { name: "Toggle Terminal" }).click();
    const drawer = page.getByRole("region", { name: "Integrated Terminal" });
    await drawer.waitFor();
    await waitFor(async () => (await sessions(daemon, workspace.id)).length === 1, {
      what: "one terminal session on the daemon",
    });

    await typeIntoTerminal(page, "echo lurvik-$((6*7))");
    await waitForScreen(page, "lurvik-42");
    await screenshot(page, "terminal-output");

    // The emulator's size reaches the shell (it is sent when the socket opens, before any
    // output): a narrower window gives fewer columns.
    const [before] = await sessions(daemon, workspace.id);
    await page.setViewportSize({ width: 900, height: 800 });
    const narrowed = await waitFor(
      async () => {
        const [s] = await sessions(daemon, workspace.id);
        return s.cols < before.cols && s;
      },
      { what: "fewer columns after the window narrowed" },
    );
    // Dragging the drawer's edge up makes it taller, so the shell gets more rows.
    const edge = await page.getByRole("separator", { name: "Resize terminal drawer" }).boundingBox();
    await page.mouse.move(edge.x + edge.width / 2, edge.y + edge.height / 2);
    await page.mouse.down();
    await page.mouse.move(edge.x + edge.width / 2, edge.y - 150, { steps: 5 });
    await page.mouse.up();
    await waitFor(async () => (await sessions(daemon, workspace.id))[0].rows > narrowed.rows, {
      what: "more rows after dragging the drawer edge",
    });
    await typeIntoTerminal(page, "stty size");
    await waitFor(
      async () => {
        const [s] = await sessions(daemon, workspace.id);
        return (await screenText(page)).includes(`${s.rows} ${s.cols}`);
      },
      { what: "the shell's own view of the new size" },
    );

    // A dropped socket comes back, and the daemon's copy of the output refills the screen.
    await typeIntoTerminal(page, "echo before-$((1+1))-drop");
    await waitForScreen(page, "before-2-drop");
    assert.equal(await page.evaluate(() => window.__terminalSockets.length), 1);
    await page.evaluate(() => window.__terminalSockets[0].close());
    await waitFor(
      () => page.evaluate(() => window.__terminalSockets.length === 2 && window.__terminalSockets[1].readyState === 1),
      {
        what: "a new terminal socket after the drop",
      },
    );
    await waitForScreen(page, "before-2-drop", "the output again after the reconnect");
    await typeIntoTerminal(page, "echo after-$((2+1))-drop");
    await waitForScreen(page, "after-3-drop");
    await screenshot(page, "terminal-after-reconnect");

    // Closing the only session ends it on the daemon and hides the drawer.
    await drawer.getByRole("button", { name: /^Close / }).click();
    await waitFor(async () => (await sessions(daemon, workspace.id)).length === 0, {
      what: "the session closed on the daemon",
    });
    await drawer.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__terminalSockets[1].readyState), 3);
    await context.close();
  });

  it("hands the shell every key typed at once after Ctrl+J, in order, once it is ready", async () => {
    const fresh = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "a.txt": "a\n" } }));
    const { context, page } = await openWorkspacePage(browser, daemon, fresh.id);
    await page.getByRole("button", { name: "Toggle Terminal" }).waitFor();
    // The session is made only once all is typed: every key comes before the terminal exists,
    // however fast or slow this machine is.
    let typed = () => {};
    const allTyped = new Promise((resolve) => (typed = resolve));
    await page.route("**/terminals", async (route) => {
      if (route.request().method() === "POST") await allTyped;
      await route.continue();
    });
    const line = "echo typed-at-once-abcdefghijkl $((6*7))";
    assert.equal(line.length, 40);
    await page.keyboard.press("Control+j");
    await page.keyboard.type(line);
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => window.__terminalSockets.length), 0);
    typed();
    await waitForScreen(page, "typed-at-once-abcdefghijkl 42");
    assert.doesNotMatch(await screenText(page), /command not found/);
    await context.close();
  });

  // A line whose keys a shell reads in several ways: a control key that kills what came before
  // it, arrows that move back into the line, Enter. Run whole and in order, it prints w-49
  // (old-w-49 in a shell where W=old- was set).
  async function typeTheLine(page) {
    await page.keyboard.type("garbage");
    await page.keyboard.press("Control+u");
    await page.keyboard.type("echo ${W}w-$((6*8))");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.type("+1");
    await page.keyboard.press("Enter");
  }

  /** Waits for `promise` to settle, with a deadline. */
  async function settled(promise, what, timeoutMs = 15000) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
    });
    try {
      return await Promise.race([promise, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  const holdCreations = (page) => holdRequests(page, "**/terminals", "POST");
  const holdWorkspaceList = (page) => holdRequests(page, "**/api/v1/workspaces");

  // Every way of opening a terminal, the session made only once all is typed: every key comes
  // before the new terminal exists, however fast or slow this machine is.
  const drawerButton = (page, name) =>
    page.getByRole("region", { name: "Integrated Terminal" }).getByRole("button", { name }).click();
  for (const [way, firstTerminal, open] of [
    ["Ctrl+Shift+T in a focused terminal", true, (page) => page.keyboard.press("Control+Shift+T")],
    ["the New Terminal button", true, (page) => drawerButton(page, "New Terminal")],
    ["the Split Terminal button", true, (page) => drawerButton(page, "Split Terminal")],
    ["Ctrl+J pressed before the page has read its workspaces", false, (page) => page.keyboard.press("Control+j")],
  ]) {
    it(`hands the new shell every key typed at once after ${way}, in order, and nothing else gets them`, async () => {
      const fresh = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "a.txt": "a\n" } }));
      let list = null;
      const { context, page } = await openWorkspacePage(browser, daemon, fresh.id, {
        beforeLoad: async (page) => {
          if (!firstTerminal) list = await holdWorkspaceList(page);
        },
      });
      if (firstTerminal) {
        await page.getByRole("button", { name: "Toggle Terminal" }).click();
        await waitFor(() => keyboardInTerminal(page), { what: "the keyboard in the first terminal" });
        await typeWithoutClick(page, "W=old-; echo first-$((1+1))");
        await waitForScreen(page, "first-2");
      } else {
        // The page's first script asks before the page's view (and its key handlers) is there.
        await settled(list.asked, "the page asking for its workspaces");
        await page.getByText("Loading workspaces…").waitFor();
      }
      const before = (await sessions(daemon, fresh.id)).length;
      const creation = await holdCreations(page);
      await open(page);
      await typeTheLine(page);
      list?.release();
      await settled(creation.asked, "the page asking for a terminal");
      assert.equal((await sessions(daemon, fresh.id)).length, before, "a terminal was made before all was typed");
      creation.release();
      await waitForScreen(page, "w-49");
      assert.doesNotMatch(await screenText(page), /command not found|old-w-49/);
      assert.equal((await sessions(daemon, fresh.id)).length, before + 1);
      await context.close();
      for (const s of await sessions(daemon, fresh.id))
        await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
    });
  }

  it("sends what was typed for a terminal that failed to start nowhere, and says what it was", async () => {
    const fresh = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "a.txt": "a\n" } }));
    const { context, page } = await openWorkspacePage(browser, daemon, fresh.id);
    expectPageProblems(page, /POST \S+\/terminals → 500$/);
    await page.getByRole("button", { name: "Toggle Terminal" }).waitFor();
    let typed = () => {};
    const allTyped = new Promise((resolve) => (typed = resolve));
    await page.route("**/terminals", async (route) => {
      if (route.request().method() !== "POST") return route.continue();
      await allTyped;
      await route.fulfill({ status: 500, contentType: "text/plain", body: "no terminal today" });
    });
    await page.keyboard.press("Control+j");
    await typeTheLine(page);
    typed();
    await page
      .getByTestId("toast")
      .filter({
        hasText: "Not sent to any terminal (the terminal failed to start): “garbage^Uecho ${W}w-$((6*8))←←+1⏎”",
      })
      .waitFor();
    await screenshot(page, "terminal-typed-ahead-dropped");
    // Keys typed now are the page's again: the drawer's button starts a terminal that gets only them.
    await page.unroute("**/terminals");
    await page
      .getByRole("region", { name: "Integrated Terminal" })
      .getByRole("button", { name: "New Terminal (Ctrl+Shift+T)" })
      .first()
      .click();
    await waitFor(() => keyboardInTerminal(page), { what: "the keyboard in the terminal opened again" });
    await typeWithoutClick(page, "echo again-$((2+2))");
    await waitForScreen(page, "again-4");
    assert.doesNotMatch(await screenText(page), /garbage|w-49/);
    await context.close();
    for (const s of await sessions(daemon, fresh.id))
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("hands a new terminal the keys typed before a click into another field, and that field the keys after it", async () => {
    const fresh = await daemon.registerWorkspace(
      makeFixtureRepo({ committed: { "a.txt": "a\n" }, worktree: { "a.txt": "b\n" } }),
    );
    const { context, page } = await openWorkspacePage(browser, daemon, fresh.id);
    await page.getByRole("button", { name: /^Changes/ }).click();
    const message = page.getByTestId("git-changes-panel").locator("textarea");
    await message.waitFor();
    const creation = await holdCreations(page);
    await page.keyboard.press("Control+Shift+T");
    await page.keyboard.type("echo pre-click-$((2+3))");
    await message.click();
    await page.keyboard.type("after the click");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second line");
    await settled(creation.asked, "the page asking for a terminal");
    creation.release();
    await waitForScreen(page, "echo pre-click-$((2+3))");
    assert.equal((await sessions(daemon, fresh.id)).length, 1);
    // The new terminal took no keyboard: what is typed now still goes where the user clicked.
    await page.keyboard.type(" more");
    assert.equal(await message.inputValue(), "after the click\nsecond line more");
    const screen = await screenText(page);
    assert.doesNotMatch(screen, /pre-click-5|after the click|second line/);
    await screenshot(page, "terminal-keys-after-click-elsewhere");
    await context.close();
    for (const s of await sessions(daemon, fresh.id))
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("gives the terminal the keyboard: opened with Ctrl+J, a new one, after a toolbar button", async () => {
    const { context, page } = await openWorkspacePage(browser, daemon, workspace.id);
    await page.getByRole("button", { name: "Toggle Terminal" }).waitFor();
    await page.keyboard.press("Control+j");
    const drawer = page.getByRole("region", { name: "Integrated Terminal" });
    await waitFor(() => keyboardInTerminal(page), { what: "the keyboard in the opened terminal" });
    await typeWithoutClick(page, "echo ctrl-j-$((2+3))");
    await waitForScreen(page, "ctrl-j-5");

    await drawer.getByRole("button", { name: "New Terminal" }).click();
    await waitFor(async () => (await sessions(daemon, workspace.id)).length === 2, { what: "a second session" });
    await waitFor(() => keyboardInTerminal(page), { what: "the keyboard in the new terminal" });
    await typeWithoutClick(page, "echo new-$((3+4))");
    await waitForScreen(page, "new-7");

    // The button acts once; the keys after it reach the shell, and Enter does not press it again.
    for (const [button, pressedAfter] of [
      ["Maximize Terminal", "true"],
      ["Dock Terminal Right", null],
    ]) {
      await drawer.getByRole("button", { name: button }).click();
      await waitFor(() => keyboardInTerminal(page), { what: `the keyboard back in the terminal after ${button}` });
      await typeWithoutClick(page, `echo after-${button.split(" ")[0].toLowerCase()}-$((1+1))`);
      await waitForScreen(page, `after-${button.split(" ")[0].toLowerCase()}-2`);
      if (pressedAfter !== null)
        assert.equal(
          await drawer.getByRole("button", { name: "Restore Terminal Height" }).getAttribute("aria-pressed"),
          pressedAfter,
        );
    }
    await screenshot(page, "terminal-keyboard-after-buttons");
    await context.close();
    for (const s of await sessions(daemon, workspace.id))
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("starts the terminal of a workspace switched to while the drawer is open", async () => {
    const second = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "second.txt": "second\n" } }));
    const { context, page } = await openWorkspacePage(browser, daemon, workspace.id);
    await page.getByRole("button", { name: "Toggle Terminal" }).click();
    const drawer = page.getByRole("region", { name: "Integrated Terminal" });
    await typeIntoTerminal(page, "echo first-$((1+1))");
    await waitForScreen(page, "first-2");

    const switcher = page.getByTitle("Switch Workspace (Ctrl+Alt+P)");
    await switcher.click();
    await page.getByTestId("switcher-workspace").filter({ hasText: second.name }).click();
    await waitFor(async () => (await sessions(daemon, second.id)).length === 1, {
      what: "a session started for the workspace switched to",
      timeoutMs: 5000,
    });
    await waitFor(async () => (await screenText(page)).trim() !== "", {
      what: "the new shell's prompt",
      timeoutMs: 5000,
    });
    assert.equal(await drawer.getByText("Starting terminal session…").count(), 0);
    await typeIntoTerminal(page, "echo second-$((2*4))");
    await waitForScreen(page, "second-8");
    await screenshot(page, "terminal-after-workspace-switch");

    // Back on the first workspace its own session shows; nothing new is started.
    await switcher.click();
    await page.getByTestId("switcher-workspace").filter({ hasText: workspace.name }).click();
    await waitForScreen(page, "first-2");
    assert.equal((await sessions(daemon, workspace.id)).length, 1);
    assert.equal((await sessions(daemon, second.id)).length, 1);
    await context.close();
    for (const ws of [workspace, second])
      for (const s of await sessions(daemon, ws.id))
        await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("says a terminal is disconnected while the daemon is away, and shows a session the restarted daemon no longer has as ended, taking no input", async () => {
    const { context, page } = await openWorkspacePage(browser, daemon, workspace.id, { appearance: "dark" });
    // While the daemon is away its sockets are refused; the new one does not know the session.
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/, /terminals\/[^/]+\/ws/, /DELETE \S+\/terminals\/\S+ → 404$/);
    await page.getByRole("button", { name: "Toggle Terminal" }).click();
    const drawer = page.getByRole("region", { name: "Integrated Terminal" });
    await typeIntoTerminal(page, "echo before-$((5+5))");
    await waitForScreen(page, "before-10");

    await daemon.stop();
    await drawer.getByText("Disconnected from the Lurvik daemon: typing is paused until it is back").waitFor();
    await screenshot(page, "terminal-disconnected");
    daemon = await daemon.restart();
    await drawer.getByText("Session ended (the daemon no longer has it)").waitFor({ timeout: 40000 });
    assert.equal(await drawer.locator(".terminal-pill .terminal-badge").textContent(), "ended");
    await screenshot(page, "terminal-session-ended");
    // It takes nothing: no socket opens again, and the daemon starts no session for it.
    const sockets = await page.evaluate(() => window.__terminalSockets.length);
    await typeIntoTerminal(page, "echo lost");
    assert.equal(await page.evaluate(() => window.__terminalSockets.length), sockets);
    assert.deepEqual(await sessions(daemon, workspace.id), []);
    // As for a shell that exited, Enter closes the tab, and the drawer with it.
    await drawer.waitFor({ state: "detached" });
    await context.close();
  });

  it("runs what is typed after Ctrl+J onto terminals that ended with the daemon in a new shell", async () => {
    const fresh = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "notes.txt": "ended\n" } }));
    const { context, page } = await openWorkspacePage(browser, daemon, fresh.id);
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/, /terminals\/[^/]+\/ws/, /DELETE \S+\/terminals\/\S+ → 404$/);
    const toggle = page.getByRole("button", { name: "Toggle Terminal" });
    await toggle.click();
    const drawer = page.getByRole("region", { name: "Integrated Terminal" });
    await typeIntoTerminal(page, "echo before-$((5+5))");
    await waitForScreen(page, "before-10");
    await daemon.stop();
    daemon = await daemon.restart();
    await drawer.getByText("Session ended (the daemon no longer has it)").waitFor({ timeout: 40000 });
    await toggle.click();
    await drawer.waitFor({ state: "detached" });
    await page.locator('[data-testid="tree-row"][data-path="notes.txt"]').dblclick();
    await page.locator(".editor-pane .view-lines").click();
    await waitFor(() => page.evaluate(() => document.activeElement?.closest(".editor-pane") != null), {
      what: "the keyboard in the editor",
    });
    await page.keyboard.press("Control+j");
    await typeWithoutClick(page, "echo revived-$((3+4))");
    await waitForScreen(page, "revived-7");
    assert.equal((await sessions(daemon, fresh.id)).length, 1);
    assert.doesNotMatch(await page.locator(".editor-pane .view-lines").innerText(), /revived/);
    await context.close();
    for (const s of await sessions(daemon, fresh.id))
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("inserts a path named from the root into a shell of another folder, and into a new shell where the shown one ended, ahead of the keys typed at once", async () => {
    const repo = makeFixtureRepo({
      committed: { "top.sh": "#!/bin/sh\necho ran-top-$((3*3))\n", "src/app.ts": "export {};\n" },
    });
    chmodSync(join(repo, "top.sh"), 0o755);
    const fresh = await daemon.registerWorkspace(repo);
    const { context, page } = await openWorkspacePage(browser, daemon, fresh.id);
    const fromMenu = async (path, item) => {
      await page.locator(`[data-testid="tree-row"][data-path="${path}"]`).click({ button: "right" });
      await page.getByRole("menuitem", { name: item }).click();
    };
    await fromMenu("src", "Open in Terminal");
    await waitFor(() => keyboardInTerminal(page), { what: "the keyboard in the terminal of src" });
    await typeWithoutClick(page, "echo in-$(basename $PWD)");
    await waitForScreen(page, "in-src");
    // Run only where the path names top.sh from src (a bare name is no command either).
    await fromMenu("top.sh", "Insert Path in Terminal");
    await typeWithoutClick(page, "&& echo after-$((2+2))");
    await waitForScreen(page, "after-4");
    assert.match(await screenText(page), /ran-top-9/);

    // Ended with an error (a clean exit closes its tab): the path and the keys go to a new shell.
    await typeWithoutClick(page, "exit 3");
    await page.getByRole("region", { name: "Integrated Terminal" }).getByText("Process exited (3)").waitFor();
    await fromMenu("top.sh", "Insert Path in Terminal");
    await typeWithoutClick(page, "&& echo again-$((3+3))");
    await waitForScreen(page, "again-6");
    assert.match(await screenText(page), /ran-top-9/);
    assert.equal((await sessions(daemon, fresh.id)).filter((s) => !s.exited).length, 1);
    await context.close();
    for (const s of await sessions(daemon, fresh.id))
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("names the keys typed at once for a terminal the ended daemon cannot start, typing none into the file in the editor", async () => {
    const own = await startDaemon();
    cleanup.add(() => own.stop());
    const fresh = await own.registerWorkspace(makeFixtureRepo({ committed: { "build.rs": "fn main() {}\n" } }));
    const { context, page } = await openWorkspacePage(browser, own, fresh.id, { beforeLoad: recordToasts });
    cleanup.add(() => context.close());
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/, /POST \S+\/terminals/);
    await page.locator('[data-testid="tree-row"][data-path="build.rs"]').dblclick();
    const lines = page.locator(".editor-pane .view-lines");
    await lines.getByText("fn main() {}").waitFor();
    await lines.click();
    await waitFor(() => page.evaluate(() => document.activeElement?.closest(".editor-pane") != null), {
      what: "the keyboard in the editor",
    });
    await own.stop();
    await page.keyboard.press("Control+Shift+T");
    await page.keyboard.type("echo third-down-try", { delay: 30 });
    await page.keyboard.press("Enter");
    await toastShown(page, "Not sent to any terminal (the terminal failed to start): “echo third-down-try⏎”");
    assert.equal((await lines.innerText()).replace(/\u00a0/g, " "), "fn main() {}");
    await screenshot(page, "terminal-daemon-ended-keys-named");
  });

  it("shows the daemon's refusal when no terminal can be created, not an endless start", async () => {
    const created = [];
    for (let i = 0; i < 24; i++) {
      created.push(
        await daemon.api(`/api/v1/workspaces/${crowded.id}/terminals`, { method: "POST", body: JSON.stringify({}) }),
      );
    }
    try {
      const { context, page } = await openWorkspacePage(browser, daemon, workspace.id);
      expectPageProblems(page, /POST \S+\/terminals → 400$/);
      await page.getByRole("button", { name: "Toggle Terminal" }).click();
      await page.getByText("maximum of 24 terminal sessions reached; close an unused terminal first").waitFor();
      const drawer = page.getByRole("region", { name: "Integrated Terminal" });
      await drawer.getByText("No open terminal sessions in this workspace.").waitFor();
      assert.equal(await drawer.getByText("Starting terminal session…").count(), 0);
      await screenshot(page, "terminal-limit-refused");

      // With room again, the drawer's button starts one.
      await daemon.api(`/api/v1/terminals/${created.pop().id}`, { method: "DELETE" });
      await drawer.getByRole("button", { name: "New Terminal (Ctrl+Shift+T)" }).first().click();
      await drawer.locator(".lurvik-terminal-host .xterm-screen").waitFor();
      await context.close();
    } finally {
      for (const s of created) await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" }).catch(() => {});
      for (const s of await sessions(daemon, workspace.id))
        await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
    }
  });

  it("hands the shell of the terminal window's page what is typed as the window starts", async () => {
    const fresh = await daemon.registerWorkspace(makeFixtureRepo({ committed: { "a.txt": "a\n" } }));
    const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
    await context.addInitScript(trackTerminalSockets);
    const page = await context.newPage();
    const list = await holdWorkspaceList(page);
    const creation = await holdCreations(page);
    const query = new URLSearchParams({ window: "terminal", workspaceId: fresh.id, token: daemon.token });
    await page.goto(`${daemon.baseUrl}/?${query}`);
    await settled(list.asked, "the window asking for the workspaces");
    await typeTheLine(page);
    list.release();
    await settled(creation.asked, "the window asking for a terminal");
    creation.release();
    await waitForScreen(page, "w-49");
    assert.doesNotMatch(await screenText(page), /command not found/);
    await context.close();
    for (const s of await sessions(daemon, fresh.id))
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
  });

  it("runs in the detached terminal window's page", async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
    await context.addInitScript(trackTerminalSockets);
    const page = await context.newPage();
    const query = new URLSearchParams({ window: "terminal", workspaceId: workspace.id, token: daemon.token });
    await page.goto(`${daemon.baseUrl}/?${query}`);
    await page.getByText(`Terminal — ${workspace.name}`).waitFor();
    await waitFor(async () => (await sessions(daemon, workspace.id)).length === 1, {
      what: "a session opened by the window",
    });
    // The window gives its terminal the keyboard: no click first.
    await waitFor(() => keyboardInTerminal(page), { what: "the keyboard in the window's terminal" });
    await typeWithoutClick(page, "echo window-$((3*3))");
    await waitForScreen(page, "window-9");
    // No "Dock" without a desktop, and no docked-drawer controls in the window.
    assert.equal(await page.getByRole("button", { name: "Hide Terminal" }).count(), 0);
    assert.equal(await page.getByRole("separator", { name: "Resize terminal drawer" }).count(), 0);
    await screenshot(page, "terminal-window");

    // Without a workspace in the query the first listed workspace is shown, with its session.
    const firstName = (await daemon.api("/api/v1/workspaces"))[0].name;
    await page.goto(`${daemon.baseUrl}/?window=terminal`);
    await page.getByText(`Terminal — ${firstName}`).waitFor();
    await page.locator(".lurvik-terminal-host .xterm-screen").waitFor();

    // Undocked with a session of the workspace named, or with its sessions as they are: the
    // session shown has the keyboard.
    const [running] = await sessions(daemon, workspace.id);
    for (const query of [{ sessionId: running.id }, {}]) {
      const named = new URLSearchParams({
        window: "terminal",
        workspaceId: workspace.id,
        token: daemon.token,
        ...query,
      });
      await page.goto(`${daemon.baseUrl}/?${named}`);
      await waitFor(() => keyboardInTerminal(page), { what: `the keyboard in the window's terminal (${named})` });
      const word = `undocked-${Object.keys(query).length}`;
      await typeWithoutClick(page, `echo ${word}-$((4*4))`);
      await waitForScreen(page, `${word}-16`);
    }
    await context.close();
  });
});

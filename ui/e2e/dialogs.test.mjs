// The dialogs against a real daemon: browsing the host's folders and opening one as a
// workspace, the settings persisting across a reload and reaching another window, an
// update offered by a stand-in desktop, and the agent connection snippets.
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { addFakeDesktop, desktopCalls } from "./fakeDesktop.mjs";
import {
  Cleanup,
  expectPageProblems,
  holdRequests,
  git,
  launchChromium,
  openApp,
  screenshot,
  startDaemon,
  tempDir,
  waitFor,
} from "./harness.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

/** A home folder with a projects folder holding a repository, a plain folder and a hidden one. */
function makeHome() {
  const home = realpathSync(tempDir("home"));
  const app = join(home, "projects", "app");
  mkdirSync(app, { recursive: true });
  git(app, "init", "-q", "-b", "main");
  git(app, "-c", "user.name=F", "-c", "user.email=f@example.invalid", "commit", "-q", "--allow-empty", "-m", "initial");
  mkdirSync(join(home, "projects", "notes"));
  mkdirSync(join(home, "projects", ".cache-dir"));
  return home;
}

const rowNames = (dialog) => dialog.getByTestId("host-folder-row").locator(".host-row-name").allTextContents();

describe("dialogs", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;

  before(async () => {
    daemon = await startDaemon({ home: makeHome() });
    cleanup.add(() => daemon.stop());
    browser = await launchChromium();
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  it("gives the project browser's filter what is typed at once as its code loads", async () => {
    const { context, page } = await openApp(browser, daemon);
    // Its code comes only once all is typed: every key comes before the dialog is there.
    const code = await holdRequests(page, /HostProjectBrowser-[^/]*\.js$/);
    await page.getByRole("button", { name: "Browse Host Projects & T3 Worktrees…" }).click();
    await page.keyboard.type("wor");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("rk");
    code.release();
    const dialog = page.getByRole("dialog", { name: "Open Project on Host" });
    await waitFor(
      async () =>
        (await dialog.getByLabel("Filter").count()) === 1 &&
        (await dialog.getByLabel("Filter").inputValue()) === "work",
      {
        what: "the filter to hold what was typed",
      },
    );
    assert.ok(await dialog.getByLabel("Filter").evaluate((field) => field === document.activeElement));
    await context.close();
  });

  it("browses the host's folders and opens one as a workspace", async () => {
    const { context, page } = await openApp(browser, daemon);
    await page.getByRole("button", { name: "Browse Host Projects & T3 Worktrees…" }).click();
    const dialog = page.getByRole("dialog", { name: "Open Project on Host" });
    await dialog.getByText("No matching T3 projects or worktrees found.").waitFor();
    await dialog.getByRole("tab", { name: "T3 Projects & Worktrees (0)" }).waitFor();

    await dialog.getByRole("tab", { name: "Browse Host Folders" }).click();
    await waitFor(async () => (await rowNames(dialog)).join() === "projects", { what: "the home folder listed" });
    assert.equal(await dialog.getByLabel("Host folder path").inputValue(), daemon.home);
    // The field's example is a folder of this host's home, not another platform's.
    assert.equal(await dialog.getByLabel("Host folder path").getAttribute("placeholder"), `${daemon.home}/projects`);

    await dialog.getByTestId("host-folder-row").filter({ hasText: "projects" }).click();
    await waitFor(async () => (await rowNames(dialog)).join() === "app,notes", { what: "the projects folder listed" });
    assert.equal(
      await dialog.getByTestId("host-folder-row").filter({ hasText: "app" }).locator(".modal-chip").textContent(),
      "Git",
    );

    await dialog.getByRole("button", { name: "Show hidden dotfolders" }).click();
    await waitFor(async () => (await rowNames(dialog)).join() === ".cache-dir,app,notes", {
      what: "hidden folders listed",
    });
    await dialog.getByRole("button", { name: "Hide dotfolders" }).click();
    await waitFor(async () => (await rowNames(dialog)).join() === "app,notes", { what: "hidden folders gone" });
    await screenshot(page, "host-browser-folders");

    // A folder that does not exist: the daemon's message, and the listing stays.
    expectPageProblems(page, /fs\/browse\?path=%2Fno%2Fsuch%2Ffolder → 404/);
    await dialog.getByLabel("Host folder path").fill("/no/such/folder");
    await dialog.getByLabel("Host folder path").press("Enter");
    await dialog.getByRole("alert").filter({ hasText: "directory not found: /no/such/folder" }).waitFor();
    assert.deepEqual(await rowNames(dialog), ["app", "notes"]);

    await dialog.getByLabel("Filter").fill("AP");
    await waitFor(async () => (await rowNames(dialog)).join() === "app", { what: "the filter applied" });
    await dialog
      .getByTestId("host-folder-row")
      .filter({ hasText: "app" })
      .getByRole("button", { name: "Open", exact: true })
      .click();
    await dialog.waitFor({ state: "detached" });

    const appRoot = join(daemon.home, "projects", "app");
    const workspaces = await waitFor(
      async () => {
        const list = await daemon.api("/api/v1/workspaces");
        return list.length === 1 ? list : null;
      },
      { what: "the workspace registered" },
    );
    assert.equal(workspaces[0].root_path, appRoot);
    // The page works in the new workspace.
    await waitFor(
      async () => (await page.evaluate(() => localStorage.getItem("lurvik.activeWorkspaceId"))) === workspaces[0].id,
      {
        what: "the workspace chosen",
      },
    );
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor({ state: "detached" });
    await screenshot(page, "host-browser-opened");
    await context.close();
  });

  it("shows a folder whose path is not UTF-8 as not openable, and the desktop's refusal of one", async () => {
    // Linux names are bytes: 0xff is no UTF-8, and the page would get "bad\uFFFD", another name.
    const odd = join(daemon.home, "odd");
    mkdirSync(Buffer.concat([Buffer.from(join(odd, "bad")), Buffer.from([0xff]), Buffer.from("/.git")]), {
      recursive: true,
    });
    mkdirSync(join(odd, "fine"));
    try {
      const { context, page } = await openApp(browser, daemon);
      await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
      await page.getByRole("button", { name: "Browse Host Projects & Folders…" }).click();
      const dialog = page.getByRole("dialog", { name: "Open Project on Host" });
      await dialog.getByRole("tab", { name: "Browse Host Folders" }).click();
      await dialog.getByLabel("Host folder path").fill(odd);
      await dialog.getByLabel("Host folder path").press("Enter");
      await waitFor(async () => (await rowNames(dialog)).join() === "bad\uFFFD,fine", {
        what: "the odd folder listed",
      });
      const bad = dialog.getByTestId("host-folder-row").filter({ hasText: "bad" });
      await bad
        .getByText(`Cannot be opened: the path ${odd}/bad\uFFFD is not valid UTF-8, which the page cannot use`)
        .waitFor();
      assert.equal(await bad.getAttribute("aria-disabled"), "true");
      assert.equal(await bad.getByRole("button").count(), 0);
      await screenshot(page, "host-browser-unopenable");
      // A click neither enters nor opens it.
      const browsed = [];
      page.on("request", (request) => request.url().includes("/api/v1/") && browsed.push(request.url()));
      await bad.click();
      await dialog
        .getByTestId("host-folder-row")
        .filter({ hasText: "fine" })
        .getByRole("button", { name: "Open" })
        .waitFor();
      assert.deepEqual(browsed, []);
      assert.deepEqual(await rowNames(dialog), ["bad\uFFFD", "fine"]);
      await context.close();
    } finally {
      rmSync(odd, { recursive: true, force: true });
    }

    // The desktop's folder chooser refuses such a folder in its own words; the page shows them.
    const refusal = `the path ${odd}/bad\uFFFD is not valid UTF-8, which the page cannot use`;
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    await addFakeDesktop(context, daemon, { answers: { "plugin:dialog|open": { reject: refusal } } });
    const page = await context.newPage();
    await recordToasts(page);
    await page.goto(`${daemon.baseUrl}/`);
    await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
    await page.locator(".switcher").getByRole("button", { name: "Open Workspace Folder…" }).click();
    await toastShown(page, `Unable to open workspace: ${refusal}`);
    assert.deepEqual(await desktopCalls(page, "plugin:dialog|open"), [
      { options: { directory: true, multiple: false, title: "Open Project Workspace" } },
    ]);
    await screenshot(page, "folder-chooser-refused");
    await context.close();
  });

  it("keeps settings across a reload and hands them to the other window", async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 900 } });
    await addFakeDesktop(context, daemon);
    const mainWindow = await context.newPage();
    await mainWindow.goto(`${daemon.baseUrl}/`);
    await waitFor(async () => (await mainWindow.locator("html").getAttribute("data-theme")) === "dark", {
      what: "the main window's theme",
    });
    const page = await context.newPage();
    await page.goto(`${daemon.baseUrl}/?window=terminal`);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Lurvik Settings" });

    await dialog.getByRole("button", { name: "Light", exact: true }).click();
    await waitFor(async () => (await page.locator("html").getAttribute("data-theme")) === "light", {
      what: "the light theme",
    });
    // The other window follows through browser storage and asks its own host.
    await waitFor(async () => (await mainWindow.locator("html").getAttribute("data-theme")) === "light", {
      what: "the main window in light",
    });
    await dialog.getByRole("button", { name: /^GitHub/ }).click();
    await dialog.getByRole("button", { name: "Increase font size" }).click();
    await dialog.getByRole("button", { name: "Increase font size" }).click();
    await dialog.getByRole("group", { name: "Tab Size" }).getByRole("button", { name: "4" }).click();
    await dialog.getByRole("button", { name: "Relative", exact: true }).click();
    await dialog.getByRole("switch", { name: "Word Wrap" }).click();
    await dialog.getByRole("switch", { name: "Minimap" }).click();
    await dialog.getByRole("button", { name: "Right", exact: true }).click();
    assert.equal(await dialog.getByTitle("Reset to 13px (Ctrl+0)").count(), 1);
    await screenshot(page, "settings-changed");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.reload();
    await page.getByRole("button", { name: "Settings" }).click();
    await dialog.waitFor();
    const pressed = (name) => dialog.getByRole("button", { name, exact: true }).getAttribute("aria-pressed");
    assert.equal(await pressed("Light"), "true");
    assert.equal(await pressed("System"), "false");
    assert.equal(await dialog.getByRole("button", { name: /^GitHub/ }).getAttribute("aria-pressed"), "true");
    assert.equal(await dialog.getByTestId("font-size-value").textContent(), "15px");
    assert.equal(await pressed("4"), "true");
    assert.equal(await pressed("Relative"), "true");
    assert.equal(await pressed("Right"), "true");
    assert.equal(await dialog.getByRole("switch", { name: "Word Wrap" }).getAttribute("aria-checked"), "true");
    assert.equal(await dialog.getByRole("switch", { name: "Minimap" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.locator("html").getAttribute("data-scheme"), "github");

    await dialog.getByRole("button", { name: "Reset font size" }).click();
    assert.equal(await dialog.getByTestId("font-size-value").textContent(), "13px");
    assert.equal(await dialog.getByRole("button", { name: "Reset font size" }).count(), 0);
    assert.deepEqual(await desktopCalls(page, "set_liquid_glass"), [{ enabled: true, isDark: false }]);
    await context.close();
  });

  it("offers an update found by a silent check, shows its notes as text and installs on retry", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
    const notes =
      "<h2>Lurvik 0.6</h2><ul><li>Faster   review diffs</li><li>Remote <b>tunnels</b></li></ul><p>Thanks for testing.</p>" +
      '<img src="x" onerror="window.__notesRan = 1"><script>window.__notesRan = 2</script>';
    await addFakeDesktop(context, daemon, {
      answers: {
        check_app_update: {
          status: "available",
          currentVersion: "0.5.1",
          currentBuild: 7,
          latestVersion: "0.6.0",
          latestBuild: 9,
          notes,
          message: null,
        },
        install_app_update: { reject: "update signature verification failed" },
      },
    });
    const page = await context.newPage();
    await page.goto(`${daemon.baseUrl}/`);
    const dialog = page.getByRole("dialog", { name: "Update Available" });
    await dialog.waitFor({ timeout: 20000 });
    await dialog.getByRole("heading", { name: "Update Available — Lurvik v0.6.0 (9)" }).waitFor();
    await dialog.getByText("Installed: v0.5.1 (7)").waitFor();
    const shown = dialog.getByTestId("release-notes");
    assert.equal(await shown.locator("strong").textContent(), "Lurvik 0.6");
    assert.deepEqual(await shown.locator("li").allTextContents(), ["Faster review diffs", "Remote tunnels"]);
    assert.deepEqual(await shown.locator("p").allTextContents(), ["Thanks for testing."]);
    assert.equal(await shown.locator("img, script, b").count(), 0);
    assert.equal(await page.evaluate(() => window.__notesRan ?? null), null);
    await screenshot(page, "update-available");

    await dialog.getByRole("button", { name: "Install & Relaunch" }).click();
    await dialog.getByRole("alert").filter({ hasText: "update signature verification failed" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Later" }).isEnabled(), true);
    await screenshot(page, "update-install-failed");

    // The retry runs until the desktop answers; meanwhile nothing closes the dialog.
    await page.evaluate(() => (window.__fakeDesktop.answers.install_app_update = { hold: true }));
    await dialog.getByRole("button", { name: "Install & Relaunch" }).click();
    await dialog.getByRole("button", { name: "Downloading & Verifying…" }).waitFor();
    assert.equal(await dialog.getByRole("alert").count(), 0);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.getByRole("button", { name: "Close update modal" }).isDisabled(), true);
    assert.equal(await dialog.isVisible(), true);
    await page.evaluate(() => window.__fakeDesktop.release("install_app_update", true));
    await dialog.waitFor({ state: "detached" });
    assert.equal((await desktopCalls(page, "install_app_update")).length, 2);
    assert.equal((await desktopCalls(page, "check_app_update")).length, 1);
    await context.close();
  });

  it("shows the agent snippets for the three clients with the daemon's path", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: daemon.baseUrl });
    await addFakeDesktop(context, daemon);
    const page = await context.newPage();
    await page.goto(`${daemon.baseUrl}/`);
    // The silent update check runs once start-up has finished.
    await waitFor(async () => (await desktopCalls(page, "check_app_update")).length === 1, {
      what: "start-up finished",
    });
    const status = await daemon.api("/api/v1/mcp/status");
    await page.evaluate(() => window.__fakeDesktop.emit("menu-command", "mcp_setup"));
    const dialog = page.getByRole("dialog", { name: "Connect Agents via Lurvik MCP" });
    await dialog.getByText(`HTTP endpoint (Bearer token): ${status.http_mcp_url}`).waitFor();
    await dialog.getByText("10 tools ready").waitFor();
    const snippet = dialog.getByTestId("agent-snippet");
    const json = JSON.stringify(
      { mcpServers: { lurvik: { command: status.daemon_binary_path, args: ["--mcp"] } } },
      null,
      2,
    );

    const tabs = [
      ["T3 Code", "Add to your T3 Code / ~/.mcp.json MCP server config:", json],
      [
        "Claude Code CLI",
        "Run once in your shell to register globally:",
        `claude mcp add lurvik -- "${status.daemon_binary_path}" --mcp`,
      ],
      ["Antigravity", "Add to Antigravity MCP config:", json],
    ];
    for (const [tab, heading, text] of tabs) {
      await dialog.getByRole("tab", { name: tab }).click();
      assert.equal(await dialog.getByRole("tab", { name: tab }).getAttribute("aria-selected"), "true");
      await dialog.getByText(heading).waitFor();
      assert.equal(await snippet.textContent(), text);
      await dialog.getByRole("button", { name: "Copy" }).click();
      await dialog.getByRole("button", { name: "Copied" }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
      if (tab === "Claude Code CLI") await screenshot(page, "agent-dialog-claude");
    }
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });
});

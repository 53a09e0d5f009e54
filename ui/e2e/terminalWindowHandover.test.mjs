// While the terminals have a window of their own, every way to a terminal in the main window
// goes to that window as New Terminal does: the terminal (a new one in the chosen folder, the
// split's new one, or the one the window shows for a path to insert) is named to the window,
// which comes forward, and what the main page held meanwhile (a path to insert first) is handed
// over at the desktop's mark, never run in the main page's own list.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { addFakeDesktop, desktopCalls } from "./fakeDesktop.mjs";
import { Cleanup, expectPageProblems, launchChromium, makeFixtureRepo, startDaemon, waitFor } from "./harness.mjs";

const treeRow = (page, path) => page.locator(`[data-testid="tree-row"][data-path="${path}"]`);

describe("the terminal window's handover from the main window", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let workspace;
  let root;

  before(async () => {
    daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    workspace = await daemon.registerWorkspace(
      makeFixtureRepo({ committed: { "src/deep/app.ts": "export {};\n", "top.txt": "top\n" } }),
    );
    root = workspace.root_path;
    browser = await launchChromium({ extraArgs: ["--disable-3d-apis"] });
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  const sessions = () => daemon.api(`/api/v1/workspaces/${workspace.id}/terminals`);

  /** The main page with the terminals undocked into their window. */
  async function undockedPage() {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    cleanup.add(() => context.close());
    await addFakeDesktop(context, daemon);
    await context.addInitScript((id) => localStorage.setItem("lurvik.activeWorkspaceId", id), workspace.id);
    const page = await context.newPage();
    await page.goto(`${daemon.baseUrl}/`);
    await treeRow(page, "top.txt").waitFor();
    await page.keyboard.press("Control+j");
    await page.getByRole("button", { name: "Undock Terminal" }).click();
    await waitFor(async () => (await desktopCalls(page, "open_terminal_window")).length === 1, {
      what: "the terminal window asked for",
    });
    await waitFor(async () => (await page.locator(".terminal-drawer").count()) === 0, { what: "the drawer undocked" });
    await handOver(page);
    return page;
  }

  /** The desktop's mark behind the keys it gave the main page: what is held goes over. */
  async function handOver(page) {
    await page.evaluate(() =>
      window.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Unidentified", ctrlKey: true, altKey: true, shiftKey: true }),
      ),
    );
  }

  /** What the main page handed to the terminal window last, as one text. */
  async function lastHandover(page) {
    const calls = await desktopCalls(page, "hand_typed_keys");
    const typed = calls.at(-1)?.typed;
    return typed === null || typed === undefined
      ? null
      : JSON.parse(typed)
          .map((piece) => piece.data)
          .join("");
  }

  it("asks the terminal window for the terminal of Open in Terminal, Split and Insert Path, with what was typed", async () => {
    const ways = [
      {
        way: "Open in Terminal",
        open: async (page) => {
          await treeRow(page, "src").click({ button: "right" });
          await page.getByRole("menuitem", { name: "Open in Terminal" }).click();
        },
        names: async (request, before) => {
          const made = (await sessions()).filter((s) => !before.includes(s.id));
          assert.equal(made.length, 1, "one terminal started");
          assert.match(made[0].cwd, /\/src$/);
          return request.sessionId === made[0].id;
        },
        handed: () => "echo typed-at-once\r",
      },
      {
        way: "Split",
        open: async (page) => {
          await page.keyboard.press("Control+k");
          await page.keyboard.type("Split Terminal");
          const rows = page.getByRole("dialog", { name: "Command Palette" }).getByRole("option");
          await waitFor(async () => (await rows.count()) === 1, { what: "the split command alone" });
          await page.keyboard.press("Enter");
        },
        names: async (request, before) => {
          const made = (await sessions()).filter((s) => !before.includes(s.id));
          assert.equal(made.length, 1, "one terminal started");
          return request.sessionId === made[0].id;
        },
        handed: () => "echo typed-at-once\r",
      },
      {
        way: "Insert Path in Terminal",
        open: async (page) => {
          await treeRow(page, "top.txt").click({ button: "right" });
          await page.getByRole("menuitem", { name: "Insert Path in Terminal" }).click();
        },
        // The window's focused terminal, whose shell runs; the path named from the root.
        names: async (request) => (await sessions()).some((s) => s.id === request.sessionId && !s.exited),
        handed: () => `${root}/top.txt echo typed-at-once\r`,
      },
    ];
    const page = await undockedPage();
    for (const { way, open, names, handed } of ways) {
      const before = (await sessions()).map((s) => s.id);
      const asked = (await desktopCalls(page, "open_terminal_window")).length;
      await open(page);
      await page.keyboard.type("echo typed-at-once");
      await page.keyboard.press("Enter");
      const request = await waitFor(async () => (await desktopCalls(page, "open_terminal_window"))[asked], {
        what: `the terminal window asked for by ${way}`,
      });
      assert.equal(request.workspaceId, workspace.id);
      assert.ok(await names(request, before), `${way} names its terminal: ${JSON.stringify(request)}`);
      await handOver(page);
      await waitFor(async () => (await lastHandover(page)) === handed(), {
        what: `what was typed after ${way} handed over (${await lastHandover(page)})`,
      });
      assert.equal(await page.locator(".terminal-drawer").count(), 0, `no terminal in the main window after ${way}`);
    }
  });

  // Last: it ends the daemon.
  it("names the keys typed at once for Open in Terminal when the ended daemon cannot start it, handing none over", async () => {
    const page = await undockedPage();
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/, /POST \S+\/terminals/);
    const asked = (await desktopCalls(page, "open_terminal_window")).length;
    // A folder with no terminal yet: one is to start.
    await treeRow(page, "src").click();
    await treeRow(page, "src/deep").waitFor();
    // Every page still open (an earlier test's too) meets the ended daemon, if only when it loads
    // an editor's code in idle time.
    for (const open of browser.contexts().flatMap((context) => context.pages()))
      expectPageProblems(open, /ERR_CONNECTION_REFUSED/);
    await daemon.stop();
    await treeRow(page, "src/deep").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Open in Terminal" }).click();
    await page.keyboard.type("echo third-down-try", { delay: 30 });
    await page.keyboard.press("Enter");
    await page
      .getByTestId("toast")
      .filter({ hasText: "Not sent to any terminal (the terminal failed to start): “echo third-down-try⏎”" })
      .waitFor();
    assert.equal((await desktopCalls(page, "open_terminal_window")).length, asked, "no terminal window asked for");
    const handed = await desktopCalls(page, "hand_typed_keys");
    assert.ok(!JSON.stringify(handed).includes("third"), `nothing of it handed over: ${JSON.stringify(handed)}`);
  });
});

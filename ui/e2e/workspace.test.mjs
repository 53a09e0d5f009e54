// A registered fixture repository: its tree with git status letters, an error at start
// with a retry, and a reconnect after the daemon was stopped and started again.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  git,
  launchChromium,
  makeFixtureRepo,
  openApp,
  screenshot,
  startDaemon,
  startWithWorkspace,
  waitFor,
} from "./harness.mjs";
import { editorText, pane, revealFile, tab, waitForEditorText } from "./editorSupport.mjs";

function treeRow(page, path) {
  return page.locator(`[data-testid="tree-row"][data-path="${path}"]`);
}

describe("workspace", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;

  before(async () => {
    repo = makeFixtureRepo({
      committed: { "README.md": "# fixture\n", "src/main.c": "int main(void) { return 0; }\n", "notes.txt": "keep\n" },
      worktree: { "README.md": "# fixture, changed\n", "draft.txt": "new\n", "added.txt": "staged\n" },
      staged: ["added.txt"],
    });
    daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    await daemon.registerWorkspace(repo);
    browser = await launchChromium();
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  it("shows the tree of the registered repository with status letters", async () => {
    const { context, page } = await openApp(browser, daemon);
    const cases = [
      ["README.md", "M"],
      ["draft.txt", "U"],
      ["added.txt", "A"],
      ["notes.txt", null],
    ];
    for (const [path, letter] of cases) {
      const row = treeRow(page, path);
      await row.waitFor();
      const status = row.getByTestId("tree-status");
      if (letter === null) assert.equal(await status.count(), 0, `${path} has no status`);
      else assert.equal(await status.textContent(), letter, `status of ${path}`);
    }
    await treeRow(page, "src").click();
    await treeRow(page, "src/main.c").waitFor();
    await page.getByText("connected", { exact: true }).waitFor();
    await screenshot(page, "workspace-tree");
    await context.close();
  });

  it("shows the connecting text, then the error panel when loading fails, and recovers on retry", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/v1/workspaces", async (route) => {
      await held;
      await route.abort("connectionrefused");
    });
    await page.goto(`${daemon.baseUrl}/?token=${daemon.token}`);
    // The socket is up, the list is not: the centre says what it waits for, and only the centre.
    await page.getByText("Loading workspaces…").waitFor();
    assert.equal(await page.getByTestId("ws-status").count(), 0);
    await screenshot(page, "connecting");
    release();
    await page.getByRole("button", { name: "Retry Connection" }).waitFor();
    await page.getByText(`Target: ${daemon.baseUrl}`).waitFor();
    await screenshot(page, "error-panel");
    await page.unroute("**/api/v1/workspaces");
    await page.getByRole("button", { name: "Retry Connection" }).click();
    await treeRow(page, "README.md").waitFor();
    await context.close();
  });

  it("reconnects after the daemon restarts and shows what changed meanwhile", async () => {
    const { context, page } = await openApp(browser, daemon);
    // The daemon is away for a while: the page's requests meanwhile are refused.
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/);
    await treeRow(page, "README.md").waitFor();
    await page.getByText("connected", { exact: true }).waitFor();

    // Some events, so that the page has seen sequence numbers the new daemon starts below.
    writeFileSync(join(repo, "before-restart.txt"), "x\n");
    await treeRow(page, "before-restart.txt").waitFor();

    await daemon.stop();
    await page.getByText("reconnecting", { exact: true }).waitFor();
    await screenshot(page, "reconnecting");
    writeFileSync(join(repo, "while-stopped.txt"), "made while the daemon was down\n");

    daemon = await daemon.restart();
    await treeRow(page, "while-stopped.txt").waitFor({ timeout: 40000 });
    assert.equal(await treeRow(page, "while-stopped.txt").getByTestId("tree-status").textContent(), "U");
    await page.getByText("connected", { exact: true }).waitFor();
    await screenshot(page, "reconnected");
    await context.close();
  });
});

describe("reconnection", () => {
  const cleanup = new Cleanup();
  after(() => cleanup.run());

  // The paths `git status` lists, and those the Changes panel and the review list show.
  const gitPaths = (repo) =>
    git(repo, "status", "--porcelain=v1", "-uall")
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => line.slice(3))
      .sort();
  const shownPaths = (page, selector) =>
    page.evaluate(
      (s) => [...new Set([...document.querySelectorAll(s)].map((row) => row.getAttribute("data-path")))].sort(),
      selector,
    );

  it("reads again what it shows once the socket is back, so its lists match git status", async () => {
    const repo = makeFixtureRepo({
      committed: { "a.txt": "a\n", "b.txt": "b\n", "c.txt": "c\n" },
      worktree: { "a.txt": "a, changed\n" },
    });
    let { daemon, browser } = await startWithWorkspace(cleanup, repo);
    cleanup.add(() => daemon.stop());
    const { context, page } = await openApp(browser, daemon);
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/);
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await page.getByRole("button", { name: /^Changes/ }).click();
    await page.locator('.review-file-row[data-path="a.txt"]').waitFor();
    await page.locator('.git-panel-row[data-path="a.txt"]').waitFor();
    await page.getByText("connected", { exact: true }).waitFor();

    // Stopped before the page saw any event of its own: the new daemon's greeting names no
    // sequence below the one the page saw.
    await daemon.stop();
    await page.getByText("reconnecting", { exact: true }).waitFor();
    writeFileSync(join(repo, "b.txt"), "b, changed while stopped\n");
    writeFileSync(join(repo, "d.txt"), "new while stopped\n");
    rmSync(join(repo, "c.txt"));
    daemon = await daemon.restart();

    await page.getByText("connected", { exact: true }).waitFor({ timeout: 40000 });
    const expected = gitPaths(repo);
    assert.deepEqual(expected, ["a.txt", "b.txt", "c.txt", "d.txt"]);
    await waitFor(
      async () =>
        JSON.stringify(await shownPaths(page, ".git-panel-row")) === JSON.stringify(expected) &&
        JSON.stringify(await shownPaths(page, ".review-file-row")) === JSON.stringify(expected),
      { timeoutMs: 5000, what: "the Changes panel and the review list to match git status" },
    ).catch(async (failure) => {
      const changes = await shownPaths(page, ".git-panel-row");
      const review = await shownPaths(page, ".review-file-row");
      throw new Error(`${failure.message}; Changes ${changes}, review ${review}, git ${expected}`);
    });
    await context.close();
  });

  it("reads the open editor tabs again once the daemon is back: a clean one shows the disk, a changed one its conflict", async () => {
    const repo = makeFixtureRepo({ committed: { "clean.txt": "clean before\n", "mine.txt": "mine before\n" } });
    let { daemon, browser, workspace } = await startWithWorkspace(cleanup, repo);
    cleanup.add(() => daemon.stop());
    const { context, page } = await openApp(browser, daemon);
    expectPageProblems(page, /ERR_CONNECTION_REFUSED/);
    await page.getByText("connected", { exact: true }).waitFor();
    for (const path of ["clean.txt", "mine.txt"]) {
      await revealFile(daemon, workspace.id, path);
      await tab(page, path).waitFor();
    }
    await waitForEditorText(page, (text) => text.startsWith("mine before"), "mine.txt");
    await pane(page).locator(".view-line").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" typed");
    await tab(page, "mine.txt").locator(".tab-dot.dirty").waitFor();

    await daemon.stop();
    await page.getByText("reconnecting", { exact: true }).waitFor();
    writeFileSync(join(repo, "clean.txt"), "clean after\n");
    writeFileSync(join(repo, "mine.txt"), "theirs after\n");
    daemon = await daemon.restart();
    await page.getByText("connected", { exact: true }).waitFor({ timeout: 40000 });

    // Without a save: the changed tab shows its conflict and keeps the typed text.
    await page.getByText("This file changed on disk while you have unsaved edits.").waitFor({ timeout: 5000 });
    assert.match(await editorText(page), /^mine before typed/);
    await tab(page, "clean.txt").click();
    await waitForEditorText(page, (text) => text.startsWith("clean after"), "clean.txt read again");
    await context.close();
  });
});

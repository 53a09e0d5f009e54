// A registered fixture repository: its tree with git status letters, an error at start
// with a retry, and a reconnect after the daemon was stopped and started again.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  launchChromium,
  makeFixtureRepo,
  openApp,
  screenshot,
  startDaemon,
} from "./harness.mjs";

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
    await page.getByText("Connecting to Lurvik daemon…").waitFor();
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

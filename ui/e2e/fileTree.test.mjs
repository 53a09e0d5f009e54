// The file tree against a real daemon: creating, renaming, moving and trashing entries
// from the tree and its context menu, each checked on disk.
import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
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
  startWithWorkspace,
  waitFor,
} from "./harness.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const row = (page, path) => page.locator(`[role="treeitem"][data-path="${path}"]`);

async function menuItem(page, row_, label) {
  await row_.click({ button: "right" });
  await page.getByRole("menuitem", { name: label, exact: true }).click();
}

const onDisk = (root, path) => existsSync(join(root, path));
const confirmation = (page) => page.getByRole("dialog", { name: "Confirm" });

describe("file tree operations", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;
  let page;

  before(async () => {
    repo = makeFixtureRepo({
      committed: {
        "README.md": "# fixture\n",
        "src/main.ts": "export {};\n",
        "src/util/strings.ts": "export const a = 1;\n",
        "docs/guide.md": "# guide\n",
      },
      worktree: { "src/main.ts": "export const changed = true;\n" },
    });
    ({ daemon, browser } = await startWithWorkspace(cleanup, repo));
    ({ page } = await openApp(browser, daemon, { beforeLoad: recordToasts }));
    await row(page, "README.md").waitFor();
  });
  after(() => cleanup.run());

  it("shows status letters and opens the default folders", async () => {
    // "src" starts open; "docs" does not.
    await row(page, "src/main.ts").waitFor();
    assert.equal(await row(page, "src/main.ts").getByTestId("tree-status").textContent(), "M");
    assert.equal(await row(page, "docs/guide.md").count(), 0);
    await page.getByRole("button", { name: "Expand docs" }).click();
    await row(page, "docs/guide.md").waitFor();
  });

  it("creates a file at the root and a folder inside a folder from the context menu", async () => {
    await page.getByRole("button", { name: "New File" }).click();
    await page.getByText("New file in").waitFor();
    const field = page.getByPlaceholder("file-name");
    await field.fill("created.txt");
    await field.press("Enter");
    await waitFor(() => onDisk(repo, "created.txt"), { what: "created.txt on disk" });
    await waitFor(async () => (await row(page, "created.txt").getAttribute("aria-selected")) === "true", {
      what: "the new file selected",
    });

    await menuItem(page, row(page, "docs"), "New Folder…");
    const folderField = page.getByPlaceholder("folder-name");
    await folderField.fill("archive");
    await folderField.press("Enter");
    await waitFor(() => onDisk(repo, "docs/archive") && statSync(join(repo, "docs/archive")).isDirectory(), {
      what: "docs/archive on disk",
    });
    await row(page, "docs/archive").waitFor();
  });

  it("renames in place with the stem pre-selected", async () => {
    await menuItem(page, row(page, "docs/guide.md"), "Rename…");
    const field = row(page, "docs/guide.md").locator("input");
    await waitFor(
      async () => (await field.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd))) === "guide",
      {
        what: "the stem selected",
      },
    );
    await page.keyboard.type("handbook");
    await page.keyboard.press("Enter");
    await waitFor(() => onDisk(repo, "docs/handbook.md") && !onDisk(repo, "docs/guide.md"), {
      what: "renamed on disk",
    });
    await waitFor(async () => (await row(page, "docs/handbook.md").getAttribute("aria-selected")) === "true", {
      what: "the renamed file selected",
    });
  });

  it("moves with cut and paste", async () => {
    await menuItem(page, row(page, "README.md"), "Cut");
    await toastShown(page, "Cut README.md");
    await row(page, "docs").click();
    await page.keyboard.press("Control+V");
    await waitFor(() => onDisk(repo, "docs/README.md") && !onDisk(repo, "README.md"), { what: "moved on disk" });
    await row(page, "docs/README.md").waitFor();
    // The toast says what happened; the cut's own toast does not outlive the move.
    await toastShown(page, "Moved README.md to docs/README.md");
    assert.equal(await page.getByTestId("toast").filter({ hasText: "Cut README.md" }).count(), 0);
  });

  it("moves to the Trash only after the confirmation, sending one request for a folder and its files", async () => {
    await row(page, "src/util").click();
    await page.getByRole("button", { name: "Expand util" }).click();
    await row(page, "src/util/strings.ts").click({ modifiers: ["Control"] });
    await menuItem(page, row(page, "src/util/strings.ts"), "Move to Trash");
    assert.equal(await confirmation(page).locator(".confirm-question").textContent(), 'Move "src/util" to Trash?');
    assert.equal(await confirmation(page).getByRole("list").count(), 0);
    await confirmation(page).getByRole("button", { name: "Cancel" }).click();
    await confirmation(page).waitFor({ state: "detached" });
    assert.ok(onDisk(repo, "src/util/strings.ts"), "a refusal keeps the folder");

    await row(page, "src/util").click();
    await page.keyboard.press("Delete");
    await confirmation(page).getByRole("button", { name: "Move to Trash" }).click();
    await waitFor(() => !onDisk(repo, "src/util"), { what: "src/util gone from disk" });
    await waitFor(async () => (await row(page, "src/util").count()) === 0, { what: "the row gone" });
    assert.ok(onDisk(repo, "src/main.ts"));
    await screenshot(page, "file-tree-after-operations");
  });

  it("names the chosen files with unsaved edits in the Trash's question", async () => {
    await row(page, "src/main.ts").dblclick();
    const tab = page.locator(".editor-tab", { has: page.locator(".tab-label", { hasText: "main.ts" }) });
    await page.locator(".editor-pane .view-line", { hasText: "changed" }).click();
    await page.keyboard.type("// unsaved ");
    await tab.locator(".tab-dot.dirty").waitFor();
    await row(page, "src/main.ts").click();
    await row(page, "docs/handbook.md").click({ modifiers: ["Control"] });
    await menuItem(page, row(page, "src/main.ts"), "Move 2 Items to Trash");
    assert.equal(
      await confirmation(page).locator(".confirm-question").textContent(),
      "Move 2 selected items to Trash?",
    );
    await confirmation(page).getByText("This file has unsaved edits, which will be lost:").waitFor();
    assert.deepEqual(await confirmation(page).getByRole("listitem").allTextContents(), ["src/main.ts"]);
    await screenshot(page, "file-tree-trash-unsaved-edits");
    await page.keyboard.press("Escape");
    await confirmation(page).waitFor({ state: "detached" });
    assert.ok(onDisk(repo, "src/main.ts") && onDisk(repo, "docs/handbook.md"), "a refusal keeps both files");
    await tab.locator(".tab-dot.dirty").waitFor();
  });

  it("reports a refused create with the daemon's message", async () => {
    expectPageProblems(page, /POST \S+\/fs\/create → 409$/);
    await page.getByRole("button", { name: "New File" }).click();
    const field = page.getByPlaceholder("file-name");
    await field.fill("created.txt");
    await field.press("Enter");
    await toastShown(page, "entry already exists: created.txt");
  });
});

describe("file tree layout", () => {
  const cleanup = new Cleanup();
  after(() => cleanup.run());

  it("draws a vertical scroll bar for a long tree and no horizontal one, in Files and in Changes", async () => {
    const committed = { "a-name-longer-than-the-sidebar-is-wide-so-that-it-is-cut-at-its-end.txt": "x\n" };
    const worktree = {};
    for (let i = 0; i < 80; i++) {
      committed[`folder${i}/file-${i}.txt`] = "x\n";
      worktree[`folder${i}/file-${i}.txt`] = "y\n";
    }
    const daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    await daemon.registerWorkspace(makeFixtureRepo({ committed, worktree }));
    const browser = await launchChromium({ scrollbars: true });
    cleanup.add(() => browser.close());
    const { page } = await openApp(browser, daemon);
    await row(page, "folder0").waitFor();
    // Every scrolling box of the sidebar whose horizontal bar takes room.
    const horizontalBars = () =>
      page.locator(".sidebar").evaluate((sidebar) =>
        [sidebar, ...sidebar.querySelectorAll("*")]
          .filter((el) => {
            const style = getComputedStyle(el);
            const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
            return /auto|scroll/.test(style.overflowX) && el.offsetHeight - el.clientHeight - borders > 0.5;
          })
          .map((el) => el.className),
      );
    const list = page.locator(".file-tree-list");
    assert.ok(await list.evaluate((el) => el.offsetWidth > el.clientWidth), "the tree's vertical bar is drawn");
    assert.deepEqual(await horizontalBars(), [], "no horizontal bar beside the tree");
    await page.getByRole("button", { name: /^Changes/ }).click();
    await page.locator('.git-panel-row[data-path="folder0/file-0.txt"]').waitFor();
    assert.deepEqual(await horizontalBars(), [], "no horizontal bar beside the changes");
    await screenshot(page, "sidebar-scroll-bars");
  });
});

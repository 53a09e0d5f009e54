// Keys typed while the page is busy with what the user just asked for go where the user
// expects, or the page says they went nowhere: the commit box after Ctrl+Enter, Enter in Find
// in Workspace before the new query's hits came, Quick Open of a file too large to open.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  git,
  holdRequests,
  makeFixtureRepo,
  openApp,
  screenshot,
  startWithWorkspace,
  waitFor,
} from "./harness.mjs";
import { editorText, tab, waitForEditorText } from "./editorSupport.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const treeRow = (page, path) => page.locator(`[data-testid="tree-row"][data-path="${path}"]`);
const paletteRows = (page) => page.getByRole("dialog", { name: "Command Palette" }).getByRole("option");
const inEditor = (page) => page.evaluate(() => document.activeElement?.closest(".editor-pane") != null);

describe("keys typed while the page is busy", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;

  before(async () => {
    repo = makeFixtureRepo({
      committed: {
        "top.txt": "top file\n",
        "src/body.rs": "fn body() { agent_helper_12(); }\n",
        "src/opaques.rs": "fn opaques() { agent_helper_17(); }\n",
      },
      worktree: { "m3.txt": "m3\n" },
      staged: ["m3.txt"],
    });
    // Above the daemon's preview limit (12 MiB): the editor cannot open it.
    writeFileSync(join(repo, "huge.txt"), "x".repeat(13 * 1024 * 1024));
    ({ daemon, browser } = await startWithWorkspace(cleanup, repo));
  });
  after(() => cleanup.run());

  async function openWorkspace() {
    const { context, page } = await openApp(browser, daemon, { beforeLoad: recordToasts });
    cleanup.add(() => context.close());
    await treeRow(page, "top.txt").waitFor();
    return page;
  }

  it("keeps in the commit box what was typed after Ctrl+Enter, clearing only the message sent", async () => {
    const page = await openWorkspace();
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    await panel.locator('.git-panel-row[data-path="m3.txt"]').waitFor();
    const box = panel.locator("textarea");
    await box.click();
    await page.keyboard.type("Add m3");
    const commit = await holdRequests(page, /\/git\/commit$/, "POST");
    await page.keyboard.press("Control+Enter");
    await commit.asked;
    await page.keyboard.type(" then some more");
    commit.release();
    await waitFor(() => git(repo, "log", "-1", "--format=%s").trim() === "Add m3", { what: "the commit" });
    await toastShown(page, "Committed");
    await waitFor(async () => (await box.inputValue()) === "then some more", {
      what: "the words typed after Ctrl+Enter kept in the box",
    });
    await page.keyboard.type("!");
    assert.equal(await box.inputValue(), "then some more!");
    await screenshot(page, "typed-keys-commit-box");
  });

  it("opens on Enter a hit of the query typed, never one of the query before, with the keys typed after it", async () => {
    const page = await openWorkspace();
    await page.keyboard.press("Control+Shift+F");
    await page.keyboard.type("agent_helper_1");
    await page.getByText("2 matches across 2 files").waitFor();
    const search = await holdRequests(page, /\/search$/, "POST");
    await page.keyboard.type("7");
    await page.keyboard.press("Enter");
    await page.keyboard.type("XY");
    // The new query's search is held until all was typed (a page that opened a hit of the
    // earlier query at once never sends it).
    await Promise.race([search.asked, tab(page, "src/body.rs").waitFor()]);
    search.release();
    await tab(page, "src/opaques.rs").waitFor();
    assert.equal(await tab(page, "src/body.rs").count(), 0, "no hit of the earlier query opened");
    await waitForEditorText(
      page,
      (text) => text.split("\n")[0] === "XYfn opaques() { agent_helper_17(); }",
      "XY typed into opaques.rs",
    );
    await waitFor(() => inEditor(page), { what: "the editor of opaques.rs to take the keyboard" });
    await screenshot(page, "typed-keys-search-enter");
  });

  it("says what was typed for a file too large to open and gives the keyboard back where it was", async () => {
    const page = await openWorkspace();
    expectPageProblems(page, /\/file\?path=huge\.txt → 4\d\d/);
    await treeRow(page, "top.txt").dblclick();
    await waitForEditorText(page, (text) => text.startsWith("top file"), "top.txt");
    await waitFor(() => inEditor(page), { what: "the editor of top.txt to take the keyboard" });
    const read = await holdRequests(page, /\/file\?path=huge\.txt$/);
    await page.keyboard.press("Control+p");
    await page.keyboard.type("huge.txt");
    await waitFor(async () => (await paletteRows(page).first().getAttribute("data-path")) === "huge.txt", {
      what: "huge.txt ranked first",
    });
    await page.keyboard.press("Enter");
    await read.asked;
    await page.keyboard.type("abc");
    read.release();
    await toastShown(page, "Not typed into huge.txt");
    await toastShown(page, "“abc”");
    await waitFor(() => inEditor(page), { what: "the keyboard back in the editor of top.txt" });
    await page.keyboard.type("Z");
    await waitForEditorText(page, (text) => text.startsWith("Ztop file"), "Z typed into top.txt");
    assert.ok(!(await editorText(page)).includes("abc"), "nothing of what was typed for huge.txt went elsewhere");
    await screenshot(page, "typed-keys-too-large");
  });
});

// The command palette, the mode shortcuts and the workspace switcher against a real daemon:
// quick open by typing, workspace search, Ctrl+1/2/3, and switching and removing workspaces.
import assert from "node:assert/strict";
import { basename } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  holdRequests,
  makeFixtureRepo,
  openApp,
  screenshot,
  startWithWorkspace,
  waitFor,
} from "./harness.mjs";
import { editorText, tab, waitForEditorText } from "./editorSupport.mjs";

const treeRow = (page, path) => page.locator(`[data-testid="tree-row"][data-path="${path}"]`);
const paletteRows = (page) => page.getByRole("dialog", { name: "Command Palette" }).getByRole("option");
const modeButton = (page, name) =>
  page.getByRole("group", { name: "Workspace View Mode" }).getByRole("button", { name, exact: true });

describe("palette, shortcuts and switcher", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;
  let other;

  before(async () => {
    repo = makeFixtureRepo({
      committed: {
        "README.md": "# fixture\n",
        "top.txt": "top file\n",
        "src/components/FooBar.tsx": "export const FooBar = () => null;\n",
        "src/foo/bar.ts": "export const bar = 'needle';\n",
        "docs/guide.md": "Intro\n\nThe needle is here.\nAnd one more needle.\n",
        "data/hay.txt": "haystack\n".repeat(300),
      },
      worktree: { "src/foo/bar.ts": "export const bar = 'needle, changed';\n" },
    });
    other = makeFixtureRepo({ committed: { "other-only.txt": "second repository\n" } });
    ({ daemon, browser } = await startWithWorkspace(cleanup, repo));
  });
  after(() => cleanup.run());

  async function openWorkspace() {
    const { context, page } = await openApp(browser, daemon);
    await treeRow(page, "README.md").waitFor();
    return { context, page };
  }

  it("quick open ranks the files as the user types and opens the chosen one", async () => {
    const { context, page } = await openWorkspace();
    await page.keyboard.press("Control+p");
    const field = page.getByLabel("Palette query");
    await field.waitFor();
    await page.keyboard.type("fobar");
    await waitFor(
      async () => (await paletteRows(page).first().getAttribute("data-path")) === "src/components/FooBar.tsx",
      {
        what: "FooBar.tsx ranked first",
      },
    );
    assert.deepEqual(await paletteRows(page).evaluateAll((rows) => rows.map((r) => r.dataset.path)), [
      "src/components/FooBar.tsx",
      "src/foo/bar.ts",
    ]);
    await screenshot(page, "palette-quick-open");
    await page.keyboard.press("Enter");
    await tab(page, "src/components/FooBar.tsx").waitFor();
    assert.equal(await field.count(), 0, "the palette closed");

    // ">" turns the field into the command list; a command runs after the palette closes.
    await page.keyboard.press("Control+p");
    await page.keyboard.type(">commit graph");
    await waitFor(async () => (await paletteRows(page).count()) === 1, { what: "one command row" });
    await screenshot(page, "palette-commands");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await modeButton(page, "Git Graph").getAttribute("aria-pressed")) === "true", {
      what: "git mode",
    });
    await context.close();
  });

  it("workspace search lists the matches and opens one at its line", async () => {
    const { context, page } = await openWorkspace();
    await page.keyboard.press("Control+Shift+F");
    await page.getByText("Type to search code across the workspace").waitFor();
    await page.keyboard.type("needle");
    await page.getByText("3 matches across 2 files").waitFor();
    const rows = await paletteRows(page).evaluateAll((els) =>
      els.map((r) => `${r.dataset.path}${r.querySelector(".palette-hit-line").textContent}`),
    );
    assert.deepEqual([...rows].sort(), ["docs/guide.md:3", "docs/guide.md:4", "src/foo/bar.ts:1"]);
    assert.equal(await page.locator("mark.palette-line-hit").first().textContent(), "needle");
    await screenshot(page, "palette-search");

    // More matches than the daemon sends: the count is said to be the first ones only.
    await page.getByLabel("Palette query").fill("haystack");
    await page.getByText("Showing the first 200 matches, in 1 file: there are more").waitFor();
    await page.getByLabel("Palette query").fill("needle");
    await page.getByText("3 matches across 2 files").waitFor();

    await paletteRows(page).filter({ hasText: "And one more" }).click();
    await tab(page, "docs/guide.md").waitFor();
    await waitFor(async () => (await modeButton(page, "Code").getAttribute("aria-pressed")) === "true", {
      what: "code mode",
    });
    await context.close();
  });

  it("a file opened from quick open, the tree or a search result takes the keyboard", async () => {
    const ways = [
      [
        "quick open",
        "src/components/FooBar.tsx",
        async (page) => {
          await page.keyboard.press("Control+p");
          await page.keyboard.type("FooBar");
          await waitFor(
            async () => (await paletteRows(page).first().getAttribute("data-path")) === "src/components/FooBar.tsx",
            { what: "FooBar.tsx ranked first" },
          );
          await page.keyboard.press("Enter");
        },
        "Qexport const FooBar = () => null;",
      ],
      ["the tree", "top.txt", (page) => treeRow(page, "top.txt").dblclick(), "Qtop file"],
      [
        "a search result",
        "src/foo/bar.ts",
        async (page) => {
          await page.keyboard.press("Control+Shift+F");
          await page.keyboard.type("needle, changed");
          await page.getByText("1 match across 1 file").waitFor();
          await page.keyboard.press("Enter");
        },
        "Qexport const bar = 'needle, changed';",
      ],
    ];
    for (const [way, path, open, line] of ways) {
      const { context, page } = await openWorkspace();
      // From another mode, so that the editor is made as the file opens.
      await page.keyboard.press("Control+2");
      await page.getByTestId("review-view").waitFor();
      await open(page);
      await page.locator(".editor-tab.active", { hasText: path.split("/").pop() }).waitFor();
      await waitFor(() => page.evaluate(() => document.activeElement?.closest(".editor-pane") != null), {
        timeoutMs: 5000,
        what: `the editor of ${path}, opened from ${way}, to take the keyboard`,
      });
      await page.keyboard.type("Q");
      await tab(page, path).locator(".tab-dot.dirty").waitFor({ timeout: 5000 });
      assert.ok((await editorText(page)).split("\n").includes(line), `typed into ${path} opened from ${way}`);
      await context.close();
    }
  });

  // The file's read is held until all is typed: every key comes before the editor can take the
  // keyboard, however fast or slow this machine is.
  it("keys typed at once as a file opens go into it at its cursor, in order: quick open, a search result, the tree", async () => {
    const ways = [
      [
        "quick open",
        "src/components/FooBar.tsx",
        async (page) => {
          await page.keyboard.press("Control+p");
          await page.keyboard.type("FooBar");
          await waitFor(
            async () => (await paletteRows(page).first().getAttribute("data-path")) === "src/components/FooBar.tsx",
            { what: "FooBar.tsx ranked first" },
          );
        },
        (page) => page.keyboard.press("Enter"),
        "ABCDEF",
        "ABCDEFexport const FooBar = () => null;",
      ],
      [
        "a search result",
        "src/foo/bar.ts",
        async (page) => {
          await page.keyboard.press("Control+Shift+F");
          await page.keyboard.type("needle, changed");
          await page.getByText("1 match across 1 file").waitFor();
        },
        (page) => paletteRows(page).first().click(),
        "SRX",
        "SRXexport const bar = 'needle, changed';",
      ],
      ["the tree", "top.txt", async () => {}, (page) => treeRow(page, "top.txt").dblclick(), "TRX", "TRXtop file"],
    ];
    for (const [way, path, ready, open, typed, line] of ways) {
      const { context, page } = await openWorkspace();
      // From another mode, so that the editor is made as the file opens.
      await page.keyboard.press("Control+2");
      await page.getByTestId("review-view").waitFor();
      await ready(page);
      const read = await holdRequests(page, /\/file\?path=/);
      await open(page);
      await page.keyboard.type(typed);
      read.release();
      await tab(page, path).locator(".tab-dot.dirty").waitFor({ timeout: 10000 });
      await waitForEditorText(page, (text) => text.split("\n")[0] === line, `${typed} at the start of ${path}`);
      await waitFor(() => page.evaluate(() => document.activeElement?.closest(".editor-pane") != null), {
        what: `the editor of ${path}, opened from ${way}, to take the keyboard`,
      });
      await page.keyboard.type("!");
      await waitForEditorText(
        page,
        (text) => text.split("\n")[0] === `${typed}!${line.slice(typed.length)}`,
        "the next key after them",
      );
      await context.close();
    }
  });

  it("keys typed as a file opens go into it until the user clicks another field, and the rest go there", async () => {
    const { context, page } = await openWorkspace();
    const read = await holdRequests(page, /\/file\?path=top\.txt$/);
    await treeRow(page, "top.txt").dblclick();
    await page.keyboard.type("AB");
    await page.getByRole("button", { name: "New File" }).click();
    const field = page.getByPlaceholder("file-name");
    await waitFor(() => field.evaluate((el) => el === document.activeElement), {
      what: "the new file's field focused",
    });
    await page.keyboard.type("kept");
    read.release();
    await waitForEditorText(page, (text) => text.startsWith("ABtop file"), "AB typed into top.txt");
    await page.keyboard.type(".txt");
    assert.equal(await field.inputValue(), "kept.txt");
    await context.close();
  });

  it("a file that opens after the user went to another field leaves the keyboard there", async () => {
    const { context, page } = await openWorkspace();
    const read = await holdRequests(page, /\/file\?path=top\.txt$/);
    await treeRow(page, "top.txt").dblclick();
    await read.asked;
    await page.getByRole("button", { name: "New File" }).click();
    const field = page.getByPlaceholder("file-name");
    await waitFor(() => field.evaluate((el) => el === document.activeElement), {
      what: "the new file's field focused",
    });
    read.release();
    await waitForEditorText(page, (text) => text.startsWith("top file"), "top.txt");
    await page.keyboard.type("kept.txt");
    assert.equal(await field.inputValue(), "kept.txt");
    await context.close();
  });

  it("switches the view with Ctrl+1, Ctrl+2 and Ctrl+3", async () => {
    const { context, page } = await openWorkspace();
    const cases = [
      ["Control+2", "Review", page.getByTestId("review-view")],
      ["Control+3", "Git Graph", page.locator(".git-graph")],
      ["Control+1", "Code", page.locator(".editor-area")],
    ];
    for (const [keys, mode, view] of cases) {
      await page.keyboard.press(keys);
      await view.waitFor();
      assert.equal(await modeButton(page, mode).getAttribute("aria-pressed"), "true", `${keys} pressed ${mode}`);
      if (mode === "Review") await screenshot(page, "mode-review-by-shortcut");
    }
    await context.close();
  });

  it("the switcher filters, switches the workspace and removes one only after confirmation", async () => {
    await daemon.registerWorkspace(other);
    const { context, page } = await openApp(browser, daemon);
    // The page starts on one of the two; the test switches to the other.
    const [from, to, toFile] = await waitFor(
      async () => {
        if (await treeRow(page, "README.md").count()) return [repo, other, "other-only.txt"];
        if (await treeRow(page, "other-only.txt").count()) return [other, repo, "README.md"];
        return null;
      },
      { what: "a workspace's tree" },
    );
    const switcher = page.getByTitle("Switch Workspace (Ctrl+Alt+P)");
    await page.keyboard.press("Control+Alt+p");
    const filter = page.getByLabel("Filter workspaces");
    await waitFor(() => filter.evaluate((el) => el === document.activeElement), { what: "the filter field focused" });
    assert.equal(await page.getByTestId("switcher-workspace").count(), 2);
    await screenshot(page, "switcher-open");

    await page.keyboard.type(basename(to).slice(-6).toUpperCase());
    await waitFor(async () => (await page.getByTestId("switcher-workspace").count()) === 1, {
      what: "one row after filtering",
    });
    await page.getByTestId("switcher-workspace").click();
    await treeRow(page, toFile).waitFor();
    assert.match(await switcher.textContent(), new RegExp(basename(to)));
    assert.equal(await filter.count(), 0, "the drop-down closed");

    // The filter text stays; removing asks first, and a refusal keeps the workspace.
    await switcher.click();
    await filter.fill("");
    const questions = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    const firstRow = page.getByTestId("switcher-workspace").filter({ hasText: basename(from) });
    await firstRow.hover();
    await firstRow.getByRole("button", { name: /^Remove / }).click();
    await waitFor(() => questions.length === 1, { what: "the confirmation question" });
    assert.match(questions[0], /review notes/);
    assert.equal((await daemon.api("/api/v1/workspaces")).length, 2);

    accept = true;
    await firstRow.getByRole("button", { name: /^Remove / }).click();
    await waitFor(async () => (await page.getByTestId("switcher-workspace").count()) === 1, {
      what: "the removed row gone",
    });
    assert.deepEqual(
      (await daemon.api("/api/v1/workspaces")).map((w) => w.root_path),
      [to],
    );
    assert.equal(await filter.count(), 1, "the drop-down stays open");

    await page.mouse.click(640, 500);
    await filter.waitFor({ state: "detached" });
    await context.close();
  });
});

// Keys typed while the page is busy with what the user just asked for go where the user
// expects, or the page says they went nowhere: the commit box after Ctrl+Enter, Enter in Find
// in Workspace before the new query's hits came, Quick Open of a file that opens as no editor
// (too large, removed, a preview), and an agent's request to show a file, which leaves the
// keyboard where the person is typing.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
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
import { editorText, pane, revealFile, tab, waitForEditorText } from "./editorSupport.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const treeRow = (page, path) => page.locator(`[data-testid="tree-row"][data-path="${path}"]`);
const paletteRows = (page) => page.getByRole("dialog", { name: "Command Palette" }).getByRole("option");
const inEditor = (page) => page.evaluate(() => document.activeElement?.closest(".editor-pane") != null);

describe("keys typed while the page is busy", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;
  let workspace;

  before(async () => {
    repo = makeFixtureRepo({
      committed: {
        "top.txt": "top file\n",
        "src/body.rs": "fn body() { agent_helper_12(); }\n",
        "src/opaques.rs": "fn opaques() { agent_helper_17(); }\n",
        "notes.md": "# Notes\n",
        "gone.txt": "gone\n",
      },
      worktree: { "m3.txt": "m3\n" },
      staged: ["m3.txt"],
    });
    // Above the daemon's preview limit (12 MiB): the editor cannot open it.
    writeFileSync(join(repo, "huge.txt"), "x".repeat(13 * 1024 * 1024));
    ({ daemon, browser, workspace } = await startWithWorkspace(cleanup, repo));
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

  it("leaves the keyboard where the person types as an agent shows a file, naming what was typed on for the one it replaced", async () => {
    const page = await openWorkspace();
    await page.getByText("connected", { exact: true }).waitFor();
    // At its first line, as an agent points at a place in a file.
    const shown = async (file, firstLine) => {
      await revealFile(daemon, workspace.id, file, 1);
      await waitForEditorText(page, (text) => text.startsWith(firstLine), file);
    };

    // In the commit box: every word stays there.
    await page.getByRole("button", { name: /^Changes/ }).click();
    const box = page.getByTestId("git-changes-panel").locator("textarea");
    await box.click();
    await page.keyboard.type("Fix ");
    await shown("src/body.rs", "fn body()");
    await page.keyboard.type("flag parsing");
    assert.equal(await box.inputValue(), "Fix flag parsing");
    assert.equal(await inEditor(page), false, "the keyboard stayed in the commit box");

    // In the editor of top.txt, whose pane shows another file as the person types on: what they
    // type after it is named, never typed into that file. The typing runs on, at 90 ms a key,
    // from before the other file's text came to after it.
    await page.getByRole("button", { name: "Files", exact: true }).click();
    await treeRow(page, "top.txt").dblclick();
    await waitForEditorText(page, (text) => text.startsWith("top file"), "top.txt");
    await pane(page).locator(".view-line", { hasText: "top file" }).click();
    await page.keyboard.press("End");
    const read = await holdRequests(page, /\/file\?path=src%2Fopaques\.rs$/);
    await revealFile(daemon, workspace.id, "src/opaques.rs", 1);
    await read.asked;
    const typed = " one two three four";
    await page.keyboard.type(" one");
    read.release();
    await page.keyboard.type(typed.slice(" one".length), { delay: 90 });
    await waitForEditorText(page, (text) => text.includes("fn opaques()"), "src/opaques.rs");
    await tab(page, "top.txt").click();
    await waitForEditorText(page, (text) => text.startsWith("top file one"), "top.txt with what was typed before");
    const kept = (await editorText(page)).split("\n")[0].slice("top file".length);
    assert.ok(typed.startsWith(kept), `top.txt has the first part of the typing: ${JSON.stringify(kept)}`);
    if (kept !== typed)
      await toastShown(
        page,
        `Not typed into top.txt (src/opaques.rs was shown in its place at an agent's request): “${typed.slice(kept.length)}”`,
      );
    await tab(page, "src/opaques.rs").click();
    await waitForEditorText(page, (text) => text.includes("fn opaques()"), "src/opaques.rs again");
    assert.equal(
      (await editorText(page)).split("\n")[0],
      "fn opaques() { agent_helper_17(); }",
      "nothing typed into it",
    );
    await screenshot(page, "typed-keys-agent-shows-file");
  });

  // Where the keyboard was before Quick Open: the editor of top.txt, or the commit box.
  const places = {
    editor: {
      async go(page) {
        await treeRow(page, "top.txt").dblclick();
        await waitForEditorText(page, (text) => text.startsWith("top file"), "top.txt");
        // Clicked into as well: the first editor of a page may load after the key hold's limit,
        // and then rightly takes no keyboard by itself.
        await pane(page).locator(".view-lines").click();
        await waitFor(() => inEditor(page), { what: "the editor of top.txt to take the keyboard" });
      },
      async unchanged(page) {
        // Shown again where another file (a preview) took the pane.
        await tab(page, "top.txt").click();
        await waitForEditorText(page, (text) => text.includes("top file"), "top.txt");
        assert.equal((await editorText(page)).split("\n")[0], "top file", "nothing typed into top.txt");
      },
    },
    "commit box": {
      async go(page) {
        await page.getByRole("button", { name: /^Changes/ }).click();
        const box = page.getByTestId("git-changes-panel").locator("textarea");
        await box.click();
        await page.keyboard.type("Fix flag parsing");
      },
      async unchanged(page) {
        const box = page.getByTestId("git-changes-panel").locator("textarea");
        assert.equal(await box.inputValue(), "Fix flag parsing", "nothing typed into the commit message");
      },
    },
  };

  // A file chosen in Quick Open that does not open as an editor, and the keys typed at once
  // after Enter, some before that is known (its read held) and the rest after, at 90 ms a key.
  const opens = [
    { file: "huge.txt", why: "the file could not be opened", problem: /\/file\?path=huge\.txt → 4\d\d/ },
    { file: "notes.md", why: "it shows as a preview" },
    // Removed after Quick Open listed it (the list's refresh held): the read answers 404.
    { file: "gone.txt", why: "the file could not be opened", problem: /\/file\?path=gone\.txt → 404/, remove: true },
  ];
  for (const [where, place] of Object.entries(places)) {
    for (const { file, why, problem, remove } of opens) {
      it(`drops and names every key typed at once for ${file}, which opens as no editor, never typing it into the ${where}`, async (t) => {
        const page = await openWorkspace();
        if (problem) expectPageProblems(page, problem);
        await place.go(page);
        await page.keyboard.press("Control+p");
        await page.keyboard.type(file);
        await waitFor(async () => (await paletteRows(page).first().getAttribute("data-path")) === file, {
          what: `${file} ranked first`,
        });
        if (remove) {
          const listing = await holdRequests(page, /\/files$/);
          rmSync(join(repo, file));
          t.after(() => writeFileSync(join(repo, file), "gone\n"));
          await listing.asked;
          cleanup.add(() => listing.release());
        }
        const read = await holdRequests(page, new RegExp(`/file\\?path=${file.replace(".", "\\.")}$`));
        await page.keyboard.press("Enter");
        await read.asked;
        await page.keyboard.type("h");
        read.release();
        await page.keyboard.type("ello world", { delay: 90 });
        await toastShown(page, `Not typed into ${file} (${why}): “hello world”`);
        await place.unchanged(page);
        await screenshot(page, `typed-keys-${file}-${where.replace(" ", "-")}`);
      });
    }
  }
});

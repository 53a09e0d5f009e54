// The code editor against a real daemon: open and save, changes made outside the editor,
// inline review notes from the glyph margin, colour schemes and the previews.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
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
  waitFor,
} from "./harness.mjs";
import { editorText, pane, revealFile, tab, waitForEditorText } from "./editorSupport.mjs";
import { answerDialogs, reloadAsks } from "./pageQuestions.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const lines = (n, word) => Array.from({ length: n }, (_, i) => `${word} line ${i + 1}`).join("\n") + "\n";

describe("code editor", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;
  let workspaceId;

  before(async () => {
    repo = makeFixtureRepo({
      committed: {
        "src/app.ts": lines(12, "const"),
        "src/save.ts": "export const saved = 1;\n",
        "src/outside.ts": "first\n",
        "src/conflict.ts": "base\n",
        "src/unsaved.ts": "kept\n",
        "notes.ts": lines(8, "note"),
        "README.md": "# old\n",
        "icon.svg": "<svg/>\n",
      },
      worktree: {
        "src/app.ts": lines(12, "const").replace("const line 5", "changed line 5") + "added line 13\n",
        "notes.ts": lines(8, "note").replace("note line 3", "edited line 3"),
        "README.md": [
          "# Project Title",
          "Run `make` **now**.",
          "[site](https://example.com/) and [bad](javascript:alert(1)) and [rel](docs/a.md)",
          "<img src=x onerror=alert(1)>",
          "- one",
          "- two",
        ].join("\n"),
        "icon.svg":
          '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64"><rect width="64" height="64" fill="#d85a30"/></svg>\n',
      },
    });
    daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    workspaceId = (await daemon.registerWorkspace(repo)).id;
    browser = await launchChromium();
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  async function openFile(page, path, line) {
    // The page must be subscribed to the daemon's events before an agent asks for a file.
    await page.getByText("connected", { exact: true }).waitFor();
    await revealFile(daemon, workspaceId, path, line);
    await tab(page, path).waitFor();
  }

  it("opens a changed file with gutter markers and saves it with Ctrl+S", async () => {
    const { context, page } = await openApp(browser, daemon);
    await openFile(page, "src/app.ts");
    await waitForEditorText(page, (text) => text.includes("changed line 5"), "the file's text");
    await pane(page).locator(".lurvik-gutter-diff-mod").first().waitFor();
    await pane(page).locator(".lurvik-gutter-diff-add").first().waitFor();
    await screenshot(page, "editor-gutter-markers");

    await openFile(page, "src/save.ts");
    await waitForEditorText(page, (text) => text.includes("saved = 1"), "save.ts");
    await pane(page).locator(".view-line").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" // typed");
    await tab(page, "src/save.ts").locator(".tab-dot.dirty").waitFor();
    await page.keyboard.press("Control+s");
    await waitFor(() => readFileSync(join(repo, "src/save.ts"), "utf8") === "export const saved = 1; // typed\n", {
      what: "the saved file on disk",
    });
    await tab(page, "src/save.ts").locator(".tab-dot.dirty").waitFor({ state: "detached" });
    await context.close();
  });

  it("asks before leaving while an edit is unsaved, also once its tab is closed, and not when all is saved", async () => {
    const { context, page } = await openApp(browser, daemon);
    const asked = [];
    page.on("dialog", (dialog) => {
      asked.push(dialog.type());
      void dialog.dismiss();
    });
    const reload = () => page.evaluate(() => setTimeout(() => location.reload(), 0));
    const markPage = () => page.evaluate(() => (window.__beforeReload = true));
    const reloaded = () => page.evaluate(() => window.__beforeReload !== true);

    // Nothing unsaved: the reload goes ahead without a question.
    await openFile(page, "src/unsaved.ts");
    await waitForEditorText(page, (text) => text.startsWith("kept"), "unsaved.ts");
    await markPage();
    await reload();
    await waitFor(reloaded, { what: "the page reloaded" });
    assert.deepEqual(asked, []);

    await openFile(page, "src/unsaved.ts");
    await waitForEditorText(page, (text) => text.startsWith("kept"), "unsaved.ts after the reload");
    await pane(page).locator(".view-line").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(" typed");
    await tab(page, "src/unsaved.ts").locator(".tab-dot.dirty").waitFor();
    await markPage();
    for (const [step, closeTab] of [
      ["in its tab", false],
      ["with its tab closed", true],
    ]) {
      if (closeTab) {
        await tab(page, "src/unsaved.ts").hover();
        await tab(page, "src/unsaved.ts").locator(".tab-close").click();
        await tab(page, "src/unsaved.ts").waitFor({ state: "detached" });
      }
      const before = asked.length;
      await reload();
      await waitFor(async () => asked.length > before, { what: `the leave question for the edit ${step}` });
      assert.equal(asked.at(-1), "beforeunload");
      assert.equal(await reloaded(), false, `the page stays after Cancel (${step})`);
    }
    await openFile(page, "src/unsaved.ts");
    await waitForEditorText(page, (text) => text.startsWith("kept typed"), "the edit kept");
    await context.close();
  });

  it("reloads a clean buffer after an outside change and offers reload or overwrite for a dirty one", async () => {
    const { context, page } = await openApp(browser, daemon);
    await openFile(page, "src/outside.ts");
    await waitForEditorText(page, (text) => text.startsWith("first"), "outside.ts");
    writeFileSync(join(repo, "src/outside.ts"), "second from outside\n");
    await waitForEditorText(page, (text) => text.startsWith("second from outside"), "the reloaded text");

    await openFile(page, "src/conflict.ts");
    await waitForEditorText(page, (text) => text.startsWith("base"), "conflict.ts");
    const typeEdit = async (suffix) => {
      await pane(page).locator(".view-line").first().click();
      await page.keyboard.press("End");
      await page.keyboard.type(suffix);
      await tab(page, "src/conflict.ts").locator(".tab-dot.dirty").waitFor();
    };
    const bar = page.getByText("This file changed on disk while you have unsaved edits.");

    await typeEdit(" mine");
    writeFileSync(join(repo, "src/conflict.ts"), "theirs\n");
    await bar.waitFor();
    assert.match(await editorText(page), /^base mine/, "the unsaved text stays");
    await screenshot(page, "editor-conflict-bar");
    await page.getByRole("button", { name: "Reload from Disk" }).click();
    await waitForEditorText(page, (text) => text.startsWith("theirs"), "the disk's text");
    await bar.waitFor({ state: "detached" });

    await typeEdit(" again");
    writeFileSync(join(repo, "src/conflict.ts"), "theirs twice\n");
    await bar.waitFor();
    await page.getByRole("button", { name: "Overwrite Disk" }).click();
    await waitFor(() => readFileSync(join(repo, "src/conflict.ts"), "utf8") === "theirs again\n", {
      what: "the overwritten file",
    });
    await bar.waitFor({ state: "detached" });
    await context.close();
  });

  it("adds an inline review note from the glyph margin and shows its body as text", async () => {
    const { context, page } = await openApp(browser, daemon, { beforeLoad: recordToasts });
    await openFile(page, "notes.ts");
    await waitForEditorText(page, (text) => text.includes("edited line 3"), "notes.ts");
    const plus = pane(page).locator(".lurvik-glyph-hover-add").first();
    await plus.waitFor();
    await plus.click();
    const dialog = page.getByRole("dialog", { name: "Inline Review Note" });
    await dialog.waitFor();
    await dialog.getByText("Line 3").waitFor();
    await dialog.getByText("Changed").waitFor();
    const body = "Check <b>this</b> [x](javascript:alert(1)) **now**";
    await dialog.getByRole("textbox").fill(body);
    // A refusal is reported with the daemon's own words, and the note stays open for another try.
    const refuseWith = (error) => (route) =>
      route.fulfill({
        status: 400,
        contentType: "application/json",
        body: JSON.stringify({ error, code: "bad_request" }),
      });
    const refuse = refuseWith("notes are read-only here");
    expectPageProblems(page, /review\/notes.* → 400/);
    let refusals = 0;
    const refuseOneAdd = (route) =>
      route.request().method() === "POST" && refusals++ === 0 ? refuse(route) : route.fallback();
    await page.route("**/review/notes", refuseOneAdd);
    // The retry is pressed the moment the refusal shows, before the page has drawn anything else:
    // a retry must never be taken for the refused save still under way.
    await page.evaluate(() => {
      const observer = new MutationObserver(() => {
        const toast = [...document.querySelectorAll('[data-testid="toast"]')].find((t) =>
          t.textContent.includes("notes are read-only here"),
        );
        if (!toast) return;
        observer.disconnect();
        const text = document.querySelector('[role="dialog"][aria-label="Inline Review Note"] textarea');
        text.dispatchEvent(
          new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true }),
        );
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    await page.keyboard.press("Control+Enter");
    await toastShown(page, "notes are read-only here");
    await dialog.waitFor({ state: "detached" });
    await page.unroute("**/review/notes", refuseOneAdd);
    assert.equal(refusals, 2, "the refused add and its retry");

    const notes = await daemon.api(`/api/v1/workspaces/${workspaceId}/review/notes`);
    assert.equal(notes.length, 1);
    assert.equal(notes[0].body, body);
    assert.equal(notes[0].line_number, 3);
    assert.equal(notes[0].code_snippet, "edited line 3");
    assert.match(notes[0].hunk_hash, /^[0-9a-f]{64}$/);

    const glyph = pane(page).locator(".lurvik-glyph-note-open");
    await glyph.waitFor();
    await glyph.hover();
    const hover = page.locator(".monaco-hover").filter({ hasText: "Open:" });
    await hover.waitFor();
    assert.ok((await hover.textContent()).includes(body), "the body is shown as written");
    assert.equal(await hover.locator("b, a").count(), 0, "nothing of the body became markup");
    await screenshot(page, "editor-note-hover");

    // Resolving from the editor replaces the note in place with the daemon's answer.
    await pane(page).locator(".lurvik-glyph-note-open").click();
    await dialog.waitFor();
    const refuseUpdate = refuseWith("the note is locked");
    await page.route("**/review/notes/*", refuseUpdate);
    await dialog.getByRole("button", { name: "Resolve" }).click();
    await toastShown(page, "the note is locked");
    await page.unroute("**/review/notes/*", refuseUpdate);
    await dialog.getByRole("button", { name: "Resolve" }).click();
    await dialog.getByRole("button", { name: "Reopen" }).waitFor();
    assert.equal((await daemon.api(`/api/v1/workspaces/${workspaceId}/review/notes`))[0].status, "Resolved");
    await context.close();
  });

  it("keeps an inline note being written across a change of file and of mode, and asks before a reload drops it", async () => {
    const { context, page } = await openApp(browser, daemon);
    const { asked, answerNext } = answerDialogs(page);
    const dialog = page.getByRole("dialog", { name: "Inline Review Note" });
    const noteText = () => dialog.getByRole("textbox").inputValue();
    await openFile(page, "src/app.ts");
    await waitForEditorText(page, (text) => text.includes("changed line 5"), "src/app.ts");
    await pane(page).locator(".lurvik-glyph-hover-add").first().click();
    await dialog.waitFor();
    await dialog.getByRole("textbox").fill("half a thought");

    await openFile(page, "src/save.ts");
    await dialog.waitFor({ state: "detached" });
    await tab(page, "src/app.ts").click();
    await dialog.waitFor({ timeout: 5000 });
    assert.equal(await noteText(), "half a thought", "kept across a change of file");
    await page.keyboard.press("Control+2");
    await page.getByTestId("review-view").waitFor();
    await page.keyboard.press("Control+1");
    await dialog.waitFor({ timeout: 5000 });
    assert.equal(await noteText(), "half a thought", "kept across a change of mode");
    assert.equal(await reloadAsks(page, asked), "asked", "the leave question for the note");

    // A note begun on another line replaces it only if the user agrees.
    const line = (await dialog.locator(".note-widget-header").textContent()).match(/Line (\d+)/)[1];
    answerNext(false);
    await pane(page).locator(".lurvik-glyph-hover-add").last().click();
    await waitFor(() => asked.length === 2, { what: "the question for the note" });
    assert.deepEqual(asked[1], ["confirm", 'Discard the review note you are writing on "src/app.ts"?']);
    assert.equal(await dialog.getByText(`Line ${line}`).count(), 1);
    assert.equal(await noteText(), "half a thought");

    await dialog.getByRole("button", { name: "Close review note" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await reloadAsks(page, asked), "reloaded", "nothing left to ask about");
    await context.close();
  });

  it("switching schemes from another window re-themes the page and leaves no inline tokens behind", async () => {
    const { context, page } = await openApp(browser, daemon);
    await openFile(page, "src/app.ts");
    await pane(page).locator(".monaco-editor").waitFor();
    const other = await context.newPage();
    await other.goto(`${daemon.baseUrl}/?token=${daemon.token}`);

    const rootState = () =>
      page.evaluate(() => ({
        inline: document.documentElement.style.length,
        canvas: document.documentElement.style.getPropertyValue("--canvas-bg"),
        scheme: document.documentElement.dataset.scheme,
        editor: getComputedStyle(document.querySelector(".monaco-editor-background")).backgroundColor,
      }));

    // The mode first, so the colours below are the dark variants whatever the system uses.
    await other.evaluate(() => localStorage.setItem("lurvik.appearance.mode", "dark"));
    await waitFor(() => page.evaluate(() => document.documentElement.dataset.theme === "dark"), { what: "dark mode" });
    await other.evaluate(() => localStorage.setItem("lurvik.appearance.scheme", "catppuccin"));
    await waitFor(async () => (await rootState()).editor === "rgb(30, 30, 46)", { what: "the catppuccin editor" });
    assert.deepEqual(await rootState(), {
      inline: 13,
      canvas: "#1e1e2e",
      scheme: "catppuccin",
      editor: "rgb(30, 30, 46)",
    });
    await screenshot(page, "editor-scheme-catppuccin");

    await other.evaluate(() => localStorage.setItem("lurvik.appearance.scheme", "tahoe"));
    await waitFor(async () => (await rootState()).scheme === "tahoe", { what: "the default scheme" });
    assert.deepEqual(await rootState(), { inline: 0, canvas: "", scheme: "tahoe", editor: "rgb(30, 30, 32)" });
    await context.close();
  });

  it("previews Markdown with safe links only and SVG as an image", async () => {
    const { context, page } = await openApp(browser, daemon);
    await openFile(page, "README.md");
    const preview = page.getByTestId("markdown-preview");
    await preview.getByRole("heading", { name: "Project Title", level: 1 }).waitFor();
    assert.equal(await preview.locator("a").count(), 1, "only the web link is a link");
    assert.equal(await preview.locator("a").getAttribute("href"), "https://example.com/");
    assert.equal(await preview.locator("img").count(), 0, "HTML stays text");
    await preview.getByText("<img src=x onerror=alert(1)>").waitFor();
    assert.equal(await preview.locator("li").count(), 2);
    await screenshot(page, "editor-markdown-preview");

    await pane(page).getByRole("button", { name: "Raw" }).click();
    await waitForEditorText(page, (text) => text.startsWith("# Project Title"), "the raw Markdown");

    await openFile(page, "icon.svg");
    const image = pane(page).locator(".svg-preview img");
    await image.waitFor();
    assert.equal(await image.getAttribute("alt"), "icon.svg");
    assert.ok((await image.getAttribute("src")).startsWith("data:image/svg+xml;utf8,%3Csvg"));
    await waitFor(() => image.evaluate((img) => img.complete && img.naturalWidth === 64), {
      what: "the decoded image",
    });
    await screenshot(page, "editor-svg-preview");
    await context.close();
  });
});

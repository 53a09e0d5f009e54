// The page's own writes against a real daemon: to every other holder of unsaved text a write
// the page made elsewhere is a change on disk as any other, and a write or note still under
// way when the daemon stalls is never sent again nor its landing taken for another's change.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  git,
  holdRequests,
  launchChromium,
  makeFixtureRepo,
  openApp,
  screenshot,
  startDaemon,
  waitFor,
} from "./harness.mjs";
import { editorText, pane, revealFile, tab, waitForEditorText } from "./editorSupport.mjs";
import { addFakeDesktop, desktopCalls } from "./fakeDesktop.mjs";
import { answerDialogs } from "./pageQuestions.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const numbered = (n, tag) => Array.from({ length: n }, (_, i) => `line ${i + 1}${tag}`).join("\n") + "\n";
const replaceLine = (text, lineNo, replacement) => {
  const lines = text.split("\n");
  lines[lineNo - 1] = replacement;
  return lines.join("\n");
};
const utilBefore = numbered(10, " util");
const utilAfter = replaceLine(utilBefore, 3, "line 3 util changed");
const appBefore = numbered(60, " app");
const appAfter = replaceLine(replaceLine(appBefore, 5, "line 5 app changed"), 50, "line 50 app changed");

const fixture = () =>
  makeFixtureRepo({
    committed: {
      "src/util.ts": utilBefore,
      "src/app.ts": appBefore,
      "src/save.ts": "export const saved = 1;\n",
      "src/mixed.rs": "one\r\ntwo\nthree\r\n",
    },
    worktree: { "src/util.ts": utilAfter, "src/app.ts": appAfter, "src/mixed.rs": "one\r\ntwo changed\nthree\r\n" },
  });

const conflictBar = (page) =>
  page.getByRole("alert").filter({ hasText: "This file changed on disk while you have unsaved edits." });
const fileRow = (page, path) => page.locator(`.review-file-row[data-path="${path}"]`);
const rightLine = (page, text) => page.locator(".monaco-diff-editor .editor.modified .view-line", { hasText: text });
const chip = (page, n) => page.locator(`[data-hunk-chip="${n}"]`);
const modeButton = (page, name) =>
  page.getByRole("group", { name: "Workspace View Mode" }).getByRole("button", { name, exact: true });

describe("the page's own writes", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;

  before(async () => {
    [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  /** A fresh fixture as the newest workspace, opened on the page (in the fake desktop when asked). */
  async function open({ desktop = false } = {}) {
    const repo = fixture();
    const ws = await daemon.registerWorkspace(repo);
    let context;
    let page;
    if (desktop) {
      context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await addFakeDesktop(context, daemon);
      page = await context.newPage();
      await recordToasts(page);
      await page.goto(`${daemon.baseUrl}/`);
    } else {
      ({ context, page } = await openApp(browser, daemon, { beforeLoad: recordToasts }));
    }
    cleanup.add(() => context.close());
    await page.locator(".editor-area").waitFor();
    return { repo, ws, page };
  }

  /** Types `text` at the end of the code editor's first line of `path`, left unsaved. */
  async function typeInCode(page, ws, path, text) {
    // Asked again until the page, subscribed to the daemon's events by then, shows it.
    await waitFor(
      async () => {
        await revealFile(daemon, ws.id, path);
        return (await tab(page, path).count()) > 0;
      },
      { what: `a tab of ${path}`, intervalMs: 300 },
    );
    await waitForEditorText(page, (shown) => shown.startsWith("line 1") || shown.startsWith("export"), path);
    await pane(page).locator(".view-line").first().click();
    await page.keyboard.press("End");
    await page.keyboard.type(text);
    await tab(page, path).locator(".tab-dot.dirty").waitFor();
  }

  async function showReviewOf(page, path) {
    await modeButton(page, "Review").click();
    await fileRow(page, path).click();
    await page.locator(".review-detail-path", { hasText: path }).waitFor();
    await page.locator(".monaco-diff-editor .editor.modified .char-insert").first().waitFor();
  }

  /** Back in Code: the tab keeps its unsaved text and shows the conflict, as for an outside write. */
  async function codeKeeps(page, path, firstLine) {
    await modeButton(page, "Code").click();
    await conflictBar(page).waitFor();
    await waitForEditorText(page, (text) => text.startsWith(firstLine), `the unsaved text of ${path}`);
    await tab(page, path).locator(".tab-dot.dirty").waitFor();
  }

  it("a save from Review leaves the Code tab's unsaved text of the file and shows it the conflict", async () => {
    const { page, ws, repo } = await open();
    await typeInCode(page, ws, "src/util.ts", " // typed in Code");

    await showReviewOf(page, "src/util.ts");
    await rightLine(page, "line 3 util changed").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" in review");
    await page.getByText("Unsaved inline edit").waitFor();
    await page.keyboard.press("Control+s");
    await toastShown(page, "Saved src/util.ts");
    const saved = replaceLine(utilAfter, 3, "line 3 util changed in review");
    await waitFor(() => readFileSync(join(repo, "src/util.ts"), "utf8") === saved, { what: "the review's save" });

    await codeKeeps(page, "src/util.ts", "line 1 util // typed in Code");
    await screenshot(page, "own-write-review-save-code-conflict");
    // The disk's text is one choice away, and one undo away from the typing again.
    await conflictBar(page).getByRole("button", { name: "Reload from Disk" }).click();
    await waitForEditorText(page, (text) => text.includes("line 3 util changed in review"), "the review's text");
    assert.doesNotMatch(await editorText(page), /typed in Code/);
  });

  it("a save from Code leaves the review's unsaved edit of the file and shows it the conflict", async () => {
    const { page, ws, repo } = await open();
    await showReviewOf(page, "src/util.ts");
    await typeInReview(page, "line 3 util changed", " in review");
    await typeInCode(page, ws, "src/util.ts", " // saved from Code");
    await page.keyboard.press("Control+s");
    await waitFor(() => readFileSync(join(repo, "src/util.ts"), "utf8").startsWith("line 1 util // saved from Code"), {
      what: "the save from Code",
    });
    await modeButton(page, "Review").click();
    await conflictBar(page).waitFor();
    await rightLine(page, "line 3 util changed in review").waitFor();
    await page.getByText("Unsaved inline edit").waitFor();
  });

  it("a hunk discarded in Review and its undo leave the Code tab's unsaved text of the file", async () => {
    const { page, ws, repo } = await open();
    const file = join(repo, "src/app.ts");
    await typeInCode(page, ws, "src/app.ts", " // typed in Code");

    await showReviewOf(page, "src/app.ts");
    await chip(page, 1).getByTitle("Discard Hunk (Undoable)").click();
    await toastShown(page, "Discarded hunk in src/app.ts");
    await waitFor(() => !readFileSync(file, "utf8").includes("line 5 app changed"), { what: "the discard" });
    const undo = page.getByTestId("toast").filter({ hasText: "Discarded hunk in src/app.ts" });
    await undo.getByRole("button", { name: "Undo" }).click();
    await waitFor(() => readFileSync(file, "utf8") === appAfter, { what: "the undo on disk" });
    await undo.waitFor({ state: "detached" });

    await codeKeeps(page, "src/app.ts", "line 1 app // typed in Code");
    await screenshot(page, "own-write-discard-undo-code-conflict");
  });

  /** Types `text` at the end of the review's right line that reads `line`; left unsaved. */
  async function typeInReview(page, line, text) {
    await rightLine(page, line).click();
    await page.keyboard.press("End");
    await page.keyboard.type(text);
    await page.getByText("Unsaved inline edit").waitFor();
  }

  it("Discard in Changes names the review's edit and the tab's of the file, and lets both go to git's text", async () => {
    const { page, ws, repo } = await open();
    const { asked, answerNext } = answerDialogs(page);
    await typeInCode(page, ws, "src/util.ts", " // typed in Code");
    await showReviewOf(page, "src/util.ts");
    await typeInReview(page, "line 3 util changed", " in review");

    await page.getByRole("button", { name: /^Changes/ }).click();
    const row = page.getByTestId("git-changes-panel").locator('.git-panel-row[data-path="src/util.ts"]');
    answerNext(false);
    await row.hover();
    await row.getByTitle("Discard File Changes").click();
    await waitFor(() => asked.length === 1, { what: "the discard question" });
    assert.deepEqual(asked[0], [
      "confirm",
      'Discard changes in "src/util.ts" and your unsaved edit of it in the review and in the code editor?',
    ]);
    assert.equal(readFileSync(join(repo, "src/util.ts"), "utf8"), utilAfter);

    answerNext(true);
    await row.hover();
    await row.getByTitle("Discard File Changes").click();
    await waitFor(() => readFileSync(join(repo, "src/util.ts"), "utf8") === utilBefore, { what: "the discard" });
    // The review's edit went with the changes, and the file, matching HEAD, left the list.
    await fileRow(page, "src/util.ts").waitFor({ state: "detached" });
    await page.getByText("Unsaved inline edit").waitFor({ state: "detached" });
    await waitFor(async () => (await rightLine(page, "in review").count()) === 0, { what: "the review's edit gone" });
    assert.equal(await page.locator(".review-deleted-badge").count(), 0);
    await screenshot(page, "own-write-discard-in-changes-review");
    await modeButton(page, "Code").click();
    await waitForEditorText(page, (text) => text.startsWith("line 1 util\nline 2 util\nline 3 util\n"), "git's text");
    await tab(page, "src/util.ts").locator(".tab-dot.dirty").waitFor({ state: "detached" });
    assert.equal(await conflictBar(page).count(), 0);
    assert.equal(asked.length, 2);
  });

  it("a file whose changes went under a review edit keeps the edit and is not called deleted", async () => {
    const { page, repo } = await open();
    await showReviewOf(page, "src/util.ts");
    await typeInReview(page, "line 3 util changed", " kept");
    git(repo, "checkout", "--", "src/util.ts");
    await conflictBar(page).waitFor();
    await fileRow(page, "src/util.ts").waitFor({ state: "detached" });
    await rightLine(page, "line 3 util changed kept").waitFor();
    assert.equal(await page.locator(".review-deleted-badge").count(), 0);
    await screenshot(page, "own-write-changes-gone-under-review-edit");
  });

  it("a file of mixed line ends shown in the review holds no edit nobody typed", async () => {
    const { page, repo } = await open();
    const { asked } = answerDialogs(page);
    await showReviewOf(page, "src/mixed.rs");
    writeFileSync(join(repo, "src/mixed.rs"), "one\r\ntwo changed\nthree\r\nfour from an agent\n");
    await rightLine(page, "four from an agent").waitFor();
    assert.equal(await conflictBar(page).count(), 0);
    await fileRow(page, "src/app.ts").click();
    await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
    assert.deepEqual(asked, []);
  });

  it("Ctrl+S on a review edit and a click on the next file at once: no question, and the save lands", async () => {
    const { page, repo } = await open();
    const { asked } = answerDialogs(page);
    await showReviewOf(page, "src/util.ts");
    await typeInReview(page, "line 3 util changed", " and saved");
    const held = await holdRequests(page, "**/api/v1/workspaces/*/file", "PUT");
    await page.keyboard.press("Control+s");
    await held.asked;
    await fileRow(page, "src/app.ts").click();
    await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
    held.release();
    await toastShown(page, "Saved src/util.ts");
    const saved = replaceLine(utilAfter, 3, "line 3 util changed and saved");
    await waitFor(() => readFileSync(join(repo, "src/util.ts"), "utf8") === saved, { what: "the save landed" });
    assert.deepEqual(asked, []);
  });

  it("Open in Editor takes the review's unsaved edit along: one unsaved text of the file", async () => {
    const { page, repo } = await open();
    const { asked, answerNext } = answerDialogs(page);
    await showReviewOf(page, "src/util.ts");
    await typeInReview(page, "line 3 util changed", " carried");
    await page.getByRole("button", { name: "Open in Editor" }).click();
    await tab(page, "src/util.ts").locator(".tab-dot.dirty").waitFor();
    await waitForEditorText(page, (text) => text.includes("line 3 util changed carried"), "the edit in the editor");
    await screenshot(page, "own-write-open-in-editor-carries-edit");
    await modeButton(page, "Review").click();
    await rightLine(page, "line 3 util changed").first().waitFor();
    await page.getByText("Unsaved inline edit").waitFor({ state: "detached" });
    assert.equal(await rightLine(page, "carried").count(), 0);

    // A tab holding other unsaved text of the file is replaced only when the user agrees.
    await typeInReview(page, "line 3 util changed", " other");
    answerNext(false);
    await page.getByRole("button", { name: "Open in Editor" }).click();
    await waitFor(() => asked.length === 1, { what: "the question" });
    assert.deepEqual(asked[0], [
      "confirm",
      '"src/util.ts" has other unsaved text in the code editor. Replace it there with your edit from the review?',
    ]);
    await page.getByText("Unsaved inline edit").waitFor();
    answerNext(true);
    await page.getByRole("button", { name: "Open in Editor" }).click();
    await waitForEditorText(page, (text) => text.includes("line 3 util changed other"), "the second edit");
    await page.keyboard.press("Control+s");
    await waitFor(
      () => readFileSync(join(repo, "src/util.ts"), "utf8") === replaceLine(utilAfter, 3, "line 3 util changed other"),
      {
        what: "the carried edit saved from the editor",
      },
    );
    assert.equal(asked.length, 2);
  });

  it("Ctrl+S as the daemon stalls, more typing and Ctrl+S again: both land, no conflict, the typing kept", async () => {
    const { page, ws, repo } = await open();
    const file = join(repo, "src/save.ts");
    await typeInCode(page, ws, "src/save.ts", " // one");
    const isWrite = (request) => request.method() === "PUT" && request.url().endsWith("/file");
    daemon.pause();
    try {
      const sent = page.waitForRequest(isWrite);
      await page.keyboard.press("Control+s");
      await sent;
      await page.keyboard.type(" two");
      await page.keyboard.press("Control+s");
    } finally {
      daemon.resume();
    }
    await waitFor(() => readFileSync(file, "utf8") === "export const saved = 1; // one two\n", {
      what: "the typing written once the daemon answers",
    });
    await tab(page, "src/save.ts").locator(".tab-dot.dirty").waitFor({ state: "detached" });
    // Its own landing, reported by the daemon's watcher too, is no change of another program's.
    await page.keyboard.type(" three");
    await tab(page, "src/save.ts").locator(".tab-dot.dirty").waitFor();
    await page.keyboard.press("Control+s");
    await waitFor(() => readFileSync(file, "utf8") === "export const saved = 1; // one two three\n", {
      what: "the last save",
    });
    await tab(page, "src/save.ts").locator(".tab-dot.dirty").waitFor({ state: "detached" });
    assert.equal(await conflictBar(page).count(), 0);
    assert.match(await editorText(page), /^export const saved = 1; \/\/ one two three/);
  });

  it("Ctrl+S in the review as the daemon stalls, more typing and Ctrl+S again: both land without a question", async () => {
    const { page, repo } = await open();
    const { asked } = answerDialogs(page);
    await showReviewOf(page, "src/util.ts");
    await typeInReview(page, "line 3 util changed", " one");
    const isRead = (request) => request.method() === "GET" && new URL(request.url()).pathname.endsWith("/file");
    daemon.pause();
    try {
      const sent = page.waitForRequest(isRead);
      await page.keyboard.press("Control+s");
      await sent;
      await page.keyboard.type(" two");
      await page.keyboard.press("Control+s");
    } finally {
      daemon.resume();
    }
    const saved = replaceLine(utilAfter, 3, "line 3 util changed one two");
    await waitFor(() => readFileSync(join(repo, "src/util.ts"), "utf8") === saved, { what: "both saves landed" });
    await page.getByText("Unsaved inline edit").waitFor({ state: "detached" });
    assert.equal(await conflictBar(page).count(), 0);
    assert.deepEqual(asked, []);
  });

  it("Save All twice while the daemon stalls writes each file and adds the note being written once", async () => {
    const { page, ws, repo } = await open({ desktop: true });
    answerDialogs(page);
    await typeInCode(page, ws, "src/save.ts", " // saved by Save All");
    await showReviewOf(page, "src/util.ts");
    await chip(page, 1).getByTitle("Add Note on This Hunk").click();
    await page.getByTestId("new-note-panel").locator("textarea").fill("Why change line 3?");

    const isWrite = (request) => request.method() === "PUT" && request.url().endsWith("/file");
    const saveAll = () => page.evaluate(() => window.__fakeDesktop.emit("save-all-requested", null));
    const answers = () => desktopCalls(page, "answer_save_all");
    daemon.pause();
    try {
      const sent = page.waitForRequest(isWrite);
      await saveAll();
      await sent;
      // The window says the daemon did not answer, and the user asks again.
      await waitFor(async () => (await answers()).length === 1, {
        what: "the first Save All's answer",
        timeoutMs: 30000,
      });
      await saveAll();
    } finally {
      daemon.resume();
    }
    await waitFor(async () => (await answers()).length === 2, { what: "the second Save All's answer" });
    assert.deepEqual(await answers(), [
      {
        failure:
          "The daemon did not answer within 15 s, so not every file was saved; their edits are still in the window.",
      },
      { failure: null },
    ]);
    const added = await daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`);
    assert.deepEqual(
      added.map((n) => n.body),
      ["Why change line 3?"],
    );
    assert.equal(readFileSync(join(repo, "src/save.ts"), "utf8"), "export const saved = 1; // saved by Save All\n");
    await page.getByRole("button", { name: "Copy Notes (1)" }).waitFor();
    await modeButton(page, "Code").click();
    await tab(page, "src/save.ts").locator(".tab-dot.dirty").waitFor({ state: "detached" });
    assert.equal(await conflictBar(page).count(), 0);
  });
  it("a note saved by Save All as the daemon stalls, typed in after: the stalled add makes it that note, and no second one", async () => {
    const { page, ws } = await open({ desktop: true });
    answerDialogs(page);
    await showReviewOf(page, "src/util.ts");
    await chip(page, 1).getByTitle("Add Note on This Hunk").click();
    const panel = page.getByTestId("new-note-panel");
    await panel.locator("textarea").fill("NOTE-FOUR-A");
    const notes = () => daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`);
    const isAdd = (request) => request.method() === "POST" && request.url().endsWith("/review/notes");
    const saveAll = () => page.evaluate(() => window.__fakeDesktop.emit("save-all-requested", null));
    const answers = () => desktopCalls(page, "answer_save_all");
    daemon.pause();
    try {
      const sent = page.waitForRequest(isAdd);
      await saveAll();
      await sent;
      await waitFor(async () => (await answers()).length === 1, {
        what: "the window's word that the daemon did not answer",
        timeoutMs: 30000,
      });
      await panel.locator("textarea").press("End");
      await page.keyboard.type("-B");
    } finally {
      daemon.resume();
    }
    // The stalled add lands: the draft is that note now, with what was typed since still to save.
    await waitFor(async () => (await notes()).length === 1, { what: "the stalled note" });
    await page.getByRole("button", { name: "Copy Notes (1)" }).waitFor();
    assert.equal(await panel.locator("textarea").inputValue(), "NOTE-FOUR-A-B");
    const saveButton = await panel.locator(".review-note-panel-buttons .review-primary").textContent();
    await saveAll();
    await waitFor(async () => (await answers()).length === 2, { what: "the second Save All's answer" });
    assert.deepEqual((await answers())[1], { failure: null });
    assert.deepEqual(
      (await notes()).map((n) => n.body),
      ["NOTE-FOUR-A-B"],
    );
    assert.equal(saveButton, "Update Note", "the draft said it rewrites the note");
    await panel.waitFor({ state: "detached" });
  });

  it("an inline note saved as the daemon stalls, typed in and saved again: one note with the last text", async () => {
    const { page, ws } = await open();
    const notes = () => daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`);
    await waitFor(
      async () => {
        await revealFile(daemon, ws.id, "src/util.ts");
        return (await tab(page, "src/util.ts").count()) > 0;
      },
      { what: "a tab of src/util.ts", intervalMs: 300 },
    );
    await waitForEditorText(page, (text) => text.includes("line 3 util changed"), "src/util.ts");
    await pane(page).locator(".lurvik-glyph-hover-add").first().click();
    const dialog = page.getByRole("dialog", { name: "Inline Review Note" });
    await dialog.getByRole("textbox").fill("first");
    const isAdd = (request) => request.method() === "POST" && request.url().endsWith("/review/notes");
    daemon.pause();
    try {
      const sent = page.waitForRequest(isAdd);
      await page.keyboard.press("Control+Enter");
      await sent;
      await page.keyboard.type(" and second");
      await page.keyboard.press("Control+Enter");
    } finally {
      daemon.resume();
    }
    await dialog.waitFor({ state: "detached" });
    await waitFor(async () => (await notes()).map((n) => n.body).join() === "first and second", {
      what: "the one note with the last text",
    });
    assert.equal((await notes()).length, 1);
  });
});

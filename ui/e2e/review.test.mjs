// The review road on a fixture repository: progress counts, marking hunks, staging and
// discarding hunks with undo, editing the diff while an agent changes the file, the cursor an
// agent is told of, review notes and their export, staging and committing files.
import assert from "node:assert/strict";
import { appendFileSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  git,
  holdRequests,
  launchChromium,
  makeFixtureRepo,
  openApp,
  screenshot,
  startDaemon,
  waitFor,
} from "./harness.mjs";
import { callAgentTool } from "./agentTool.mjs";
import { answerDialogs, reloadAsks } from "./pageQuestions.mjs";
import { largeFilePair } from "./review/largeDiff.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const numbered = (n, tag = "") => Array.from({ length: n }, (_, i) => `line ${i + 1}${tag}`).join("\n") + "\n";
const replaceLine = (text, lineNo, replacement) => {
  const lines = text.split("\n");
  lines[lineNo - 1] = replacement;
  return lines.join("\n");
};

const appBefore = numbered(60);
const appAfter = replaceLine(replaceLine(appBefore, 5, "line 5 changed"), 50, "line 50 changed");
const utilBefore = numbered(10, " util");
const utilAfter = replaceLine(utilBefore, 3, "line 3 util changed");
const guideBefore = "# Guide\n\nRead me.\n";
const guideAfter = "# Guide\n\nRead me twice.\n";
// Tabs, trailing blanks, CR LF, non-ASCII and no final line feed: an undo must bring back every byte.
const notesBefore = Array.from({ length: 40 }, (_, i) => `n${i + 1}\tü  `).join("\r\n");
const notesAfter = replaceLine(replaceLine(notesBefore.split("\r\n").join("\n"), 5, "n5 edited\tü  "), 35, "n35 edited")
  .split("\n")
  .join("\r\n");

function reviewFixture() {
  return makeFixtureRepo({
    committed: {
      "src/app.ts": appBefore,
      "src/util.ts": utilBefore,
      "docs/guide.md": guideBefore,
      "notes.txt": notesBefore,
    },
    worktree: {
      "src/app.ts": appAfter,
      "src/util.ts": utilAfter,
      "docs/guide.md": guideAfter,
      "notes.txt": notesAfter,
    },
  });
}

const progress = (page) => page.getByTestId("review-progress");
const fileRow = (page, path) => page.locator(`.review-file-row[data-path="${path}"]`);
const chip = (page, n) => page.locator(`[data-hunk-chip="${n}"]`);
const toast = (page, text) => page.getByTestId("toast").filter({ hasText: text });
const rightLine = (page, text) => page.locator(".monaco-diff-editor .editor.modified .view-line", { hasText: text });
// Waits for the diff to be drawn, not only the new text: the inline layout then puts the old lines
// in among the new ones, and until the lines are drawn again a click where a new line was shown
// lands on the old line that took its place, which does not take the keyboard.
const diffDrawn = (page) => page.locator(".monaco-diff-editor .editor.modified .char-insert").first().waitFor();

/** Asks the daemon, as an agent would, for what the user is looking at. */
async function activeContext(daemon) {
  const reply = await callAgentTool(daemon, "lurvik_get_active_context");
  return JSON.parse(reply.result.content[0].text).active_context;
}

async function waitForText(locator, text, what) {
  await waitFor(async () => (await locator.textContent()) === text, {
    what: `${what} to read ${JSON.stringify(text)}`,
  });
}

describe("review", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;

  before(async () => {
    [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  /** A fresh fixture registered as the newest workspace, opened in review mode. */
  async function openReview(repo = reviewFixture(), { permissions = [], viewport, appearance, beforeLoad } = {}) {
    const ws = await daemon.registerWorkspace(repo);
    const { context, page } = await openApp(browser, daemon, {
      ...(viewport ? { viewport } : {}),
      beforeLoad: async (p) => {
        await recordToasts(p);
        await beforeLoad?.(p);
        if (appearance)
          await p.addInitScript((mode) => {
            if (location.origin !== "null") localStorage.setItem("lurvik.appearance.mode", mode);
          }, appearance);
      },
    });
    await context.grantPermissions(permissions, { origin: daemon.baseUrl });
    cleanup.add(() => context.close());
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await page.getByTestId("review-view").waitFor();
    const overview = () => daemon.api(`/api/v1/workspaces/${ws.id}/review/overview`);
    return { repo, ws, page, context, overview };
  }

  async function selectFile(page, path) {
    await fileRow(page, path).click();
    await page.locator(".review-detail-path", { hasText: path }).waitFor();
  }

  it("counts files, hunks and lines, and follows a file marked reviewed", async () => {
    const { page, overview } = await openReview();
    await waitForText(progress(page), "0/4 files · 0/6 hunks (0%)", "progress");
    const groups = await page.locator(".review-group-header").allTextContents();
    // Groups in the order their first file comes in the overview's path order.
    assert.deepEqual(groups, ["DOCS (1)", "(ROOT) (1)", "SRC (2)"]);
    assert.equal(await fileRow(page, "src/app.ts").locator(".review-add").textContent(), "+2");
    assert.equal(await fileRow(page, "src/app.ts").locator(".review-del").textContent(), "-2");

    await fileRow(page, "src/app.ts").getByTitle("Mark File Reviewed").click();
    await waitForText(progress(page), "1/4 files · 2/6 hunks (33%)", "progress after marking a file");
    // A whole file's mark shows before the daemon answers it: the daemon records it soon after.
    await waitFor(async () => (await overview()).reviewed_hunks === 2, { what: "the mark in the daemon's overview" });
    await fileRow(page, "src/app.ts").getByTitle("Mark Unreviewed").waitFor();
    await screenshot(page, "review-counts");
  });

  it("draws the diff once the editor's helper script loads, also when its first fetch failed", async () => {
    // As when the daemon restarts just as the first diff of the page is computed.
    let refused = 0;
    const { page } = await openReview(undefined, {
      beforeLoad: async (p) => {
        expectPageProblems(p, /editor\.worker-.*ERR_CONNECTION_REFUSED/);
        await p.route(/\/assets\/editor\.worker-[^/]*\.js$/, (route) =>
          refused++ === 0 ? route.abort("connectionrefused") : route.continue(),
        );
      },
    });
    await selectFile(page, "src/app.ts");
    await diffDrawn(page);
    assert.equal(refused, 2);
  });

  it("marks and unmarks one hunk as the daemon's overview records it", async () => {
    const { page, overview } = await openReview();
    await selectFile(page, "src/app.ts");
    await chip(page, 2).getByTitle("Mark Hunk Reviewed").click();
    await waitForText(progress(page), "0/4 files · 1/6 hunks (17%)", "progress after marking a hunk");
    const marked = await overview();
    const app = marked.files.find((f) => f.path === "src/app.ts");
    assert.equal(app.reviewed_hunks, 1);
    assert.equal(app.review_state, "PartiallyReviewed");
    await chip(page, 2).getByTitle("Mark Hunk Unreviewed").click();
    await waitForText(progress(page), "0/4 files · 0/6 hunks (0%)", "progress after unmarking");
    assert.equal((await overview()).reviewed_hunks, 0);
  });

  it("stages one hunk as git sees it", async () => {
    const { page, repo } = await openReview();
    await selectFile(page, "src/app.ts");
    await chip(page, 2).getByTitle("Stage Hunk", { exact: true }).click();
    await waitFor(() => git(repo, "diff", "--cached", "--name-only").trim() === "src/app.ts", {
      what: "the hunk in the index",
    });
    const staged = git(repo, "diff", "--cached", "-U0", "--", "src/app.ts");
    assert.match(staged, /^\+line 50 changed$/m);
    assert.doesNotMatch(staged, /line 5 changed/);
    assert.match(git(repo, "diff", "-U0", "--", "src/app.ts"), /^\+line 5 changed$/m);
    await page.locator(".review-staged-badge").waitFor();

    // Unstaging a hunk that is not staged says so, and the index stays as it was.
    expectPageProblems(page, /POST \S+\/git\/hunk-action → 400$/);
    await chip(page, 1).getByTitle("Unstage Hunk", { exact: true }).click();
    await toastShown(
      page,
      "only part of this hunk is staged, or none of it: nothing was unstaged; unstage the whole file instead",
    );
    await selectFile(page, "src/util.ts");
    await chip(page, 1).getByTitle("Unstage Hunk", { exact: true }).click();
    await toastShown(page, "nothing of this hunk is staged");
    assert.equal(git(repo, "diff", "--cached", "--name-only").trim(), "src/app.ts");
  });

  it("acts on the hunk shown: actions clicked in quick succession, and a click as the hunks are drawn anew is refused", async () => {
    const base = Array.from({ length: 60 }, (_, i) => `row ${i + 1}\n`);
    const changed = base.map((line, i) => ([4, 19, 34, 49].includes(i) ? `row ${i + 1} changed\n` : line));
    const { page, repo } = await openReview(
      makeFixtureRepo({ committed: { "rows.txt": base.join("") }, worktree: { "rows.txt": changed.join("") } }),
    );
    await selectFile(page, "rows.txt");
    const stage = (n) => chip(page, n).getByTitle("Stage Hunk", { exact: true });
    const stagedRows = () =>
      [...git(repo, "diff", "--cached", "-U0", "--", "rows.txt").matchAll(/^\+row (\d+) changed$/gm)].map((m) => m[1]);
    // One after another while each answer reloads the diff: each lands on its own hunk.
    await stage(1).click();
    await stage(2).click();
    await stage(3).click();
    await waitFor(() => stagedRows().length === 3, { what: "three hunks in the index" });
    assert.deepEqual(stagedRows(), ["5", "20", "35"]);
    await chip(page, 2).getByTitle("Unstage Hunk", { exact: true }).click();
    await chip(page, 1).getByTitle("Unstage Hunk", { exact: true }).click();
    await chip(page, 3).getByTitle("Unstage Hunk", { exact: true }).click();
    await waitFor(() => stagedRows().length === 0, { what: "the index as it was" });

    // The first hunk discarded; its diff comes back while the pointer rests where Hunk 3 (row
    // 35) was, and the click comes as the hunks are drawn anew: Hunk 3 is now row 50's.
    const diffs = await holdRequests(page, /\/git\/diff\?/);
    await chip(page, 1).getByTitle("Discard Hunk (Undoable)").click();
    await toastShown(page, "Discarded hunk in rows.txt");
    await diffs.asked;
    // The click comes in the same moment the hunks are drawn anew, whatever the machine's load:
    // it is sent from the page as soon as the strip changed, to Hunk 3's Stage button as drawn
    // then (the chips' widths follow their labels, so it need not sit where the old one did).
    await stage(3).hover();
    await page.evaluate(() => {
      const observer = new MutationObserver(() => {
        if (document.querySelectorAll("[data-hunk-chip]").length >= 4) return;
        const button = document.querySelector('[data-hunk-chip="3"] [title="Stage Hunk"]');
        if (!button) return;
        observer.disconnect();
        const { x, y, width, height } = button.getBoundingClientRect();
        const at = { clientX: x + width / 2, clientY: y + height / 2 };
        button.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ...at }));
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    diffs.release();
    await toastShown(page, "Not done: the hunks were drawn anew as you clicked Stage Hunk on Hunk 3");
    assert.deepEqual(stagedRows(), []);
    // Once they stayed in place, the click stages the hunk shown there.
    await stage(3).click();
    await waitFor(() => stagedRows().length === 1, { what: "the hunk shown as Hunk 3 in the index" });
    assert.deepEqual(stagedRows(), ["50"]);
    await screenshot(page, "review-hunk-actions-after-redraw");
  });

  it("discards a hunk and undoes it byte for byte, also into text changed since, and says when it cannot", async () => {
    const { page, repo } = await openReview(undefined, { permissions: ["clipboard-read", "clipboard-write"] });
    const file = join(repo, "notes.txt");
    const original = readFileSync(file);
    const text = () => readFileSync(file, "utf8");
    const undoButton = (n = 0) =>
      toast(page, "Discarded hunk in notes.txt").nth(n).getByRole("button", { name: "Undo" });
    // The fixture's lines with some replaced, as they are in the file (CR LF, no final feed).
    const withLines = (changes) =>
      notesBefore
        .split("\r\n")
        .map((line, i) => changes[i + 1] ?? line)
        .join("\r\n");
    const n5 = "n5 edited\tü  ";
    const n35 = "n35 edited";
    await selectFile(page, "notes.txt");

    await chip(page, 1).getByTitle("Discard Hunk (Undoable)").click();
    await toastShown(page, "Discarded hunk in notes.txt");
    await waitFor(() => !readFileSync(file).equals(original), { what: "the discard on disk" });
    assert.doesNotMatch(text(), /n5 edited/);
    await undoButton().click();
    await waitFor(() => readFileSync(file).equals(original), { what: "the undo to restore every byte" });
    await toast(page, "Discarded hunk in notes.txt").waitFor({ state: "detached" });
    const bothHunks = () =>
      waitFor(async () => (await chip(page, 1).count()) === 1 && (await chip(page, 2).count()) === 1, {
        what: "both hunks back",
      });
    await bothHunks();

    // The agent edits another line after the discard: the undo puts the hunk back beside it.
    expectPageProblems(page, /PUT .*\/file → 409/);
    await chip(page, 1).getByTitle("Discard Hunk (Undoable)").click();
    // The undo is offered once the discard has answered, so its write is done.
    await undoButton().waitFor();
    await waitFor(() => text() === withLines({ 35: n35 }), { what: "the first hunk discarded" });
    writeFileSync(file, withLines({ 20: "n20 by the agent", 35: n35 }));
    await undoButton().click();
    await toast(page, "Discarded hunk in notes.txt").waitFor({ state: "detached" });
    await waitFor(() => text() === withLines({ 5: n5, 20: "n20 by the agent", 35: n35 }), {
      what: "the hunk back beside the agent's line",
    });
    writeFileSync(file, original);
    await rightLine(page, "n20 by the agent").waitFor({ state: "detached" });
    await diffDrawn(page);
    await bothHunks();

    // The second hunk, then the first: the first toast's undo brings the second hunk back into the
    // text without the first, and the second toast's then the first.
    await chip(page, 2).getByTitle("Discard Hunk (Undoable)").click();
    await undoButton().waitFor();
    await waitFor(() => text() === withLines({ 5: n5 }), { what: "the second hunk discarded" });
    await waitFor(async () => (await chip(page, 2).count()) === 0, { what: "one hunk left" });
    await chip(page, 1).getByTitle("Discard Hunk (Undoable)").click();
    await undoButton(1).waitFor();
    await waitFor(() => text() === withLines({}), { what: "both hunks discarded" });
    await undoButton(0).click();
    await waitFor(() => text() === withLines({ 35: n35 }), { what: "the second hunk back, the first still discarded" });
    await toast(page, "Discarded hunk in notes.txt").nth(1).waitFor({ state: "detached" });
    await undoButton(0).click();
    await waitFor(() => readFileSync(file).equals(original), { what: "both hunks back, every byte" });
    await toast(page, "Discarded hunk in notes.txt").waitFor({ state: "detached" });
    // With no change left the file had gone from the list, and another was shown meanwhile.
    await selectFile(page, "notes.txt");
    await bothHunks();

    // Rewritten since: nothing is written, the page says so and offers the discarded lines.
    await chip(page, 1).getByTitle("Discard Hunk (Undoable)").click();
    await undoButton().waitFor();
    await waitFor(() => text() === withLines({ 35: n35 }), { what: "the first hunk discarded" });
    writeFileSync(file, "newer text\n");
    await undoButton().click();
    const refused = toast(page, "Could not undo the discard in notes.txt");
    await refused.waitFor();
    assert.equal(
      await refused.locator(".toast-message").textContent(),
      "Could not undo the discard in notes.txt: the lines around the hunk changed since. Nothing was written.",
    );
    await screenshot(page, "review-undo-not-placed");
    await refused.getByRole("button", { name: "Copy Discarded Lines" }).click();
    await toastShown(page, "Copied to the clipboard");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${n5}\r\n`);
    assert.equal(text(), "newer text\n");
    assert.equal(await toast(page, "Discarded hunk in notes.txt").count(), 0);
  });

  it("saves an edited diff to its own file, also while an agent's move to another file is on its way", async () => {
    const { page, repo, ws } = await openReview();
    const { asked, answerNext } = answerDialogs(page);
    await selectFile(page, "src/util.ts");
    await page.locator(".monaco-diff-editor .editor.modified .view-line", { hasText: "line 3 util changed" }).click();
    await page.keyboard.press("End");
    await page.keyboard.type(" and fixed");
    await page.getByText("Unsaved inline edit").waitFor();

    // The agent moves the review to another file; its diff is held back until the save is done.
    let releaseDiff;
    const diffHeld = new Promise((resolve) => (releaseDiff = resolve));
    const isAppDiff = (url) => url.pathname.endsWith("/git/diff") && url.searchParams.get("path") === "src/app.ts";
    await page.route(isAppDiff, async (route) => {
      await diffHeld;
      await route.continue();
    });
    const appBefore = readFileSync(join(repo, "src/app.ts"), "utf8");
    // The move would drop the edit: the user is asked, and lets the move go.
    answerNext(true);
    await callAgentTool(daemon, "lurvik_focus_review", { workspace_id: ws.id, file_path: "src/app.ts" });
    await page.locator('.review-file-row.selected[data-path="src/app.ts"]').waitFor();
    assert.deepEqual(asked, [["confirm", 'Discard your unsaved edit of "src/util.ts"?']]);
    await page.keyboard.press("Control+s");
    await toastShown(page, "Saved src/util.ts");
    assert.match(readFileSync(join(repo, "src/util.ts"), "utf8"), /^line 3 util changed and fixed$/m);
    assert.equal(readFileSync(join(repo, "src/app.ts"), "utf8"), appBefore);
    releaseDiff();
    await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
  });

  it("keeps an unsaved edit of the diff across a switch of mode, and asks before a reload meanwhile", async () => {
    const { page, repo } = await openReview();
    const { asked } = answerDialogs(page);
    const modeButton = (name) =>
      page.getByRole("group", { name: "Workspace View Mode" }).getByRole("button", { name, exact: true });
    await selectFile(page, "src/util.ts");
    await rightLine(page, "line 3 util changed").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" and kept");
    await page.getByText("Unsaved inline edit").waitFor();

    const ways = [
      ["Ctrl+1", () => page.keyboard.press("Control+1"), page.locator(".editor-area")],
      ["Code", () => modeButton("Code").click(), page.locator(".editor-area")],
      ["Git Graph", () => modeButton("Git Graph").click(), page.locator(".git-graph")],
    ];
    for (const [way, leave, shown] of ways) {
      await leave();
      await shown.waitFor();
      // Chromium lets a page ask only so often: once shows that the edit still counts.
      if (way === "Ctrl+1") assert.equal(await reloadAsks(page, asked), "asked", `the leave question after ${way}`);
      await page.keyboard.press("Control+2");
      await rightLine(page, "line 3 util changed and kept").waitFor({ timeout: 5000 });
      await page.getByText("Unsaved inline edit").waitFor();
    }
    assert.deepEqual(asked, [["beforeunload", ""]]);
    await page.keyboard.press("Control+s");
    await toastShown(page, "Saved src/util.ts");
    assert.match(readFileSync(join(repo, "src/util.ts"), "utf8"), /^line 3 util changed and kept$/m);
  });

  const layouts = [
    ["Split", "dark"],
    ["Inline", "light"],
  ];
  const conflictBar = (page) =>
    page.getByRole("alert").filter({ hasText: "This file changed on disk while you have unsaved edits." });

  for (const [layout, appearance] of layouts) {
    it(`keeps an unsaved edit of the ${layout.toLowerCase()} diff when an agent changes the file, until the user picks a side`, async () => {
      const { page, repo } = await openReview(undefined, { appearance });
      const file = join(repo, "src/util.ts");
      await page.getByRole("button", { name: layout, exact: true }).click();
      await selectFile(page, "src/util.ts");
      const typed = async (text) => {
        await diffDrawn(page);
        await rightLine(page, "line 3 util changed").click();
        await page.keyboard.press("End");
        await page.keyboard.type(text);
        await page.getByText("Unsaved inline edit").waitFor();
      };
      const bar = conflictBar(page);

      await typed(" and fixed");
      appendFileSync(file, "agent line\n");
      await bar.waitFor();
      // The edit, not yet written, stays on screen over the agent's line.
      await rightLine(page, "line 3 util changed and fixed").waitFor();
      assert.equal(await rightLine(page, "agent line").count(), 0);
      assert.equal(readFileSync(file, "utf8"), utilAfter + "agent line\n");
      await screenshot(page, `review-diff-conflict-${layout.toLowerCase()}-${appearance}`);

      await bar.getByRole("button", { name: "Reload from Disk" }).click();
      await rightLine(page, "agent line").waitFor();
      await bar.waitFor({ state: "detached" });
      await page.getByText("Unsaved inline edit").waitFor({ state: "detached" });
      assert.equal(await rightLine(page, "and fixed").count(), 0);
      // One undo takes the reload back: the edit returns, unsaved.
      await rightLine(page, "line 1 util").click();
      await page.keyboard.press("Control+z");
      await rightLine(page, "line 3 util changed and fixed").waitFor();
      await page.getByText("Unsaved inline edit").waitFor();
      assert.equal(await rightLine(page, "agent line").count(), 0);

      appendFileSync(file, "agent line 2\n");
      await bar.waitFor();
      await bar.getByRole("button", { name: "Overwrite Disk" }).click();
      const edited = replaceLine(utilAfter, 3, "line 3 util changed and fixed");
      await waitFor(() => readFileSync(file, "utf8") === edited, { what: "the edit written over the agent's lines" });
      await bar.waitFor({ state: "detached" });
      await page.getByText("Unsaved inline edit").waitFor({ state: "detached" });
      await rightLine(page, "line 3 util changed and fixed").waitFor();
    });
  }

  for (const [layout, appearance] of layouts) {
    it(`keeps an unsaved edit of a new file in the ${layout.toLowerCase()} diff when the file is removed, until the user picks a side`, async () => {
      const fresh = "fresh 1\nfresh 2\n";
      const repo = makeFixtureRepo({
        committed: { "src/app.ts": appBefore },
        worktree: { "src/app.ts": appAfter, "src/fresh.ts": fresh },
      });
      const { page } = await openReview(repo, { appearance });
      const file = join(repo, "src/fresh.ts");
      await page.getByRole("button", { name: layout, exact: true }).click();
      await selectFile(page, "src/fresh.ts");
      await rightLine(page, "fresh 2").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" typed");
      await page.getByText("Unsaved inline edit").waitFor();

      rmSync(file);
      const bar = conflictBar(page);
      await bar.waitFor();
      // Gone from the list, the file stays shown with the edit over its empty disk side.
      await fileRow(page, "src/fresh.ts").waitFor({ state: "detached" });
      await page.locator(".review-detail-path", { hasText: "src/fresh.ts" }).waitFor();
      await page.locator(".review-deleted-badge").waitFor();
      await rightLine(page, "fresh 2 typed").waitFor();
      await screenshot(page, `review-diff-new-file-removed-${layout.toLowerCase()}-${appearance}`);

      await bar.getByRole("button", { name: "Overwrite Disk" }).click();
      await waitFor(() => existsSync(file) && readFileSync(file, "utf8") === "fresh 1\nfresh 2 typed\n", {
        what: "the edit written back as the file",
      });
      await bar.waitFor({ state: "detached" });
      await fileRow(page, "src/fresh.ts").waitFor();
      await rightLine(page, "fresh 2 typed").waitFor();

      // Removed again under a new edit: dropped, then brought back by one undo at once, the
      // keyboard back in the diff.
      await rightLine(page, "fresh 2 typed").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" again");
      await page.getByText("Unsaved inline edit").waitFor();
      rmSync(file);
      await bar.waitFor();
      await bar.getByRole("button", { name: "Reload from Disk" }).click();
      await bar.waitFor({ state: "detached" });
      assert.equal(await rightLine(page, "fresh 2 typed again").count(), 0);
      await page.keyboard.press("Control+z");
      await rightLine(page, "fresh 2 typed again").waitFor();
      await page.getByText("Unsaved inline edit").waitFor();
      assert.equal(existsSync(file), false);
    });
  }

  it("tells an agent no cursor for a file chosen in review until the user places one there", async () => {
    const long = "line 9 ".padEnd(44, "x");
    const repo = makeFixtureRepo({
      committed: { "a.ts": numbered(12), "b.ts": numbered(12, " b") },
      worktree: { "a.ts": replaceLine(numbered(12), 9, long), "b.ts": replaceLine(numbered(12, " b"), 2, "two b") },
    });
    const { page } = await openReview(repo);
    const told = (what, check) =>
      waitFor(
        async () => {
          const context = await activeContext(daemon);
          return check(context) && context;
        },
        { what },
      );

    await selectFile(page, "a.ts");
    await rightLine(page, long).click();
    await page.keyboard.press("End");
    await told(
      "line 9, column 45 of a.ts",
      (c) => c.active_file === "a.ts" && c.cursor_line === 9 && c.cursor_column === 45,
    );

    await selectFile(page, "b.ts");
    await rightLine(page, "two b").waitFor();
    const chosen = await told("b.ts chosen", (c) => c.active_file === "b.ts");
    assert.deepEqual(
      [chosen.cursor_line, chosen.cursor_column, chosen.selection_start_line, chosen.selected_text],
      [null, null, null, null],
    );

    await rightLine(page, "two b").click();
    await page.keyboard.press("End");
    await told(
      "line 2, column 6 of b.ts",
      (c) => c.active_file === "b.ts" && c.cursor_line === 2 && c.cursor_column === 6,
    );
  });

  it("adds, resolves and deletes a note and copies the open notes", async () => {
    const { page, ws, repo } = await openReview(undefined, { permissions: ["clipboard-read", "clipboard-write"] });
    const notes = () => daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`);
    await selectFile(page, "src/util.ts");
    await chip(page, 1).getByTitle("Add Note on This Hunk").click();
    const panel = page.getByTestId("new-note-panel");
    await panel.locator("textarea").fill("  Why change line 3?  ");
    await panel.locator("textarea").press("Control+Enter");
    await panel.waitFor({ state: "detached" });
    const [saved] = await notes();
    assert.equal(saved.body, "Why change line 3?");
    assert.equal(saved.line_number, 1); // the hunk starts with two lines of context
    assert.equal(saved.code_snippet, "-line 3 util\n+line 3 util changed");
    assert.notEqual(saved.hunk_hash, null);
    await fileRow(page, "src/util.ts").getByTitle("1 open review notes").waitFor();

    await page.getByRole("button", { name: "Copy Notes (1)" }).click();
    await toastShown(page, "Copied 1 review note for your agent (Ctrl+Shift+C)");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const name = repo.split("/").pop();
    assert.equal(
      copied,
      `## Lurvik Review Notes — ${name}\nWorkspace: \`${repo}\`\n\n### src/util.ts:1\n\`\`\`\n-line 3 util\n+line 3 util changed\n\`\`\`\nWhy change line 3?\n`,
    );

    const note = page.locator(`[data-note-id="${saved.id}"]`);
    await note.getByTitle("Mark Resolved").click();
    await note.locator(".review-note-status", { hasText: "Resolved" }).waitFor();
    assert.equal((await notes())[0].status, "Resolved");
    await page.getByRole("button", { name: "Copy Notes (1)" }).waitFor({ state: "detached" });

    await note.getByTitle("Delete Note").click();
    await note.waitFor({ state: "detached" });
    assert.deepEqual(await notes(), []);
  });

  it("refuses a note's line beyond the file's end, in the page and in the daemon", async () => {
    const { page, ws } = await openReview();
    const notes = () => daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`);
    await selectFile(page, "src/util.ts");
    await chip(page, 1).getByTitle("Add Note on This Hunk").click();
    const panel = page.getByTestId("new-note-panel");
    await panel.locator("textarea").fill("past the end");
    const line = panel.getByRole("spinbutton");
    await line.fill("11");
    await panel.getByText("Line 11 is beyond the end of the file (10 lines).").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Save Note" }).isDisabled(), true);
    await panel.locator("textarea").press("Control+Enter");
    await screenshot(page, "review-note-past-the-end");
    // The daemon refuses it too, in the same words as its agent tool.
    const refused = await fetch(`${daemon.baseUrl}/api/v1/workspaces/${ws.id}/review/notes`, {
      method: "POST",
      headers: { Authorization: `Bearer ${daemon.token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ file_path: "src/util.ts", line_number: 99999, body: "past the end" }),
    });
    assert.equal(refused.status, 400);
    assert.equal((await refused.json()).error, "line 99999 is beyond the end of src/util.ts (10 lines)");
    assert.deepEqual(await notes(), []);

    await line.fill("10");
    await panel.getByRole("alert").waitFor({ state: "detached" });
    await panel.locator("textarea").press("Control+Enter");
    await panel.waitFor({ state: "detached" });
    assert.deepEqual(
      (await notes()).map((n) => [n.line_number, n.body]),
      [[10, "past the end"]],
    );
  });

  it("asks before a note being written is lost, and keeps it across a switch of mode", async () => {
    const { page, ws } = await openReview();
    const { asked, answerNext } = answerDialogs(page);
    const panel = page.getByTestId("new-note-panel");
    await selectFile(page, "src/util.ts");
    await chip(page, 1).getByTitle("Add Note on This Hunk").click();
    await panel.locator("textarea").fill("half a thought");

    assert.equal(await reloadAsks(page, asked), "asked", "the leave question for the draft");
    await page.keyboard.press("Control+1");
    await page.locator(".editor-area").waitFor();
    await page.keyboard.press("Control+2");
    assert.equal(await panel.locator("textarea").inputValue(), "half a thought", "kept across the modes");

    // Another file chosen: the draft goes only when the user agrees.
    answerNext(false);
    await fileRow(page, "src/app.ts").click();
    await waitFor(() => asked.length === 2, { what: "the question for the draft" });
    assert.deepEqual(asked[1], ["confirm", 'Discard the review note you are writing on "src/util.ts"?']);
    assert.equal(await page.locator(".review-detail-path").textContent(), "src/util.ts");
    assert.equal(await panel.locator("textarea").inputValue(), "half a thought");

    answerNext(true);
    await fileRow(page, "src/app.ts").click();
    await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
    await panel.waitFor({ state: "detached" });
    await selectFile(page, "src/util.ts");
    assert.equal(await panel.count(), 0, "the draft let go is gone");
    assert.equal(await reloadAsks(page, asked), "reloaded", "nothing left to ask about");
    assert.deepEqual(await daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`), []);
  });

  it("keeps the commit message being written across a reload and a change of sidebar tab", async () => {
    const { page } = await openReview();
    const { asked } = answerDialogs(page);
    const message = page.getByTestId("git-changes-panel").locator("textarea");
    const showChanges = async () => {
      await page.getByRole("button", { name: /^Changes/ }).click();
      await message.waitFor();
    };
    await showChanges();
    await message.fill("Guide: read it\ntwice");
    assert.equal(await reloadAsks(page, asked), "reloaded", "kept, so nothing to ask");
    await showChanges();
    assert.equal(await message.inputValue(), "Guide: read it\ntwice");
    await page.getByRole("button", { name: "Files", exact: true }).click();
    await message.waitFor({ state: "detached" });
    await showChanges();
    assert.equal(await message.inputValue(), "Guide: read it\ntwice");
  });

  it("stages a file and commits it with Ctrl+Enter; a refused stage is reported", async () => {
    const { page, repo } = await openReview();
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    const row = panel.locator('.git-panel-row[data-path="docs/guide.md"]');

    expectPageProblems(page, /POST .*\/git\/stage → 500/);
    await page.route("**/git/stage", (route) =>
      route.fulfill({
        status: 500,
        contentType: "application/json",
        body: JSON.stringify({ error: "index is locked", code: "internal" }),
      }),
    );
    await row.hover();
    await row.getByTitle("Stage File", { exact: true }).click();
    await toastShown(page, "index is locked");
    await page.unroute("**/git/stage");

    await row.hover();
    await row.getByTitle("Stage File", { exact: true }).click();
    await waitFor(() => git(repo, "diff", "--cached", "--name-only").trim() === "docs/guide.md", {
      what: "the file staged",
    });
    await panel.getByText("STAGED (1)", { exact: true }).waitFor();
    const message = panel.locator("textarea");
    await message.fill("Guide: read it twice");
    // As a person would: the commit box takes the keystroke once its button is enabled.
    await waitFor(() => panel.locator(".git-panel-commit-button").isEnabled(), { what: "the commit button enabled" });
    await message.press("Control+Enter");
    await waitFor(() => git(repo, "log", "-1", "--format=%s").trim() === "Guide: read it twice", {
      what: "the commit",
    });
    const sha = git(repo, "rev-parse", "HEAD").trim();
    await toastShown(page, `Committed ${sha.slice(0, 7)}`);
    assert.equal(await message.inputValue(), "");
    assert.equal(git(repo, "diff", "--cached", "--name-only").trim(), "");
    await screenshot(page, "git-changes-after-commit");
  });

  it("shows why a hook refused a commit, and what git changes from a shell without a reload", async () => {
    const repo = makeFixtureRepo({
      committed: { "README.md": "# hooks\n", "a.txt": "a\n" },
      worktree: { "a.txt": "a changed\n" },
      staged: ["a.txt"],
    });
    const hook = join(repo, ".git", "hooks", "pre-commit");
    writeFileSync(hook, "#!/bin/sh\necho 'lint: 2 problems'\necho 'a.txt:1 trailing space' >&2\nexit 1\n", {
      mode: 0o755,
    });
    const { page } = await openReview(repo);
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    await panel.getByText("STAGED (1)", { exact: true }).waitFor();
    expectPageProblems(page, /POST .*\/git\/commit → 409/);
    await panel.locator("textarea").fill("Change a");
    await panel.getByRole("button", { name: "Commit" }).click();
    const refusal = panel.getByRole("alert");
    await refusal.waitFor();
    assert.equal(
      await refusal.locator("pre").textContent(),
      "the pre-commit hook exited with 1; the commit was not made:\nlint: 2 problems\na.txt:1 trailing space",
    );
    assert.equal(git(repo, "log", "-1", "--format=%s").trim(), "initial");
    await screenshot(page, "git-changes-hook-refused");

    // Committed from a shell, then taken back with a reset that moves only the branch: the page
    // follows both.
    rmSync(hook);
    git(repo, "commit", "-q", "-m", "from a shell");
    await panel.getByText("STAGED (0)", { exact: true }).waitFor();
    git(repo, "reset", "-q", "--soft", "HEAD~1");
    await panel.getByText("STAGED (1)", { exact: true }).waitFor();
  });

  it("lets a refused commit's reason go with the next reading of the status once its cause is gone", async () => {
    const repo = makeFixtureRepo({
      committed: { "README.md": "# locks\n", "a.txt": "a\n" },
      worktree: { "a.txt": "a changed\n" },
      staged: ["a.txt"],
    });
    // Left behind by a git that was killed while it moved the branch.
    const lock = join(repo, ".git", "refs", "heads", "main.lock");
    writeFileSync(lock, "");
    const { page } = await openReview(repo);
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    await panel.getByText("STAGED (1)", { exact: true }).waitFor();
    expectPageProblems(page, /POST .*\/git\/commit → \d+/);
    await panel.locator("textarea").fill("Change a");
    await panel.getByRole("button", { name: "Commit" }).click();
    const refusal = panel.getByRole("alert");
    await refusal.waitFor();
    assert.match(await refusal.locator("pre").textContent(), /lock/);
    assert.equal(git(repo, "log", "-1", "--format=%s").trim(), "initial");

    // git's locks are no change to watch: the next reading of the status, here for a file the
    // user saved meanwhile, is the first the page knows of the lock's going.
    rmSync(lock);
    writeFileSync(join(repo, "b.txt"), "b\n");
    await panel.locator('.git-panel-row[data-path="b.txt"]').waitFor();
    await refusal.waitFor({ state: "detached" });
    assert.equal(await panel.locator("textarea").inputValue(), "Change a");
    await panel.getByRole("button", { name: "Commit" }).click();
    await waitFor(() => git(repo, "log", "-1", "--format=%s").trim() === "Change a", { what: "the commit" });
  });

  it("unstages a staged rename by its row, both of its paths", async () => {
    const renames = [
      // new path, old path, what the new file holds
      ["src/util_renamed.cc", "src/util.cc", numbered(20, " util")],
      ["src/keep2.cc", "src/keep.cc", replaceLine(numbered(20, " keep"), 3, "line 3 keep edited")],
      ["lib/move.cc", "src/move.cc", numbered(20, " move")],
    ];
    const repo = makeFixtureRepo({
      committed: {
        "README.md": "# renames\n",
        "src/util.cc": numbered(20, " util"),
        "src/keep.cc": numbered(20, " keep"),
        "src/move.cc": numbered(20, " move"),
      },
      worktree: Object.fromEntries(
        renames.flatMap(([to, from, text]) => [
          [from, null],
          [to, text],
        ]),
      ),
      staged: renames.flatMap(([to, from]) => [from, to]),
    });
    const { page } = await openReview(repo);
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    const cached = () => git(repo, "diff", "--cached", "--name-status").trim().split("\n").filter(Boolean).sort();
    assert.deepEqual(
      cached().map((l) => l.split("\t")[0].slice(0, 1)),
      ["R", "R", "R"],
    );
    for (const [to, from] of renames) {
      const row = panel.locator(`.git-panel-row[data-path="${to}"]`).filter({ has: page.getByTitle("Unstage File") });
      await row.hover();
      await row.getByTitle("Unstage File").click();
      await waitFor(() => !cached().some((l) => l.endsWith(`\t${to}`)), { what: `${to} unstaged` });
      assert.equal(cached().filter((l) => l.includes(from)).length, 0, `nothing of ${from} left staged`);
    }
    assert.deepEqual(cached(), []);
  });

  it("keeps the file list on screen under the impact map of 51 modules", async () => {
    const committed = {};
    const worktree = {};
    for (let i = 0; i < 51; i++) {
      const path = `m${String(i).padStart(2, "0")}/f.txt`;
      committed[path] = "before\n";
      worktree[path] = "after\n";
    }
    const { page } = await openReview(makeFixtureRepo({ committed, worktree }), {
      viewport: { width: 1440, height: 900 },
    });
    await waitFor(async () => (await page.locator(".review-impact-card").count()) === 51, { what: "51 module cards" });
    for (const [path, end] of [
      ["m01/f.txt", false],
      ["m50/f.txt", true],
    ]) {
      // The list builds the rows in view: scrolled to the end, as a user would, it has the last.
      await page.locator(".review-file-list").evaluate((el, end) => (el.scrollTop = end ? el.scrollHeight : 0), end);
      const row = fileRow(page, path);
      await row.scrollIntoViewIfNeeded();
      // The row itself, not the map, is what a click at its middle meets.
      const hit = await row.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        return y < window.innerHeight && el.contains(document.elementFromPoint(x, y));
      });
      assert.equal(hit, true, `${path} can be clicked`);
      await row.click();
      await page.locator(".review-detail-path", { hasText: path }).waitFor();
    }
    await screenshot(page, "review-impact-map-51");
  });

  it("renders a large diff with all its hunk chips, drawn as the strip scrolls to them", async () => {
    const { before: largeBefore, after: largeAfter } = largeFilePair(5000, 100);
    const repo = makeFixtureRepo({ committed: { "large.txt": largeBefore }, worktree: { "large.txt": largeAfter } });
    const { page } = await openReview(repo);
    await page.locator(".review-detail-path", { hasText: "large.txt" }).waitFor();
    await page.locator(".monaco-diff-editor").first().waitFor();
    await chip(page, 1).locator(".review-hunk-label").click();
    await page.locator(".monaco-diff-editor .view-line", { hasText: "changed in hunk 1" }).first().waitFor();
    assert.ok((await page.locator("[data-hunk-chip]").count()) < 100, "chips out of view are not drawn yet");
    // Scrolled to its end step by step, as a user would, the strip ends with the last hunk.
    const strip = page.getByTestId("hunk-strip");
    await waitFor(
      async () => {
        await strip.evaluate((el) => el.scrollBy({ left: el.clientWidth }));
        return (await page.locator("[data-hunk-chip]").count()) === 100;
      },
      { what: "100 hunk chips" },
    );
    await chip(page, 100).locator(".review-hunk-label").click();
    await page.locator(".monaco-diff-editor .view-line", { hasText: "changed in hunk 100" }).first().waitFor();
    await screenshot(page, "review-large-diff");
  });
});

// Every way out of what the user sees asks the page's one guard before it drops unsaved text:
// the workspace switcher, the palette's Open Folder, a workspace's removal, the Remote dialog's
// switch of daemon; and going back to the file of a note being written shows the note.
import assert from "node:assert/strict";
import { renameSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callAgentTool } from "./agentTool.mjs";
import { editorText, revealFile, waitForEditorText } from "./editorSupport.mjs";
import {
  Cleanup,
  expectPageProblems,
  launchChromium,
  makeFixtureRepo,
  screenshot,
  startDaemon,
  tempDir,
  waitFor,
} from "./harness.mjs";
import { answerDialogs } from "./pageQuestions.mjs";

const numbered = (n, tag) => Array.from({ length: n }, (_, i) => `line ${i + 1}${tag}`).join("\n") + "\n";
const utilBefore = numbered(10, " util");
const utilAfter = utilBefore.replace("line 3 util\n", "line 3 util changed\n");

const fileRow = (page, path) => page.locator(`.review-file-row[data-path="${path}"]`);
const rightLine = (page, text) => page.locator(".monaco-diff-editor .editor.modified .view-line", { hasText: text });
const switcherName = (page) => page.locator(".switcher-button .switcher-name");

describe("ways out", () => {
  const cleanup = new Cleanup();
  let daemon;
  let other;
  let browser;

  before(async () => {
    [daemon, other, browser] = await Promise.all([startDaemon(), startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => other.stop());
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  /** Two workspaces on the daemon; the page opened on the first, with its questions answered. */
  async function openTwo() {
    const first = makeFixtureRepo({
      committed: { "notes.txt": "# first\n", "src/util.ts": utilBefore, "src/app.ts": "app\n" },
      worktree: { "src/util.ts": utilAfter, "src/app.ts": "app changed\n" },
    });
    // In a folder of its own, so that the host browser lists it among few.
    const second = join(tempDir("parent"), "second");
    renameSync(makeFixtureRepo({ committed: { "second.txt": "second\n" } }), second);
    const [a, b] = [await daemon.registerWorkspace(first), await daemon.registerWorkspace(second)];
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    cleanup.add(() => context.close());
    const page = await context.newPage();
    await page.addInitScript((id) => localStorage.setItem("lurvik.activeWorkspaceId", id), a.id);
    const questions = answerDialogs(page);
    await page.goto(`${daemon.baseUrl}/?token=${encodeURIComponent(daemon.token)}`);
    await waitFor(async () => (await switcherName(page).textContent()) === basename(first), {
      what: "the first shown",
    });
    return { a, b, first, second, page, ...questions };
  }

  async function editReview(page) {
    await page.keyboard.press("Control+2");
    await fileRow(page, "src/util.ts").click();
    await page.locator(".review-detail-path", { hasText: "src/util.ts" }).waitFor();
    await rightLine(page, "line 3 util changed").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" and kept");
    await page.getByText("Unsaved inline edit").waitFor();
  }

  /** The review still shows the edit of the first workspace. */
  async function editStays(page, first, what) {
    assert.equal(await switcherName(page).textContent(), basename(first), `${what}: the workspace stays`);
    await rightLine(page, "line 3 util changed and kept").waitFor({ timeout: 5000 });
    await page.getByText("Unsaved inline edit").waitFor({ timeout: 5000 });
  }

  it("asks before a way to another workspace or daemon drops a review edit or an editor tab's text", async () => {
    const { a, b, first, second, page, asked, answerNext } = await openTwo();
    // An editor tab with text typed, in the first workspace.
    await page.getByText("connected", { exact: true }).waitFor();
    await revealFile(daemon, a.id, "notes.txt");
    await waitForEditorText(page, (t) => t.includes("# first"), "notes.txt shown");
    await page.locator(".editor-pane .view-line", { hasText: "# first" }).click();
    await page.keyboard.press("End");
    await page.keyboard.type(" typed");
    await waitForEditorText(page, (t) => t.includes("# first typed"), "the typed text");
    await editReview(page);
    const editQuestion = 'Discard your unsaved edit of "src/util.ts"?';

    const ways = [
      [
        "the switcher",
        editQuestion,
        async () => {
          await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
          await page.locator(`[data-testid="switcher-workspace"][data-workspace-id="${b.id}"]`).click();
        },
      ],
      [
        "the palette's Open Folder",
        editQuestion,
        async () => {
          await page.keyboard.press("Control+Shift+P");
          await page.keyboard.type("Open Folder");
          await page.keyboard.press("Enter");
          const dialog = page.getByRole("dialog", { name: "Open Project on Host" });
          await dialog.getByRole("tab", { name: "Browse Host Folders" }).click();
          await dialog.getByLabel("Host folder path").fill(dirname(second));
          await dialog.getByLabel("Host folder path").press("Enter");
          await dialog.getByLabel("Filter").fill(basename(second));
          await dialog
            .getByTestId("host-folder-row")
            .filter({ hasText: basename(second) })
            .locator("button.modal-button")
            .click();
        },
      ],
      [
        "the switcher's removal",
        'Discard your unsaved edit of "notes.txt" and your unsaved edit of "src/util.ts"?',
        async () => {
          answerNext(true); // yes to the removal's own question, then no to the guard's
          answerNext(false);
          await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
          const row = page.locator(`[data-testid="switcher-workspace"][data-workspace-id="${a.id}"]`);
          await row.hover();
          await row.getByRole("button", { name: /^Remove / }).click();
        },
      ],
      [
        "the Remote dialog's Connect by address",
        'Discard your unsaved edit of "notes.txt" and your unsaved edit of "src/util.ts"?',
        async () => {
          expectPageProblems(page, /GET \S+\/api\/v1\/host\/info → 401$/);
          await page.getByRole("button", { name: "Remote Host & Tailscale" }).first().click();
          const dialog = page.getByRole("dialog", { name: "Remote Hosts" });
          await dialog.getByRole("button", { name: "Connect by address…" }).click();
          await dialog
            .getByPlaceholder("Host, Tailscale IP, or pairing URL")
            .fill(other.baseUrl.replace("http://", ""));
          await dialog.getByPlaceholder("Host, Tailscale IP, or pairing URL").press("Enter");
          await dialog.getByPlaceholder("Pairing token").fill(other.token);
          await dialog.getByRole("button", { name: "Connect", exact: true }).click();
        },
      ],
    ];
    const confirms = () => asked.filter(([type]) => type === "confirm").length;
    for (const [way, question, leave] of ways) {
      const before = confirms();
      const removal = way.includes("removal");
      if (!removal) answerNext(false);
      await leave();
      await waitFor(() => confirms() === before + (removal ? 2 : 1), { what: `the question of ${way}` });
      assert.deepEqual(asked.at(-1), ["confirm", question], way);
      await page.keyboard.press("Escape");
      await editStays(page, first, way);
    }
    assert.ok(
      (await daemon.api("/api/v1/workspaces")).some((w) => w.id === a.id),
      "the workspace stays registered",
    );
    assert.equal((await editorText(page).catch(() => "")).includes("# first"), false, "still in the review");
    await page.keyboard.press("Control+1");
    await waitForEditorText(page, (t) => t.includes("# first typed"), "the editor tab's text kept");
    await screenshot(page, "ways-out-kept");

    // Agreed to: the switch goes, and the edit with it.
    await page.keyboard.press("Control+2");
    answerNext(true);
    await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
    await page.locator(`[data-testid="switcher-workspace"][data-workspace-id="${b.id}"]`).click();
    await waitFor(async () => (await switcherName(page).textContent()) === basename(second), { what: "the switch" });
  });

  it("shows a note being written again on its own file, without a question", async () => {
    const { a, b, second, page, asked } = await openTwo();
    await page.keyboard.press("Control+2");
    await fileRow(page, "src/util.ts").click();
    await page.locator(".review-detail-path", { hasText: "src/util.ts" }).waitFor();
    await page.locator('[data-hunk-chip="1"]').getByTitle("Add Note on This Hunk").click();
    const panel = page.getByTestId("new-note-panel");
    await panel.locator("textarea").fill("half a thought");

    // Ways that keep the draft: an agent's move, and another workspace and back.
    await callAgentTool(daemon, "lurvik_focus_review", { workspace_id: a.id, file_path: "src/app.ts" });
    await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
    await panel.waitFor({ state: "detached" });
    await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
    await page.locator(`[data-testid="switcher-workspace"][data-workspace-id="${b.id}"]`).click();
    await waitFor(async () => (await switcherName(page).textContent()) === basename(second), { what: "the switch" });
    await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
    await page.locator(`[data-testid="switcher-workspace"][data-workspace-id="${a.id}"]`).click();
    await fileRow(page, "src/app.ts").waitFor();

    for (const [way, go] of [
      ["the review's file list", () => fileRow(page, "src/util.ts").click()],
      [
        "the sidebar's Changes",
        async () => {
          await page.getByRole("button", { name: /^Changes/ }).click();
          await page.getByTestId("git-changes-panel").locator('.git-panel-row[data-path="src/util.ts"]').click();
        },
      ],
    ]) {
      if (way !== "the review's file list") {
        await callAgentTool(daemon, "lurvik_focus_review", { workspace_id: a.id, file_path: "src/app.ts" });
        await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
      }
      await go();
      await page.locator(".review-detail-path", { hasText: "src/util.ts" }).waitFor();
      assert.equal(await panel.locator("textarea").inputValue(), "half a thought", way);
    }
    assert.deepEqual(asked, [], "no question on the way to the draft's file");
  });
});

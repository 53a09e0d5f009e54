// Review of files that are not plainly modified: deleted (no right side to edit or save),
// added, renamed, binary, one whose type changed from a file to a link, and one too large to
// show.
import assert from "node:assert/strict";
import { existsSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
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

const fileRow = (page, path) => page.locator(`.review-file-row[data-path="${path}"]`);
const header = (page) => page.locator(".review-detail-header");
const chipLabel = (page, n) => page.locator(`[data-hunk-chip="${n}"] .review-hunk-label`);

describe("review of deleted, added, renamed, binary and type-changed files", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;

  before(async () => {
    repo = makeFixtureRepo({
      committed: {
        "RELEASING.md": "# Releasing\n\nTag it.\nPush it.\n",
        "docs/old.md": "one\ntwo\nthree\n",
        "logo.bin": Buffer.from([0, 1, 2, 3, 0, 5]),
        "target.txt": "link me\n",
        "kind.txt": "plain file\n",
      },
      worktree: {
        "RELEASING.md": null,
        "added.ts": "export const added = 1;\n",
        "logo.bin": Buffer.from([0, 9, 9, 3, 0, 5]),
      },
    });
    git(repo, "mv", "docs/old.md", "docs/new.md");
    rmSync(join(repo, "kind.txt"));
    symlinkSync("target.txt", join(repo, "kind.txt"));
    [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
    await daemon.registerWorkspace(repo);
  });
  after(() => cleanup.run());

  async function openReview() {
    const { context, page } = await openApp(browser, daemon);
    cleanup.add(() => context.close());
    // Reads and writes of a file's content, as a save makes them.
    const files = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname.endsWith("/file")) files.push(`${request.method()} ${request.url()}`);
    });
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await fileRow(page, "RELEASING.md").waitFor();
    return { page, fileRequests: files };
  }

  async function select(page, path) {
    await fileRow(page, path).first().click();
    await page.locator(".review-detail-path", { hasText: path }).waitFor();
  }

  it("shows a deleted file as deleted, with no date, old-side lines and nothing to save", async () => {
    const { page, fileRequests } = await openReview();
    assert.equal(
      await fileRow(page, "RELEASING.md").locator(".review-file-path").textContent(),
      "RELEASING.md · deleted",
    );
    await select(page, "RELEASING.md");
    await header(page).locator(".review-deleted-badge", { hasText: "Deleted" }).waitFor();
    assert.equal(await header(page).getByText("Right pane editable").count(), 0);
    assert.equal(await header(page).getByRole("button", { name: "Open in Editor" }).count(), 0);
    assert.equal((await chipLabel(page, 1).textContent()).replace(/\s+/g, " ").trim(), "Hunk 1 L1 +0 -4");
    await page.locator(".review-diff-editor .editor.original .view-line", { hasText: "Tag it." }).waitFor();
    await screenshot(page, "review-deleted-file");

    // Ctrl+S in the diff's right side and from the page: the file is not written back.
    await page.locator(".review-diff-editor .editor.modified .view-lines").click();
    await page.keyboard.type("x");
    await page.keyboard.press("Control+s");
    await page.locator(".review-detail-path").click();
    await page.keyboard.press("Control+s");
    // Marking is asked for after both keys, so the save, had they started one, would have
    // read the file first.
    await page.getByRole("button", { name: "Mark Reviewed & Next" }).click();
    await fileRow(page, "RELEASING.md").getByTitle("Mark Unreviewed").waitFor();
    assert.deepEqual(fileRequests, []);
    assert.equal(existsSync(join(repo, "RELEASING.md")), false);
  });

  it("keeps added, renamed and type-changed files editable and a binary file as it was", async () => {
    const { page } = await openReview();
    await select(page, "added.ts");
    await header(page).getByText("Right pane editable").waitFor();
    assert.equal((await chipLabel(page, 1).textContent()).replace(/\s+/g, " ").trim(), "Hunk 1 L1 +1 -0");

    // A staged rename: the new path added, the old one deleted.
    await select(page, "docs/new.md");
    await header(page).getByText("Right pane editable").waitFor();
    await select(page, "docs/old.md");
    await header(page).locator(".review-deleted-badge").waitFor();
    await screenshot(page, "review-renamed-old-path");

    await select(page, "logo.bin");
    await page.getByText("Binary file diff cannot be displayed inline.").waitFor();
    assert.equal(await header(page).locator(".review-deleted-badge").count(), 0);
    assert.equal(await header(page).getByText("Right pane editable").count(), 0);

    // The link that replaced a file is listed as deleted and added; its diff adds the link's text.
    await waitFor(async () => (await fileRow(page, "kind.txt").count()) === 2, {
      what: "both rows of the type-changed file",
    });
    await select(page, "kind.txt");
    await header(page).getByText("Right pane editable").waitFor();
    assert.equal(await header(page).locator(".review-deleted-badge").count(), 0);
    assert.equal((await chipLabel(page, 1).textContent()).replace(/\s+/g, " ").trim(), "Hunk 1 L1 +0 -1");
    assert.doesNotMatch(await page.locator(".review-file-list").textContent(), /1970/);
    await screenshot(page, "review-type-changed-file");
  });

  it("says a file above the preview limit is too large to show, with its size, and stages it", async () => {
    // 13 MiB of text lines: a little over the 12 MB limit.
    const line = `${"y".repeat(63)}\n`;
    writeFileSync(join(repo, "huge.log"), line.repeat((13 * 1024 * 1024) / line.length));
    const { page } = await openReview();
    await fileRow(page, "huge.log").waitFor();
    await select(page, "added.ts");

    // While its diff is on its way, the pane says so for the file chosen, not the one before.
    const held = await holdRequests(page, (url) => url.searchParams.get("path") === "huge.log");
    const answers = [];
    page.on("response", (r) => {
      if (new URL(r.url()).searchParams.get("path") === "huge.log") answers.push(r);
    });
    await fileRow(page, "huge.log").click();
    await held.asked;
    await page.getByTestId("review-diff-waiting").getByText("Loading the diff of huge.log…").waitFor();
    assert.equal(await page.locator(".review-detail-path", { hasText: "added.ts" }).isVisible(), false);
    await screenshot(page, "review-diff-loading");
    held.release();

    const notice = page.getByTestId("diff-too-large");
    await notice.waitFor();
    assert.equal(
      (await notice.locator("p").first().textContent()).replace(/\s+/g, " "),
      "Too large to show: 13.0 MB, over the 12.0 MB preview limit · 212,992 lines",
    );
    await waitFor(() => answers.length > 0, { what: "the diff's answer" });
    assert.ok((await answers[0].body()).length < 4096, "the answer carries no contents");
    await header(page).locator(".review-detail-path", { hasText: "huge.log" }).waitFor();
    assert.equal(await header(page).getByRole("button", { name: "Open in Editor" }).count(), 0);
    await screenshot(page, "review-too-large-file");

    await page.getByRole("button", { name: /^Changes/ }).click();
    const row = page.getByTestId("git-changes-panel").locator('.git-panel-row[data-path="huge.log"]');
    await row.hover();
    await row.getByTitle("Stage File", { exact: true }).click();
    await waitFor(() => git(repo, "diff", "--cached", "--name-only").split("\n").includes("huge.log"), {
      what: "the file staged",
    });
    await header(page).locator(".review-staged-badge").waitFor();
    await notice.waitFor();

    await page.getByRole("button", { name: "Mark Reviewed & Next" }).click();
    await fileRow(page, "huge.log").getByTitle("Mark Unreviewed").waitFor();
  });
});

describe("review of a submodule's pointer", () => {
  const cleanup = new Cleanup();
  after(() => cleanup.run());

  it("shows the old and new commit as git's diff does, in Review and in a commit's detail, with nothing to edit", async () => {
    const lib = makeFixtureRepo({ committed: { "lib.txt": "one\n" } });
    const first = git(lib, "rev-parse", "HEAD").trim();
    const repo = makeFixtureRepo({ committed: { "a.txt": "a\n" } });
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "vendor/lib");
    git(repo, "commit", "-q", "-m", "add lib");
    writeFileSync(join(lib, "lib.txt"), "two\n");
    git(lib, "commit", "-q", "-am", "two");
    const second = git(lib, "rev-parse", "HEAD").trim();
    git(join(repo, "vendor/lib"), "-c", "protocol.file.allow=always", "pull", "-q");
    // What git's own diff shows for the moved pointer.
    assert.match(git(repo, "diff"), new RegExp(`-Subproject commit ${first}\n\\+Subproject commit ${second}\n`));

    const [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
    await daemon.registerWorkspace(repo);
    const { context, page } = await openApp(browser, daemon);
    cleanup.add(() => context.close());
    const fileRequests = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname.endsWith("/file")) fileRequests.push(request.method());
    });
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await fileRow(page, "vendor/lib").click();
    await page.locator(".review-detail-path", { hasText: "vendor/lib" }).waitFor();
    const side = (which, text) => page.locator(`.review-diff-editor .editor.${which} .view-line`, { hasText: text });
    await side("original", `Subproject commit ${first}`).waitFor();
    await side("modified", `Subproject commit ${second}`).waitFor();
    assert.equal((await chipLabel(page, 1).textContent()).replace(/\s+/g, " ").trim(), "Hunk 1 L1 +1 -1");
    assert.equal(await header(page).getByText("Right pane editable").count(), 0);
    await screenshot(page, "review-submodule-pointer");
    // Nothing to type into, and nothing saved.
    await side("modified", "Subproject commit").click();
    await page.keyboard.type("x");
    await page.keyboard.press("Control+s");
    await page.getByRole("button", { name: "Mark Reviewed & Next" }).click();
    await fileRow(page, "vendor/lib").getByTitle("Mark Unreviewed").waitFor();
    assert.equal(await side("modified", `Subproject commit ${second}x`).count(), 0);
    assert.deepEqual(fileRequests, []);

    // The commit that added it: the new pointer alone.
    await page.getByRole("button", { name: "Git Graph", exact: true }).click();
    await page.locator(".git-graph-row", { hasText: "add lib" }).click();
    await page.locator(".git-graph-file", { hasText: "vendor/lib" }).click();
    await page.locator(".git-graph-file.selected", { hasText: "vendor/lib" }).waitFor();
    await page.locator(".git-graph-diff", { hasText: `Subproject commit ${first}` }).waitFor();
    await screenshot(page, "git-graph-submodule-pointer");
  });
});

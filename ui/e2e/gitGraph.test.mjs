// The commit graph against a real daemon: rows and lanes of a history with a merge, the
// merge ring, refs, a commit's file diff, and the graph column width kept in storage.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Cleanup, git, makeFixtureRepo, openApp, screenshot, startWithWorkspace, waitFor } from "./harness.mjs";

function commitFile(repo, path, text, message) {
  writeFileSync(join(repo, path), text);
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", message);
}

const rows = (page) => page.locator(".git-graph-row");
const rowOf = (page, summary) => page.locator(".git-graph-row", { hasText: summary });

async function openGitMode(page) {
  await page.getByRole("button", { name: "Git Graph", exact: true }).click();
  await page.getByText("Commit History").waitFor();
}

describe("git graph", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;

  before(async () => {
    repo = makeFixtureRepo({ committed: { "a.txt": "one\n" } });
    git(repo, "checkout", "-q", "-b", "feature");
    commitFile(repo, "b.txt", "feature work\n", "feature work");
    git(repo, "checkout", "-q", "main");
    commitFile(repo, "a.txt", "one\ntwo from main\n", "main change\n\nWhy: a second line.");
    git(repo, "tag", "v1.0");
    git(repo, "merge", "-q", "--no-ff", "-m", "merge feature", "feature");
    writeFileSync(join(repo, "a.txt"), "uncommitted\n");
    ({ daemon, browser } = await startWithWorkspace(cleanup, repo));
  });
  after(() => cleanup.run());

  it("draws rows, lanes, the merge ring and refs, and shows a commit's diff", async () => {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    await openGitMode(page);
    await waitFor(async () => (await rows(page).count()) === 4, { what: "four commit rows" });
    await page.getByText("4 commits").waitFor();
    await page.getByText("Working Tree — 1 uncommitted file").waitFor();

    // Newest first: the merge, drawn as a ring with a curve to the feature lane.
    const merge = rows(page).nth(0);
    assert.match(await merge.textContent(), /merge feature/);
    const ring = merge.locator("circle");
    assert.equal(await ring.getAttribute("r"), "4.8");
    assert.equal(await ring.getAttribute("fill"), "var(--canvas-bg)");
    assert.equal(await merge.locator(".git-graph-lanes path").count(), 1, "one curve to the second parent's lane");
    assert.equal(await merge.locator(".git-graph-merge-icon").count(), 1, "the merge icon");
    assert.match(await merge.locator(".git-graph-ref").first().textContent(), /HEAD -> main/);

    // The feature commit sits on the second lane; the others on the first.
    const dotX = async (summary) => Number(await rowOf(page, summary).locator("circle").getAttribute("cx"));
    assert.equal(await dotX("feature work"), 24);
    assert.equal(await dotX("main change"), 10);
    assert.equal(await rowOf(page, "main change").locator("circle").getAttribute("r"), "4");
    assert.equal(await rowOf(page, "main change").locator('.git-graph-ref[data-kind="Tag"]').textContent(), "v1.0");

    await rowOf(page, "main change").click();
    await page.getByRole("heading", { name: "main change" }).waitFor();
    await page.locator(".git-graph-message", { hasText: "Why: a second line." }).waitFor();
    await page.locator(".git-graph-file.selected", { hasText: "a.txt" }).waitFor();
    await page.locator(".git-graph-diff", { hasText: "two from main" }).waitFor();
    await screenshot(page, "git-graph");
    await context.close();
  });

  it("keeps a dragged graph column width across a reload; a double-click fits the lanes", async () => {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    await openGitMode(page);
    await rows(page).first().waitFor();
    const header = page.locator(".git-graph-colheader .git-graph-colcell").first();
    const startWidth = (await header.boundingBox()).width;
    assert.equal(Math.round(startWidth), 56, "auto width of two lanes");

    const handle = page.locator(".git-graph-colheader").getByRole("separator", { name: "Resize graph column" });
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const stored = await page.evaluate(() => localStorage.getItem("lurvik.gitGraph.graphColWidth"));
    assert.equal(stored, "116");

    await page.reload();
    await openGitMode(page);
    await rows(page).first().waitFor();
    await waitFor(async () => Math.round((await header.boundingBox()).width) === 116, {
      what: "the stored width applied",
    });

    // Two lanes: fit width 2 * 14 + 22 = 50.
    await handle.dblclick();
    await waitFor(async () => Math.round((await header.boundingBox()).width) === 50, { what: "the fit width" });
    assert.equal(await page.evaluate(() => localStorage.getItem("lurvik.gitGraph.graphColWidth")), "50");
    await context.close();
  });
});

describe("git graph of a commit with a file too large to show", () => {
  const cleanup = new Cleanup();
  after(() => cleanup.run());

  it("says so with the file's size in place of its diff", async () => {
    const repo = makeFixtureRepo({ committed: { "a.txt": "one\n" } });
    // 13 MiB of text lines: a little over the 12 MB limit.
    commitFile(repo, "huge.log", `${"z".repeat(63)}\n`.repeat(212_992), "add the log");
    const { daemon, browser } = await startWithWorkspace(cleanup, repo);
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    cleanup.add(() => context.close());
    await openGitMode(page);
    await rowOf(page, "add the log").click();
    await page.locator(".git-graph-file.selected", { hasText: "huge.log" }).waitFor();
    await page
      .locator(".git-graph-diff")
      .getByText("13.0 MB, over the 12.0 MB preview limit · 212,992 lines", { exact: false })
      .waitFor();
    await screenshot(page, "git-graph-too-large-file");
  });
});

describe("git graph counts", () => {
  const cleanup = new Cleanup();
  after(() => cleanup.run());

  it("counts the uncommitted files as git status lists them, and says 1 commit of a shallow clone", async () => {
    const source = makeFixtureRepo({ committed: { "a.txt": "one\n" } });
    commitFile(source, "a.txt", "one\ntwo\n", "second");
    const repo = `${source}-shallow`;
    git(source, "clone", "-q", "--depth", "1", `file://${source}`, repo);
    cleanup.add(() => rmSync(repo, { recursive: true, force: true }));
    // Staged and changed again (one line of git status), and one file git does not know.
    writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\n");
    git(repo, "add", "a.txt");
    writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\nfour\n");
    writeFileSync(join(repo, "new.txt"), "new\n");
    assert.equal(git(repo, "status", "--short").trim().split("\n").length, 2);
    const { daemon, browser } = await startWithWorkspace(cleanup, repo);
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    cleanup.add(() => context.close());
    await openGitMode(page);
    await rowOf(page, "second").waitFor();
    await page.getByText(/^Working Tree — \d+ uncommitted files?$/).waitFor();
    assert.deepEqual(
      [
        await page.locator(".git-graph-pill").textContent(),
        await page.getByText(/^Working Tree — \d+ uncommitted files?$/).textContent(),
      ],
      ["1 commit", "Working Tree — 2 uncommitted files"],
    );
    // The sidebar's Changes counts the same files.
    assert.equal(
      await page
        .getByRole("button", { name: /^Changes/ })
        .locator(".sidebar-badge")
        .textContent(),
      "2",
    );
    await screenshot(page, "git-graph-counts");
  });
});

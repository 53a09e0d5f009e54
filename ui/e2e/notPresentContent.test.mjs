// A partial clone whose promisor remote is gone: where the daemon cannot read a blob the review
// and the commit graph say that its content is not present, never a count of 0, and the file
// can still be marked reviewed and unstaged whole.
import assert from "node:assert/strict";
import { renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  git,
  makeFixtureRepo,
  openApp,
  screenshot,
  startWithWorkspace,
  tempDir,
  waitFor,
} from "./harness.mjs";

const numbers = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `${from + i}\n`).join("");
const fileRow = (page, path) => page.locator(`.review-file-row[data-path="${path}"]`);

describe("content a partial clone's remote cannot give", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let clone;
  let reason;

  before(async () => {
    const origin = makeFixtureRepo({ committed: { "f.txt": numbers(1, 20), "keep.txt": "kept\n" } });
    writeFileSync(join(origin, "f.txt"), numbers(1, 24));
    git(origin, "commit", "-q", "-am", "second");
    git(origin, "config", "uploadpack.allowFilter", "true");
    clone = join(tempDir("clone"), "repo");
    git(origin, "clone", "-q", "--filter=blob:none", `file://${origin}`, clone);
    // Back at the first commit, whose f.txt was never fetched, with the second's staged.
    git(clone, "reset", "-q", "--soft", "HEAD~1");
    writeFileSync(join(clone, "new.txt"), "new\n");
    const missing = git(clone, "rev-parse", "HEAD:f.txt").trim();
    reason = `not present in this partial clone: could not fetch ${missing} from promisor remote 'origin'`;
    renameSync(origin, `${origin}.gone`);
    ({ daemon, browser } = await startWithWorkspace(cleanup, clone));
  });
  after(() => cleanup.run());

  it("the review says which lines are unknown and why, and marks such a file reviewed whole", async () => {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    cleanup.add(() => context.close());
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await fileRow(page, "new.txt").locator(".review-add", { hasText: "+1" }).waitFor();
    const row = fileRow(page, "f.txt");
    await row.getByRole("img", { name: `Lines unknown: ${reason}`, exact: true }).waitFor();
    assert.equal(await row.locator(".review-add, .review-del").count(), 0);
    const totals = page.locator(".review-progress-row");
    await totals.getByRole("img", { name: "Lines unknown: the content of a file in it is not present" }).waitFor();
    assert.equal(await totals.locator(".review-add, .review-del").count(), 0);

    await row.click();
    await page.locator(".review-detail-path", { hasText: "f.txt" }).waitFor();
    await page
      .getByTestId("diff-not-present")
      .getByText(`The diff cannot be shown: the content is ${reason}.`, { exact: true })
      .waitFor();
    await screenshot(page, "review-content-not-present");

    await row.getByRole("button", { name: "Mark File Reviewed", exact: true }).click();
    await row.getByRole("button", { name: "Mark Unreviewed", exact: true }).waitFor();
  });

  it("the commit graph lists the commit's file with its lines unknown and says why in place of its diff", async () => {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    cleanup.add(() => context.close());
    await page.getByRole("button", { name: "Git Graph", exact: true }).click();
    await page.locator(".git-graph-row", { hasText: "second" }).click();
    const file = page.locator(".git-graph-file", { hasText: "f.txt" });
    await file.getByRole("img", { name: `Lines unknown: ${reason}`, exact: true }).waitFor();
    assert.equal(await file.locator(".git-graph-add, .git-graph-del").count(), 0);
    await file.click();
    await page
      .getByTestId("diff-not-present")
      .getByText(`The diff cannot be shown: the content is ${reason}.`, { exact: true })
      .waitFor();
    await screenshot(page, "git-graph-content-not-present");
  });

  it("unstages the file as git's restore does, needing none of it", async () => {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    cleanup.add(() => context.close());
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    await panel.getByText("STAGED (1)", { exact: true }).waitFor();
    const staged = panel.locator('.git-panel-row[data-path="f.txt"]');
    await staged.hover();
    await staged.getByRole("button", { name: "Unstage File", exact: true }).click();
    await panel.getByText("STAGED (0)", { exact: true }).waitFor();
    await waitFor(() => git(clone, "diff", "--cached", "--name-only") === "", { what: "an empty index diff" });
  });
});

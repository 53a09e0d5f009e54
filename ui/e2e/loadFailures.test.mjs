// Each view shows its failed load's reason, in the daemon's words, where the view is: never an
// empty answer nor an earlier one (another workspace's, a replaced commit's, a refused
// baseline's name) as if it were current.
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, renameSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  git,
  launchChromium,
  makeFixtureRepo,
  screenshot,
  startDaemon,
  waitFor,
} from "./harness.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const failure = (scope) => scope.getByTestId("load-failure");
const switcherName = (page) => page.locator(".switcher-button .switcher-name");

/** Makes a loose object unreadable, as a disk error or a bad copy leaves it. */
function spoilObject(repo, sha) {
  const path = join(repo, ".git", "objects", sha.slice(0, 2), sha.slice(2));
  chmodSync(path, 0o644);
  writeFileSync(path, "not a zlib stream");
}

/** A repository of three commits: first, second (adds b.txt), third. */
function threeCommits() {
  const repo = makeFixtureRepo({ committed: { "a.txt": "one\n" } });
  writeFileSync(join(repo, "a.txt"), "two\n");
  writeFileSync(join(repo, "b.txt"), "b\n");
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", "second");
  writeFileSync(join(repo, "a.txt"), "three\n");
  git(repo, "commit", "-q", "-am", "third");
  return repo;
}

describe("load failures", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;

  before(async () => {
    [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  /** The daemon's answer to a route, as the page would get it: its error text when refused. */
  async function daemonAnswer(path) {
    const reply = await fetch(daemon.baseUrl + path, { headers: { Authorization: `Bearer ${daemon.token}` } });
    return reply.ok ? { ok: true, body: await reply.json() } : { ok: false, error: (await reply.json()).error };
  }

  async function open(workspaceId) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    cleanup.add(() => context.close());
    const page = await context.newPage();
    await recordToasts(page);
    await page.addInitScript((id) => localStorage.setItem("lurvik.activeWorkspaceId", id), workspaceId);
    await page.goto(`${daemon.baseUrl}/?token=${encodeURIComponent(daemon.token)}`);
    return page;
  }

  it("shows the reason a commit or the history could not be read, never an empty history", async () => {
    const repo = threeCommits();
    const ws = await daemon.registerWorkspace(repo);
    const second = git(repo, "rev-parse", "HEAD~1").trim();
    spoilObject(repo, git(repo, "rev-parse", "HEAD~1:b.txt").trim());
    const page = await open(ws.id);
    expectPageProblems(page, /\/git\/commits\/\S+ → 500/, /\/git\/graph\S* → 400/);
    await page.getByRole("button", { name: "Git Graph", exact: true }).click();
    await page.getByText("3 commits").waitFor();

    const commit = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/commits/${second}`);
    assert.equal(commit.ok, false);
    await page.locator(".git-graph-row", { hasText: "second" }).click();
    const detail = page.locator(".git-graph-detail");
    await failure(detail).getByText(commit.error).waitFor();

    spoilObject(repo, git(repo, "rev-parse", "HEAD~2").trim());
    const graph = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/graph?limit=300&offset=0`);
    assert.equal(graph.ok, false);
    await page.locator(".git-graph-header").getByRole("button", { name: "Refresh" }).click();
    await failure(page.locator(".git-graph-history")).getByText(graph.error).waitFor();
    assert.equal(await page.locator(".git-graph-pill").count(), 0, "no count of commits");
    assert.equal(await page.locator(".git-graph-row").count(), 0, "no rows of the earlier reading");
    await screenshot(page, "load-failure-graph");
  });

  it("shows nothing of the workspace shown before where the next one's folder was moved away", async () => {
    const shownFirst = makeFixtureRepo({ committed: { "alpha.txt": "a\n" }, worktree: { "alpha.txt": "a changed\n" } });
    const moved = makeFixtureRepo({ committed: { "omega.txt": "o\n" } });
    const first = await daemon.registerWorkspace(shownFirst);
    const gone = await daemon.registerWorkspace(moved);
    renameSync(moved, `${moved}-moved`);
    const page = await open(first.id);
    const alphaRow = page.locator('[data-testid="tree-row"][data-path="alpha.txt"]');
    await alphaRow.waitFor();
    await page.keyboard.press("Control+2");
    await page.locator('.review-file-row[data-path="alpha.txt"]').waitFor();

    expectPageProblems(page, new RegExp(`/workspaces/${gone.id}/\\S+ → \\d+`));
    await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
    await page.locator(`[data-testid="switcher-workspace"][data-workspace-id="${gone.id}"]`).click();
    await waitFor(async () => (await switcherName(page).textContent()) === basename(moved), { what: "the switch" });

    // Files: the daemon's reason, not the earlier tree with its marks.
    const tree = await daemonAnswer(`/api/v1/workspaces/${gone.id}/tree?include_hidden=false`);
    assert.equal(tree.ok, false);
    await failure(page.locator(".file-tree")).getByText(tree.error).waitFor();
    assert.equal(await alphaRow.count(), 0);

    // Review and Changes: the daemon's reason where it refuses, and never the earlier workspace's files.
    const overview = await daemonAnswer(`/api/v1/workspaces/${gone.id}/review/overview?baseline=HEAD`);
    if (!overview.ok) await failure(page.getByTestId("review-view")).getByText(overview.error).waitFor();
    else await page.locator(".review-clean").waitFor();
    assert.equal(await page.locator('.review-file-row[data-path="alpha.txt"]').count(), 0);
    await page.getByRole("button", { name: /^Changes/ }).click();
    const status = await daemonAnswer(`/api/v1/workspaces/${gone.id}/git/status`);
    const panel = page.getByTestId("git-changes-panel");
    if (!status.ok) await failure(panel).getByText(status.error).waitFor();
    else await page.getByText("This workspace is not a Git repository.").waitFor();
    assert.equal(await page.locator('.git-panel-row[data-path="alpha.txt"]').count(), 0);
    await screenshot(page, "load-failure-moved-workspace");
  });

  it("shows the amended commit in the detail pane once the page amended it", async () => {
    const repo = threeCommits();
    const ws = await daemon.registerWorkspace(repo);
    writeFileSync(join(repo, "c.txt"), "c\n");
    git(repo, "add", "c.txt");
    const page = await open(ws.id);
    await page.getByRole("button", { name: "Git Graph", exact: true }).click();
    const heading = page.locator(".git-graph-detail-summary");
    await waitFor(async () => (await heading.textContent()) === "third", { what: "the newest commit shown" });

    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    await panel.locator('.git-panel-row[data-path="c.txt"]').waitFor();
    await panel.getByLabel("Amend HEAD").check();
    await panel.locator("textarea").fill("third, amended");
    await panel.locator("textarea").press("Control+Enter");
    await waitFor(() => git(repo, "log", "-1", "--format=%s").trim() === "third, amended", { what: "the amend" });
    await page.locator(".git-graph-row").first().getByText("third, amended").waitFor();
    await waitFor(async () => (await heading.textContent()) === "third, amended", {
      what: "the detail of the amended commit",
    });
    await page.locator(".git-graph-file", { hasText: "c.txt" }).waitFor();
  });

  it("shows why the review's changes could not be read again, without the earlier numbers", async () => {
    const repo = makeFixtureRepo({ committed: { "a.txt": "a\n" }, worktree: { "a.txt": "a changed\n" } });
    const ws = await daemon.registerWorkspace(repo);
    const page = await open(ws.id);
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await page.getByTestId("review-progress").waitFor();

    // As the daemon answers when an object of the repository cannot be read.
    const reason = "git error: failed to inflate loose object";
    expectPageProblems(page, /review\/overview\S* → 400/);
    await page.route("**/review/overview?*", (route) =>
      route.fulfill({
        status: 400,
        contentType: "application/json",
        body: JSON.stringify({ error: reason, code: "bad_request" }),
      }),
    );
    writeFileSync(join(repo, "b.txt"), "new\n");
    const review = page.getByTestId("review-view");
    await failure(review).getByText(reason).waitFor();
    assert.equal(await page.getByTestId("review-progress").count(), 0, "no earlier numbers");
    assert.equal(await page.locator('.review-file-row[data-path="a.txt"]').count(), 0, "no earlier files");

    await page.unroute("**/review/overview?*");
    writeFileSync(join(repo, "c.txt"), "new\n");
    await page.locator('.review-file-row[data-path="c.txt"]').waitFor();
    assert.equal(await failure(review).count(), 0);
  });

  it("names the baseline the review shows when a typed one is refused", async () => {
    const repo = makeFixtureRepo({ committed: { "a.txt": "a\n" }, worktree: { "a.txt": "a changed\n" } });
    const ws = await daemon.registerWorkspace(repo);
    const page = await open(ws.id);
    expectPageProblems(page, /review\/overview\?baseline=nope123 → 4\d\d/);
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await page.locator('.review-file-row[data-path="a.txt"]').waitFor();
    const picker = page.getByRole("button", { name: "Compare Base Ref" });
    const before = await picker.textContent();
    await picker.click();
    await page.getByPlaceholder("Filter branches or enter ref…").fill("nope123");
    await page.getByPlaceholder("Filter branches or enter ref…").press("Enter");
    await toastShown(page, "nope123");
    await waitFor(async () => (await picker.textContent()) === before, {
      what: "the picker naming the shown baseline",
    });
    assert.doesNotMatch(await picker.textContent(), /nope123/);
  });
  it("shows the graph's and the status's failure with nothing earlier once the folder moved away, and recovers by itself once it is back", async () => {
    const repo = threeCommits();
    writeFileSync(join(repo, "a.txt"), "four\n");
    writeFileSync(join(repo, "c.txt"), "c\n");
    const ws = await daemon.registerWorkspace(repo);
    const page = await open(ws.id);
    const graphButton = page.getByRole("button", { name: "Git Graph", exact: true });
    await graphButton.click();
    await page.getByText("3 commits").waitFor();
    await page.getByText("Working Tree — 2 uncommitted files").waitFor();
    await page.getByRole("button", { name: "Code", exact: true }).click();

    expectPageProblems(page, new RegExp(`/workspaces/${ws.id}/\\S+ → \\d+`));
    renameSync(repo, `${repo}-away`);
    await graphButton.click();
    const graph = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/graph?limit=300&skip=0`);
    assert.equal(graph.ok, false);
    const history = page.locator(".git-graph-history");
    await failure(history).getByText(graph.error).waitFor();
    assert.equal(await page.locator(".git-graph-row").count(), 0, "no commits of the earlier reading");
    const status = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/status`);
    assert.equal(status.ok, false);
    await page.locator(".git-graph-worktree").waitFor({ state: "detached" });
    assert.equal(await page.locator(".git-graph-detail-summary").count(), 0, "no earlier commit's detail");
    await screenshot(page, "load-failure-graph-moved-away");

    // Changes: the reason and a Retry beside the commit box, which keeps what was typed.
    await page.getByRole("button", { name: /^Changes/ }).click();
    const panel = page.getByTestId("git-changes-panel");
    await failure(panel).getByText(status.error).waitFor();
    await panel.locator("textarea").fill("kept message");
    assert.equal(await panel.locator('.git-panel-row[data-path="c.txt"]').count(), 0);
    await failure(panel).getByRole("button", { name: "Retry" }).waitFor();
    await screenshot(page, "load-failure-changes-moved-away");

    // Back: each view reads again by itself, with no event and no click.
    renameSync(`${repo}-away`, repo);
    await panel.locator('.git-panel-row[data-path="c.txt"]').waitFor({ timeout: 30000 });
    assert.equal(await failure(panel).count(), 0);
    assert.equal(await panel.locator("textarea").inputValue(), "kept message");
    await page.getByRole("button", { name: "Files", exact: true }).click();
    await page.locator('[data-testid="tree-row"][data-path="c.txt"]').waitFor({ timeout: 30000 });
    await page.getByText("3 commits").waitFor({ timeout: 30000 });
    assert.equal(await failure(history).count(), 0);
    await page.getByText("Working Tree — 2 uncommitted files").waitFor();
  });

  it("says in the graph shown, as in Changes, that the folder moved away, with no click", async () => {
    const repo = threeCommits();
    writeFileSync(join(repo, "c.txt"), "c\n");
    const ws = await daemon.registerWorkspace(repo);
    const page = await open(ws.id);
    await page.getByRole("button", { name: "Git Graph", exact: true }).click();
    await page.getByText("3 commits").waitFor();
    await page.locator(".git-graph-detail-summary").waitFor();
    const history = page.locator(".git-graph-history");

    expectPageProblems(page, new RegExp(`/workspaces/${ws.id}/\\S+ → \\d+`));
    renameSync(repo, `${repo}-away`);
    const status = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/status`);
    assert.equal(status.ok, false);
    const graph = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/graph?limit=300&skip=0`);
    assert.equal(graph.ok, false);
    // The folder's change reaches the page as any change does: the graph says so with the status.
    await failure(history).getByText(graph.error).waitFor();
    assert.equal(await page.locator(".git-graph-row").count(), 0, "no commits of the earlier reading");
    assert.equal(await page.locator(".git-graph-detail-summary").count(), 0, "no earlier commit's detail");
    await page.getByRole("button", { name: /^Changes/ }).click();
    await failure(page.getByTestId("git-changes-panel")).getByText(status.error).waitFor();
    renameSync(`${repo}-away`, repo);
  });

  it("says why the refs, the worktrees and the notes could not be read, shows none of the earlier ones, and reads them again", async () => {
    const repo = makeFixtureRepo({ committed: { "a.txt": "a\n" }, worktree: { "a.txt": "a changed\n" } });
    git(repo, "branch", "feature");
    const ws = await daemon.registerWorkspace(repo);
    await daemon.api(`/api/v1/workspaces/${ws.id}/review/notes`, {
      method: "POST",
      body: JSON.stringify({ file_path: "a.txt", line_number: 1, body: "a note" }),
    });
    const page = await open(ws.id);
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await page.getByRole("button", { name: "Copy Notes (1)" }).waitFor();

    // As the daemon answers when it cannot read them.
    const reason = "git error: corrupted packed references file";
    expectPageProblems(page, /\/git\/(refs|worktrees) → 400/, /review\/notes → 400/);
    const refused = (route) =>
      route.fulfill({
        status: 400,
        contentType: "application/json",
        body: JSON.stringify({ error: reason, code: "bad_request" }),
      });
    for (const path of ["**/git/refs", "**/git/worktrees", "**/review/notes"]) await page.route(path, refused);
    writeFileSync(join(repo, "b.txt"), "new\n");
    const review = page.getByTestId("review-view");
    await failure(review).filter({ hasText: "The review notes could not be read." }).getByText(reason).waitFor();
    assert.equal(await page.getByRole("button", { name: /^Copy Notes/ }).count(), 0, "no earlier count of notes");
    await page.getByRole("button", { name: "Compare Base Ref" }).click();
    const picker = page.locator(".review-picker-popover");
    await failure(picker).getByText(reason).waitFor();
    assert.equal(await picker.getByRole("button", { name: "feature" }).count(), 0, "no earlier branches");
    await screenshot(page, "load-failure-refs");
    await page.keyboard.press("Escape");
    await page.getByTitle("Switch Workspace (Ctrl+Alt+P)").click();
    await failure(page.locator(".switcher")).getByText(reason).waitFor();
    await page.keyboard.press("Escape");

    for (const path of ["**/git/refs", "**/git/worktrees", "**/review/notes"]) await page.unroute(path);
    await page.getByRole("button", { name: "Copy Notes (1)" }).waitFor({ timeout: 30000 });
    assert.equal(await failure(review).count(), 0);
    await page.getByRole("button", { name: "Compare Base Ref" }).click();
    await picker.getByRole("button", { name: "feature" }).waitFor();
    assert.equal(await failure(picker).count(), 0);
  });
  it("says so where git cannot list the refs, in the baseline picker and the graph, never dropping branches silently", async () => {
    const repo = threeCommits();
    git(repo, "branch", "feature", "HEAD~1");
    git(repo, "tag", "v1", "HEAD~2");
    const ws = await daemon.registerWorkspace(repo);
    const page = await open(ws.id);
    await page.getByRole("button", { name: "Git Graph", exact: true }).click();
    await page.locator('.git-graph-ref[data-kind="LocalBranch"]', { hasText: "feature" }).waitFor();

    expectPageProblems(page, /\/git\/(refs|graph\S*) → \d+/);
    git(repo, "pack-refs", "--all");
    appendFileSync(join(repo, ".git", "packed-refs"), "junk line\n");
    const refs = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/refs`);
    assert.equal(refs.ok, false, "the daemon lists refs git refuses to list");
    const graph = await daemonAnswer(`/api/v1/workspaces/${ws.id}/git/graph?limit=300&skip=0`);
    assert.equal(graph.ok, false, "the daemon draws a graph of refs git refuses to list");

    await page.locator(".git-graph-header").getByRole("button", { name: "Refresh" }).click();
    await failure(page.locator(".git-graph-history")).getByText(graph.error).waitFor();
    assert.equal(await page.locator(".git-graph-row").count(), 0);
    await page.getByRole("button", { name: "Review", exact: true }).click();
    await page.getByRole("button", { name: "Compare Base Ref" }).click();
    await failure(page.locator(".review-picker-popover")).getByText(refs.error).waitFor();
    await screenshot(page, "load-failure-packed-refs");
  });
});

// Review view benchmarks in headless Chromium against a real daemon (run by hand after
// `npm run build` in ui/ and a build of lurvik-daemon):
//
//   node bench/ui_review_bench.mjs [rounds]
//
// 1. Open a 10,000-line file with 200 hunks in review, from the click on its row until all
//    200 hunk chips and the diff's first lines show. Peer: the same page fetching the same
//    diff from the daemon and parsing it, which is what the view waits for at least.
// 2. One hunk round trip: a click on a chip's "Mark Hunk Reviewed" until the progress badge
//    shows the new count, with the requests it caused (until the badge updates, and in all
//    once the page is quiet for 1 s, reloads started by the daemon's events included).
//    Peer: the same mark sent alone with fetch from the page.
import { launchChromium, makeFixtureRepo, openApp, startDaemon, waitFor } from "../ui/e2e/harness.mjs";
import { largeFilePair } from "../ui/e2e/review/largeDiff.mjs";

const rounds = Number(process.argv[2] ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const { before, after } = largeFilePair(10000, 200);
const repo = makeFixtureRepo({
  committed: { "a.txt": "small\n", "large.txt": before },
  worktree: { "a.txt": "small, changed\n", "large.txt": after },
});
const daemon = await startDaemon();
const browser = await launchChromium();
try {
  const ws = await daemon.registerWorkspace(repo);
  const { page } = await openApp(browser, daemon);
  await page.getByRole("button", { name: "Review", exact: true }).click();
  await page.locator('.review-file-row[data-path="large.txt"]').waitFor();

  // In-page timers: the time from a click to a condition, checked every 4 ms.
  // A condition is {chips, line} (that many chips and a diff line holding the text) or
  // {progress} (the badge holding the text); the page's content policy allows no eval.
  const clickUntil = (selector, condition) =>
    page.evaluate(
      ({ selector, condition }) =>
        new Promise((resolve) => {
          const done = () =>
            condition.progress !== undefined
              ? document.querySelector('[data-testid="review-progress"]').textContent.includes(condition.progress)
              : document.querySelectorAll("[data-hunk-chip]").length === condition.chips &&
                (condition.line === undefined ||
                  [...document.querySelectorAll(".monaco-diff-editor .view-line")].some((l) => l.textContent.includes(condition.line)));
          const t0 = performance.now();
          document.querySelector(selector).click();
          const check = () => (done() ? resolve(performance.now() - t0) : setTimeout(check, 4));
          check();
        }),
      { selector, condition },
    );

  const allChips = { chips: 200, line: "line 1:" };
  const openTimes = [];
  const fetchTimes = [];
  for (let r = 0; r < rounds; r++) {
    await clickUntil('.review-file-row[data-path="a.txt"]', { chips: 1 });
    openTimes.push(await clickUntil('.review-file-row[data-path="large.txt"]', allChips));
    console.error(`open round ${r + 1}: ${fmt(openTimes.at(-1))}`);
    fetchTimes.push(
      await page.evaluate(async ({ id, token }) => {
        const t0 = performance.now();
        const reply = await fetch(`/api/v1/workspaces/${id}/git/diff?path=large.txt&scope=head&baseline=HEAD`, {
          headers: { Authorization: `Bearer ${token}` },
        });
        await reply.json();
        return performance.now() - t0;
      }, { id: ws.id, token: daemon.token }),
    );
  }

  const requests = [];
  page.on("request", (req) => {
    if (req.url().includes("/api/v1/")) requests.push({ at: Date.now(), what: `${req.method()} ${new URL(req.url()).pathname}` });
  });
  const quiet = () => waitFor(() => requests.length === 0 || Date.now() - requests.at(-1).at > 1000, { what: "a quiet page", timeoutMs: 30000 });
  const markTimes = [];
  const beforeUpdate = [];
  const total = [];
  for (let r = 0; r < rounds; r++) {
    await quiet();
    requests.length = 0;
    const reviewed = r + 1;
    const t = await clickUntil(
      `[data-hunk-chip="${reviewed}"] button[title="Mark Hunk Reviewed"]`,
      { progress: `${reviewed}/201 hunks` },
    );
    markTimes.push(t);
    console.error(`mark round ${r + 1}: ${fmt(t)}`);
    beforeUpdate.push(requests.length);
    await quiet();
    total.push(requests.length);
  }
  const kinds = [...new Set(requests.map((q) => q.what.replace(/workspaces\/[^/]+/, "workspaces/{id}")))].join(", ");

  const peerMarks = [];
  for (let r = 0; r < rounds; r++) {
    peerMarks.push(
      await page.evaluate(async ({ id, token, hash }) => {
        const t0 = performance.now();
        const reply = await fetch(`/api/v1/workspaces/${id}/review/mark`, {
          method: "POST",
          headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
          body: JSON.stringify({ baseline_ref: "HEAD", targets: [{ file_path: "a.txt", hunk_hashes: [hash] }], reviewed: r % 2 === 0 }),
        });
        await reply.json();
        return performance.now() - t0;
      }, { id: ws.id, token: daemon.token, hash: "0".repeat(64) }),
    );
  }

  console.log(`rounds: ${rounds} (medians)`);
  console.log(`open 10,000 lines / 200 hunks until all chips show: ${fmt(median(openTimes))}`);
  console.log(`  peer, fetch and parse of the same diff:           ${fmt(median(fetchTimes))}  ratio ${(median(openTimes) / median(fetchTimes)).toFixed(1)}`);
  console.log(`mark one hunk reviewed until the progress updates:  ${fmt(median(markTimes))}`);
  console.log(`  peer, the mark request alone:                      ${fmt(median(peerMarks))}  ratio ${(median(markTimes) / median(peerMarks)).toFixed(1)}`);
  console.log(`  requests until the update: ${median(beforeUpdate)}; in all once quiet: ${median(total)} (${kinds})`);
} finally {
  await browser.close();
  await daemon.stop();
}

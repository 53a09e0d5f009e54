// Cold start of the browser front end: from navigation to the first file-tree row, on a
// repository of 14,850 files (LURVIK_BENCH_FILES for another size), in a fresh browser
// context each round (no cache, no storage). The page itself records when the first row is in
// its document and when the frame that shows it has been drawn (the figure compared): the
// driver's own wait for the row polls from outside the page at growing intervals (up to 500 ms
// apart), so the moment it notices the row is printed apart.
// Peer: the same start-up requests sent straight from Node.js, in the same order and
// grouping as the page sends them (what the page cannot be faster than): the workspace list
// alone, then everything else at once.
//
// Usage: node bench/ui/cold_start.mjs   (after scripts/build.sh and `npm run build` in ui/)
import { cpus, loadavg } from "node:os";
import { generateRepo, launchChromium, median, ROUNDS, startDaemon } from "./bench_support.mjs";

const FILES = Number(process.env.LURVIK_BENCH_FILES ?? 14850);

async function peerStartup(daemon, id) {
  const started = performance.now();
  await daemon.api("/api/v1/workspaces");
  const w = `/api/v1/workspaces/${id}`;
  await Promise.all([
    daemon.api("/api/v1/host/info"),
    daemon.api("/api/v1/workspaces/discover"),
    daemon.api(`${w}/tree?include_hidden=false`),
    daemon.api(`${w}/files`),
    daemon.api(`${w}/git/status`),
    daemon.api(`${w}/review/overview?baseline=HEAD`),
    daemon.api("/api/v1/workspaces"),
    daemon.api(`${w}/git/refs`),
    daemon.api(`${w}/git/worktrees`),
    daemon.api(`${w}/review/notes`),
    daemon.api("/api/v1/workspaces/discover"),
  ]);
  return performance.now() - started;
}

const repo = generateRepo(FILES, 200);
const daemon = await startDaemon();
const browser = await launchChromium();
try {
  const { id } = await daemon.registerWorkspace(repo);
  // One warm-up of the daemon's own caches (the page cache of the file system, git's index).
  await peerStartup(daemon, id);

  const ui = [];
  const noticed = [];
  const peer = [];
  const scriptBytes = [];
  const firstScript = [];
  const firstRequest = [];
  const inDocument = [];
  for (let round = 0; round < ROUNDS; round++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    // The first row in the page's document, then the task after the next frame (drawn).
    await page.addInitScript(() => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector('[data-testid="tree-row"]')) return;
        seen.disconnect();
        performance.mark("lurvik-first-tree-row");
        requestAnimationFrame(() => setTimeout(() => performance.mark("lurvik-first-tree-row-drawn"), 0));
      });
      seen.observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${daemon.baseUrl}/?token=${daemon.token}`, { waitUntil: "commit" });
    await page.locator('[data-testid="tree-row"]').first().waitFor({ timeout: 120000 });
    noticed.push(await page.evaluate(() => performance.now()));
    ui.push(
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const drawn = () => performance.getEntriesByName("lurvik-first-tree-row-drawn")[0]?.startTime;
            const check = () => (drawn() !== undefined ? resolve(drawn()) : setTimeout(check, 5));
            check();
          }),
      ),
    );
    const loaded = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => ({ name: e.name, type: e.initiatorType, start: e.startTime, bytes: e.decodedBodySize })),
    );
    const scripts = loaded.filter((e) => e.type === "script" || e.name.endsWith(".js"));
    scriptBytes.push(scripts.reduce((sum, e) => sum + e.bytes, 0));
    firstScript.push(scripts[0]?.bytes ?? 0);
    firstRequest.push(Math.min(...loaded.filter((e) => e.name.includes("/api/v1/")).map((e) => e.start)));
    inDocument.push(await page.evaluate(() => performance.getEntriesByName("lurvik-first-tree-row")[0]?.startTime ?? NaN));
    await context.close();
    peer.push(await peerStartup(daemon, id));
  }
  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
  console.log(`cold start to first tree row, ${FILES} files, median of ${ROUNDS}`);
  console.log(`  browser front end, first row drawn: ${median(ui).toFixed(0)} ms   (${fmt(ui)})`);
  console.log(`  peer, the same requests from Node.js: ${median(peer).toFixed(0)} ms   (${fmt(peer)})`);
  console.log(`  ratio front end / peer: ${(median(ui) / median(peer)).toFixed(2)}`);
  const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;
  console.log(`  first script ${kb(median(firstScript))}, all scripts before the first row ${kb(median(scriptBytes))}`);
  console.log(`  first row in the page's document ${median(inDocument).toFixed(0)} ms   (${fmt(inDocument)})`);
  console.log(`  noticed by the driver's polling ${median(noticed).toFixed(0)} ms   (${fmt(noticed)})`);
  console.log(`  first API request ${median(firstRequest).toFixed(0)} ms after navigation   (${fmt(firstRequest)})`);
  console.log(`  machine load (1 min): ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
} finally {
  await browser.close();
  await daemon.stop();
}

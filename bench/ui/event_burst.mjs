// The event burst: 200 tracked files are touched within one second while the page shows the
// workspace. Counts the API requests the page sends and the time until it is quiet again
// (no request open and none started for 1 s), from the first touch to the last answer.
// Peer: a bare event-socket client in the same browser, subscribed to the same workspace:
// the envelopes the daemon sends and the time of the last one.
//
// Usage: node bench/ui/event_burst.mjs   (after scripts/build.sh and `npm run build` in ui/)
import { appendFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { generateRepo, git, launchChromium, median, ROUNDS, startDaemon, waitFor } from "./bench_support.mjs";

const TOUCHED = 200;
const QUIET_MS = 1000;

const repo = generateRepo(2000, 0);
const tracked = git(repo, "ls-files").split("\n").filter((p) => p.endsWith(".txt") || p.endsWith(".md")).slice(0, TOUCHED);
if (tracked.length < TOUCHED) throw new Error(`only ${tracked.length} text files to touch`);

// The kind of a request: its path below the workspace (or the top-level path), no query.
const kindOf = (url) => new URL(url).pathname.replace(/^\/api\/v1\//, "").replace(/^workspaces\/[^/]+\//, "");

/** The most requests of one kind open at the same time. */
function mostInFlight(list) {
  const edges = [];
  for (const r of list) edges.push([r.started, 1, r.kind], [r.ended ?? Infinity, -1, r.kind]);
  edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const open = {};
  const most = {};
  for (const [, delta, kind] of edges) {
    open[kind] = (open[kind] ?? 0) + delta;
    most[kind] = Math.max(most[kind] ?? 0, open[kind]);
  }
  return most;
}

const daemon = await startDaemon();
const browser = await launchChromium();
try {
  const { id } = await daemon.registerWorkspace(repo);
  const context = await browser.newContext();
  const page = await context.newPage();
  const requests = [];
  page.on("request", (request) => {
    const url = request.url();
    if (url.includes("/api/v1/") && !url.includes("/api/v1/ws")) requests.push({ started: Date.now(), ended: null, request, kind: kindOf(url) });
  });
  const finish = (request) => {
    const entry = requests.find((r) => r.request === request);
    if (entry) entry.ended = Date.now();
  };
  page.on("requestfinished", finish);
  page.on("requestfailed", finish);
  await page.goto(`${daemon.baseUrl}/?token=${daemon.token}`);
  await page.locator('[data-testid="tree-row"]').first().waitFor({ timeout: 60000 });
  await page.getByText("connected", { exact: true }).waitFor();

  const peer = await context.newPage();
  await peer.goto(`${daemon.baseUrl}/api/v1/health`);
  await peer.evaluate(
    ({ url, workspaceId }) => {
      window.envelopes = [];
      const ws = new WebSocket(url);
      ws.onopen = () => ws.send(JSON.stringify({ type: "Subscribe", payload: { workspace_id: workspaceId, since_seq: null } }));
      ws.onmessage = (m) => window.envelopes.push({ at: Date.now(), type: JSON.parse(m.data).event.type });
    },
    { url: `ws://127.0.0.1:${daemon.port}/api/v1/ws?token=${daemon.token}`, workspaceId: id },
  );

  const quiet = async (since) =>
    waitFor(
      () => {
        const open = requests.some((r) => r.ended === null);
        const lastStart = Math.max(since, ...requests.map((r) => r.started));
        return !open && Date.now() - lastStart >= QUIET_MS;
      },
      { timeoutMs: 120000, what: "a quiet page" },
    );

  const counts = [];
  const lags = [];
  const worstInFlight = {};
  const times = [];
  const peerCounts = [];
  const peerTimes = [];
  await quiet(Date.now());
  for (let round = 0; round < ROUNDS; round++) {
    requests.length = 0;
    await peer.evaluate(() => (window.envelopes = []));
    const first = Date.now();
    for (let i = 0; i < TOUCHED; i++) {
      appendFileSync(join(repo, tracked[i]), `touch ${round}\n`);
      const due = first + ((i + 1) * 1000) / TOUCHED;
      while (Date.now() < due) await new Promise((r) => setTimeout(r, 1));
    }
    await quiet(first);
    counts.push(requests.length);
    times.push(Math.max(first, ...requests.map((r) => r.ended ?? 0)) - first);
    const envelopes = await peer.evaluate(() => window.envelopes.filter((e) => e.type !== "Hello"));
    peerCounts.push(envelopes.length);
    peerTimes.push(Math.max(first, ...envelopes.map((e) => e.at)) - first);
    // From the last envelope to the page's last answer: how long the page lags the daemon.
    lags.push(times.at(-1) - peerTimes.at(-1));
    for (const [kind, most] of Object.entries(mostInFlight(requests))) worstInFlight[kind] = Math.max(worstInFlight[kind] ?? 0, most);
  }
  console.log(`event burst: ${TOUCHED} files touched in 1 s, median of ${ROUNDS}`);
  console.log(`  front end: ${median(counts)} requests, quiet after ${median(times)} ms   (requests ${counts.join(", ")}; ms ${times.join(", ")})`);
  console.log(`  peer, bare event socket: ${median(peerCounts)} envelopes, last after ${median(peerTimes)} ms   (${peerCounts.join(", ")}; ms ${peerTimes.join(", ")})`);
  console.log(`  page's last answer after the last envelope: ${median(lags)} ms   (${lags.join(", ")})`);
  console.log(`  most requests of one kind open at once: ${Object.entries(worstInFlight).map(([k, n]) => `${k} ${n}`).join(", ")}`);
  console.log(`  machine load (1 min): ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  console.log(`  ratios: ${(median(counts) / Math.max(1, median(peerCounts))).toFixed(2)} requests per envelope; quiet time front end / peer ${(median(times) / Math.max(1, median(peerTimes))).toFixed(2)}`);
} finally {
  await browser.close();
  await daemon.stop();
}

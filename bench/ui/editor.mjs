// Code editor benchmarks in Chromium against a real daemon and the built front end:
//  - opening a 10,000-line file and a 5 MB file until the editor has painted its gutter
//    markers, beside the peer: the same file's read through the API from the same page; as the
//    page's first file right after it connected (the editor library may still be loading), as
//    its first file once the page has settled (as a person would open one), and once another
//    file was open;
//  - opening and closing 100 files, then checking after garbage collection that no text of
//    a closed file is still held by the page (a leaked text model would keep it).
// Run: node bench/ui/editor.mjs   (needs ui/dist and build/daemon/lurvik-daemon)
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { launchChromium, makeFixtureRepo, median, openApp, ROUNDS as rounds, startDaemon, waitFor } from "./bench_support.mjs";
import { revealFile, tab } from "../../ui/e2e/editorSupport.mjs";

function numbered(count, width) {
  const out = [];
  for (let i = 1; i <= count; i++) out.push(`const value${i} = "${"x".repeat(Math.max(0, width - 20))}";`);
  return out.join("\n") + "\n";
}
const changeEvery = (text, step) =>
  text
    .split("\n")
    .map((line, i) => (i % step === 5 ? `${line} // changed` : line))
    .join("\n");

const tenThousand = numbered(10_000, 40);
const fiveMb = numbered(Math.ceil((5 * 1024 * 1024) / 101), 100);

async function appReady(page) {
  await page.getByText("Lurvik v2 Workspace").waitFor({ timeout: 30000 });
  await page.getByText("connected", { exact: true }).waitFor({ timeout: 30000 });
}

/** Counts the page's requests still waiting for their answer, from before it loads. */
function trackRequests(page) {
  const open = new Set();
  page.on("request", (request) => open.add(request));
  for (const done of ["requestfinished", "requestfailed"]) page.on(done, (request) => open.delete(request));
  return open;
}

/**
 * Waits until the page has nothing left to do: no request open or started for 500 ms, then an
 * idle period with no work waiting (a chunk still being evaluated holds that back).
 */
async function pageSettled(page, openRequests) {
  let quietSince = Date.now();
  await waitFor(
    () => {
      if (openRequests.size > 0) quietSince = Date.now();
      return Date.now() - quietSince > 500;
    },
    { timeoutMs: 60000, what: "no request open for 500 ms" },
  );
  await waitFor(
    () => page.evaluate(() => new Promise((resolve) => requestIdleCallback((deadline) => resolve(deadline.timeRemaining() > 40)))),
    { timeoutMs: 60000, what: "an idle period with no work waiting" },
  );
}

/** Milliseconds from the reveal request until the editor shows a modified-line marker. */
async function openUntilMarked(page, daemon, workspaceId, path) {
  await page.evaluate(() => {
    window.__benchPainted = new Promise((resolve) => {
      const start = performance.now();
      const check = () => {
        if (document.querySelector(".editor-pane .lurvik-gutter-diff-mod")) {
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - start));
        }
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    });
  });
  await revealFile(daemon, workspaceId, path);
  return page.evaluate(() => window.__benchPainted);
}

/** The peer: the same file read through the API and parsed, from the same page. */
async function readThroughApi(page, daemon, workspaceId, path) {
  return page.evaluate(
    async ({ base, token, id, file }) => {
      const start = performance.now();
      const reply = await fetch(`${base}/api/v1/workspaces/${id}/file?path=${encodeURIComponent(file)}`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      const doc = await reply.json();
      if (!doc.content) throw new Error("empty read");
      return performance.now() - start;
    },
    { base: daemon.baseUrl, token: daemon.token, id: workspaceId, file: path },
  );
}

/**
 * `warm`: a small file was opened first, so the editor library is loaded and the time is the
 * file's own; otherwise it is the page's first file, opened right after the page connected,
 * or, with `settled`, once the page has nothing left to do.
 */
async function benchOpen(browser, daemon, workspaceId, path, label, { warm, settled = false }) {
  const opened = [];
  const read = [];
  for (let round = 0; round < rounds; round++) {
    let openRequests = new Set();
    const { context, page } = await openApp(browser, daemon, { beforeLoad: (p) => void (openRequests = trackRequests(p)) });
    await appReady(page);
    if (warm) {
      await revealFile(daemon, workspaceId, "small.ts");
      await page.locator(".editor-pane .view-line").first().waitFor({ timeout: 30000 });
    }
    if (settled) await pageSettled(page, openRequests);
    read.push(await readThroughApi(page, daemon, workspaceId, path));
    opened.push(await openUntilMarked(page, daemon, workspaceId, path));
    await context.close();
  }
  const o = median(opened);
  const r = median(read);
  const name = `${label}, ${warm ? "editor loaded" : settled ? "first file, page settled" : "first file"}`;
  console.log(
    `${name.padEnd(44)} open until marked ${o.toFixed(0).padStart(6)} ms   peer API read ${r.toFixed(0).padStart(5)} ms   ratio ${(o / r).toFixed(1)}x   (median of ${rounds})`,
  );
}

async function benchOpenClose(browser, daemon, workspaceId, repo) {
  const count = 100;
  const probe = (i) => `LEAKPROBE_${String(i).padStart(3, "0")}_${"q".repeat(12)}`;
  for (let i = 0; i < count; i++) {
    writeFileSync(join(repo, `many/f${String(i).padStart(3, "0")}.ts`), `// ${probe(i)}\n${numbered(400, 50)}`);
  }
  const { context, page } = await openApp(browser, daemon);
  await appReady(page);
  const cdp = await context.newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const before = await heap();
  const start = Date.now();
  for (let i = 0; i < count; i++) {
    const path = `many/f${String(i).padStart(3, "0")}.ts`;
    await revealFile(daemon, workspaceId, path);
    const t = tab(page, path);
    await t.waitFor();
    await page.locator(".editor-pane .view-line").first().waitFor();
    await t.locator(".tab-close").click({ force: true });
    await t.waitFor({ state: "detached" });
  }
  const elapsed = Date.now() - start;
  await waitFor(async () => (await page.locator(".editor-tab").count()) === 0, { what: "no tabs left" });
  const after = await heap();

  // Search the page's heap for the closed files' texts.
  let snapshot = "";
  cdp.on("HeapProfiler.addHeapSnapshotChunk", ({ chunk }) => (snapshot += chunk));
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  const strings = JSON.parse(snapshot).strings;
  const retained = new Set();
  for (const s of strings) {
    const m = /LEAKPROBE_(\d{3})_/.exec(s);
    if (m) retained.add(m[1]);
  }
  console.log(
    `open+close 100 files    ${elapsed} ms (${(elapsed / count).toFixed(1)} ms per file)   heap ${(before / 1e6).toFixed(1)} MB -> ${(after / 1e6).toFixed(1)} MB   files whose text is still held: ${retained.size}`,
  );
  await context.close();
  if (retained.size > 0) {
    console.error(`LEAK: texts of ${retained.size} closed files are still in the heap`);
    process.exitCode = 1;
  }
}

const repo = makeFixtureRepo({
  committed: { "big/ten-thousand.ts": tenThousand, "big/five-mb.ts": fiveMb, "many/.keep": "", "small.ts": "export const small = 1;\n" },
  worktree: { "big/ten-thousand.ts": changeEvery(tenThousand, 100), "big/five-mb.ts": changeEvery(fiveMb, 500) },
});
const daemon = await startDaemon();
const browser = await launchChromium();
try {
  const workspaceId = (await daemon.registerWorkspace(repo)).id;
  for (const when of [{ warm: false }, { warm: false, settled: true }, { warm: true }]) {
    await benchOpen(browser, daemon, workspaceId, "big/ten-thousand.ts", "10,000-line file", when);
    await benchOpen(browser, daemon, workspaceId, "big/five-mb.ts", `${(fiveMb.length / 1048576).toFixed(1)} MB file`, when);
  }
  console.log(`machine load: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  await benchOpenClose(browser, daemon, workspaceId, repo);
} finally {
  await browser.close();
  await daemon.stop();
}

// Review view benchmarks in headless Chromium against a real daemon (run by hand after
// `npm run build` in ui/ and a build of lurvik-daemon):
//
//   node bench/ui_review_bench.mjs [rounds]
//
// 1. Open a 10,000-line file with 200 hunks in review, from the click on its row until the
//    hunk chips that fill the strip (12 or more) and the diff's first lines show, and (in rounds
//    of their own) until the diff also marks its first change, and the CPU time the page's main
//    thread spent until then (from a trace, in rounds of their own).
// 2. One hunk round trip: a click on a chip's "Mark Hunk Reviewed" until the progress badge
//    shows the new count, with the requests it caused (until the badge updates, and in all
//    once the page is quiet for 1 s, reloads started by the daemon's events included), and the
//    bytes their answers took beside the mark's own answer.
// The large file is large.txt, or LURVIK_BENCH_LARGE (large.ts: TypeScript, with brackets to
// colour). With LURVIK_BENCH_FILES=N the two files sit in a generated repository of N files with 2,000
// changed (bench/gen_repo.py --seed 7), where the overview and the tree are large.
// Peer of each: the API requests the page had sent and seen answered when its condition
// held, sent again straight from Node.js in the same order and grouping (what the page cannot
// be faster than).
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { launchChromium, makeFixtureRepo, openApp, startDaemon, tempDir, waitFor } from "../ui/e2e/harness.mjs";
import { largeFilePair } from "../ui/e2e/review/largeDiff.mjs";

const rounds = Number(process.argv[2] ?? 10);
const deadlineMs = 30000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** Fails with `what` when `promise` has not settled within `ms`. */
async function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

const { before, after } = largeFilePair(10000, 200);
const files = Number(process.env.LURVIK_BENCH_FILES ?? 0);
const large = process.env.LURVIK_BENCH_LARGE ?? "large.txt";
const repo = files > 0 ? generatedRepo(files) : makeFixtureRepo({
  committed: { "a.txt": "small\n", [large]: before },
  worktree: { "a.txt": "small, changed\n", [large]: after },
});

/** The two files committed into a generated repository and changed in its working tree. */
function generatedRepo(count) {
  const root = join(tempDir("bench"), "repo");
  execFileSync("python3", [new URL("gen_repo.py", import.meta.url).pathname, root, "--files", String(count), "--changed", "2000", "--seed", "7"], {
    stdio: "ignore",
  });
  const git = (...args) => execFileSync("git", ["-C", root, "-c", "user.name=bench", "-c", "user.email=bench@example.invalid", ...args]);
  writeFileSync(join(root, "a.txt"), "small\n");
  writeFileSync(join(root, large), before);
  git("add", "a.txt", large);
  git("commit", "-q", "--no-verify", "-m", "bench files", "--", "a.txt", large);
  writeFileSync(join(root, "a.txt"), "small, changed\n");
  writeFileSync(join(root, large), after);
  return root;
}
const daemon = await startDaemon();
const browser = await launchChromium();
try {
  await daemon.registerWorkspace(repo);
  // The page's clock time of every API request it starts: what it had asked for when a
  // condition held, answered or not.
  const recordRequestStarts = () => {
    const starts = (window.__apiStarts = []);
    const original = window.fetch;
    window.fetch = function (input, init) {
      const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
      if (url.includes("/api/v1/")) starts.push(performance.now());
      return original.call(this, input, init);
    };
  };
  const { context, page } = await openApp(browser, daemon, { beforeLoad: (p) => p.addInitScript(recordRequestStarts) });
  await page.getByRole("button", { name: "Review", exact: true }).click();
  await page.locator(`.review-file-row[data-path="${large}"]`).waitFor({ timeout: deadlineMs });

  // The page's API requests, for their methods and bodies.
  const requests = [];
  page.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith("/api/v1/")) {
      requests.push({ at: Date.now(), url: req.url(), method: req.method(), path: url.pathname + url.search, body: req.postData() });
    }
  });
  const quiet = () =>
    waitFor(() => requests.length === 0 || Date.now() - requests.at(-1).at > 1000, { what: "a quiet page", timeoutMs: deadlineMs });
  const kind = (q) => `${q.method} ${q.path.replace(/workspaces\/[^/]+/, "workspaces/{id}").replace(/\?.*/, "")}`;

  // In-page timers: the time from a click to a condition, checked every 4 ms (the badge also on
  // every change of the page, as it happens), given up after the deadline, with the API
  // requests started after the click and answered by then (start and end on the page's clock).
  // A condition is {chips, line} (that many chips and a diff line holding the text) or
  // {progress} (the badge holding the text); the page's content policy allows no eval.
  const clickUntil = (selector, condition) =>
    within(
      deadlineMs + 5000,
      `the page to answer for ${selector}`,
      page.evaluate(
        ({ selector, condition, deadlineMs }) =>
          new Promise((resolve, reject) => {
            // The diff editor draws spaces as no-break spaces.
            const text = (el) => (el?.textContent ?? "").replace(/\u00a0/g, " ");
            const chips = () => document.querySelectorAll("[data-hunk-chip]").length;
            const progress = () => text(document.querySelector('[data-testid="review-progress"]'));
            const done = () =>
              condition.progress !== undefined
                ? progress().includes(condition.progress)
                : chips() >= condition.chips &&
                  (condition.line === undefined ||
                    [...document.querySelectorAll(".monaco-diff-editor .view-line")].some((l) => text(l).includes(condition.line))) &&
                  (!condition.marked || document.querySelector(".monaco-diff-editor .char-insert") !== null);
            const target = document.querySelector(selector);
            if (target === null) {
              reject(new Error(`nothing to click at ${selector}`));
              return;
            }
            performance.setResourceTimingBufferSize(100000);
            performance.clearResourceTimings();
            const t0 = performance.now();
            target.click();
            const answered = (now) =>
              performance
                .getEntriesByType("resource")
                .filter((e) => e.name.includes("/api/v1/") && e.startTime >= t0 && e.responseEnd > 0 && e.responseEnd <= now)
                .map((e) => ({ url: e.name, start: e.startTime, end: e.responseEnd }));
            let finished = false;
            const finish = (settle) => {
              finished = true;
              observer.disconnect();
              clearInterval(timer);
              settle();
            };
            const check = () => {
              if (finished) return;
              try {
                const now = performance.now();
                const started = () => window.__apiStarts.filter((t) => t >= t0 && t <= now).length;
                if (done()) finish(() => resolve({ ms: now - t0, answered: answered(now), started: started() }));
                else if (now - t0 > deadlineMs)
                  finish(() =>
                    reject(new Error(`after ${selector}, no ${JSON.stringify(condition)} within ${deadlineMs} ms (${chips()} chips, progress "${progress()}")`)),
                  );
              } catch (error) {
                finish(() => reject(error));
              }
            };
            // Watching every change of the diff editor would slow the open it measures.
            const observer = new MutationObserver(check);
            if (condition.progress !== undefined)
              observer.observe(document.body, { subtree: true, childList: true, characterData: true });
            const timer = setInterval(check, 4);
            check();
          }),
        { selector, condition, deadlineMs },
      ),
    );

  // The peer: the page's requests again from Node.js, each answer read and parsed as the page
  // does; requests the page started before every earlier one of their group ended go together.
  const send = async (q) => {
    const reply = await fetch(daemon.baseUrl + q.path, {
      method: q.method,
      headers: { Authorization: `Bearer ${daemon.token}`, "Content-Type": "application/json" },
      body: q.body ?? undefined,
      signal: AbortSignal.timeout(deadlineMs),
    });
    const text = await reply.text();
    if (!reply.ok) throw new Error(`${kind(q)}: ${reply.status} ${text}`);
    if (text !== "") JSON.parse(text);
  };
  const groups = (sent) => {
    const all = [];
    for (const q of sent) {
      const last = all.at(-1);
      if (last && q.start < Math.min(...last.map((p) => p.end))) last.push(q);
      else all.push([q]);
    }
    return all;
  };
  const replay = async (sent) => {
    const t0 = performance.now();
    for (const group of groups(sent)) await Promise.all(group.map(send));
    return performance.now() - t0;
  };
  // The requests a click answered, with the method and body the page sent each with.
  const withBodies = ({ answered }) => {
    const unused = [...requests];
    return answered.map((e) => {
      const i = unused.findIndex((q) => q.url === e.url);
      if (i < 0) throw new Error("an answered request the page was not seen to send");
      return { ...unused.splice(i, 1)[0], ...e };
    });
  };
  const shape = (sent) => groups(sent).map((g) => g.map(kind).join(" + ")).join(", then ");

  // The strip draws the chips in view (and a strip's width more); the others as it scrolls.
  const allChips = { chips: 12, line: "line 1:" };
  const openTimes = [];
  const openSent = [];
  const markedTimes = [];
  const mainCpu = [];
  // The thread time of the renderer's main-thread tasks from the click (the first click event of
  // the trace) for `ms` milliseconds.
  const mainThreadCpu = (trace, ms) => {
    const events = trace.traceEvents ?? trace;
    const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
    const onMain = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
    const click = onMain.find((e) => e.name === "EventDispatch" && e.args?.data?.type === "click");
    if (!click) throw new Error("no click in the trace");
    return onMain
      .filter((e) => e.name === "RunTask" && e.ts >= click.ts - 1000 && e.ts < click.ts + ms * 1000)
      .reduce((sum, e) => sum + (e.tdur ?? 0) / 1000, 0);
  };
  for (let r = 0; r < rounds; r++) {
    await clickUntil('.review-file-row[data-path="a.txt"]', { chips: 1 });
    await quiet();
    requests.length = 0;
    const open = await clickUntil(`.review-file-row[data-path="${large}"]`, allChips);
    openTimes.push(open.ms);
    openSent.push(withBodies(open));
    // Again until the diff, computed off the page's thread, marks its first change.
    await clickUntil('.review-file-row[data-path="a.txt"]', { chips: 1 });
    await quiet();
    requests.length = 0;
    markedTimes.push((await clickUntil(`.review-file-row[data-path="${large}"]`, { ...allChips, marked: true })).ms);
    // Once more under a trace: the CPU time of the page's main thread until the diff marks its
    // first change, a figure a loaded machine shifts far less than the clock's.
    await clickUntil('.review-file-row[data-path="a.txt"]', { chips: 1 });
    await quiet();
    await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
    const traced = await clickUntil(`.review-file-row[data-path="${large}"]`, { ...allChips, marked: true });
    mainCpu.push(mainThreadCpu(JSON.parse((await browser.stopTracing()).toString()), traced.ms));
    console.error(
      `open round ${r + 1}: ${fmt(openTimes.at(-1))}, marked ${fmt(markedTimes.at(-1))}, main-thread CPU ${fmt(mainCpu.at(-1))} (${shape(openSent.at(-1))})`,
    );
  }

  const markTimes = [];
  const markSent = [];
  const beforeUpdate = [];
  const total = [];
  const bytesAll = [];
  const bytesMark = [];
  // The bytes of the API answers since the click (headers and body as sent), and the mark's own.
  const answerBytes = () =>
    page.evaluate(() => {
      const api = performance.getEntriesByType("resource").filter((e) => e.name.includes("/api/v1/"));
      const sum = (es) => es.reduce((n, e) => n + e.transferSize, 0);
      return { all: sum(api), mark: sum(api.filter((e) => e.name.includes("/review/mark"))) };
    });
  for (let r = 0; r < rounds; r++) {
    await quiet();
    requests.length = 0;
    const badge = await page.locator('[data-testid="review-progress"]').textContent();
    const [, done, all] = /(\d+)\/(\d+) hunks/.exec(badge);
    const mark = await clickUntil(`[data-hunk-chip="${r + 1}"] button[title="Mark Hunk Reviewed"]`, { progress: `${Number(done) + 1}/${all} hunks` });
    markTimes.push(mark.ms);
    markSent.push(withBodies(mark));
    beforeUpdate.push(mark.started);
    await quiet();
    total.push(requests.length);
    const bytes = await answerBytes();
    bytesAll.push(bytes.all);
    bytesMark.push(bytes.mark);
    console.error(
      `mark round ${r + 1}: ${fmt(markTimes.at(-1))}, ${beforeUpdate.at(-1)} requests (${shape(markSent.at(-1))}); ${total.at(-1)} in all, ${bytes.all} bytes (the mark's answer ${bytes.mark})`,
    );
  }
  const kinds = [...new Set(requests.map(kind))].join(", ");

  // The peers once the page is gone, so that no reload of the page shares the daemon with
  // them. Each mark goes again to a hunk already marked: the same work, no change of state.
  await context.close();
  const openPeer = [];
  const markPeer = [];
  for (let r = 0; r < rounds; r++) {
    openPeer.push(await replay(openSent[r]));
    markPeer.push(await replay(markSent[r]));
    console.error(`peer round ${r + 1}: open ${fmt(openPeer.at(-1))}, mark ${fmt(markPeer.at(-1))}`);
  }

  const ratio = (a, b) => (median(a) / median(b)).toFixed(1);
  console.log(`rounds: ${rounds} (medians); ${files > 0 ? `${files} generated files, 2,000 changed` : "two files"}`);
  console.log(`open 10,000 lines / 200 hunks until the strip shows: ${fmt(median(openTimes))}`);
  console.log(`  peer, the same requests from Node.js:             ${fmt(median(openPeer))}  ratio ${ratio(openTimes, openPeer)}`);
  console.log(`  until the diff marks its first change:            ${fmt(median(markedTimes))}  ratio ${ratio(markedTimes, openPeer)}`);
  console.log(`    the page's main-thread CPU time until then:      ${fmt(median(mainCpu))}`);
  console.log(`mark one hunk reviewed until the progress updates:  ${fmt(median(markTimes))}`);
  console.log(`  peer, the same requests from Node.js:             ${fmt(median(markPeer))}  ratio ${ratio(markTimes, markPeer)}\n    (${shape(markSent.at(-1))})`);
  console.log(`  requests until the update: ${median(beforeUpdate)}; in all once quiet: ${median(total)} (${kinds})`);
  const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(`  bytes per mark once quiet: ${kb(median(bytesAll))}; the mark's own answer: ${kb(median(bytesMark))}  ratio ${(median(bytesAll) / median(bytesMark)).toFixed(2)}`);
  console.log(`  machine load (1, 5 min): ${loadavg()[0].toFixed(1)}, ${loadavg()[1].toFixed(1)}`);
} finally {
  await browser.close();
  await daemon.stop();
  if (files > 0) rmSync(repo, { recursive: true, force: true });
}

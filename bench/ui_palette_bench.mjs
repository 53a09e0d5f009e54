// Quick open's fuzzy filtering of 15,000 paths, timed per keystroke as the user types a few
// queries letter by letter, beside a plain case-insensitive substring filter over the same
// list (the peer). Runs the page's own matcher, compiled from ui/src, in Node.js and in
// headless Chromium; prints median and p95 per keystroke and the ratio ours / peer.
//
//   node bench/ui_palette_bench.mjs [rounds]
//
// Needs ui/node_modules (npm ci in ui/) and /usr/bin/chromium.
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { FILTER_QUERIES as QUERIES, generatedPaths } from "./ui/generated_paths.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, "..", "ui");
const require = createRequire(join(uiDir, "package.json"));
const esbuild = require("esbuild");
const rounds = Number(process.argv[2] ?? 5);
const PATH_COUNT = 15_000;
const ROW_LIMIT = 50;

async function compileMatcher() {
  const built = await esbuild.build({
    entryPoints: [join(uiDir, "src", "palette", "fuzzyMatch.ts")],
    bundle: true,
    write: false,
    format: "iife",
    globalName: "fuzzyMatch",
    target: "es2022",
  });
  return built.outputFiles[0].text;
}

// Runs in Node.js and, as text, in the page: per keystroke, ours and the peer, `rounds` times.
function timeKeystrokes(fuzzyFilter, paths, queries, rounds, limit) {
  const substring = (query, list) => {
    const needle = query.trim().toLowerCase();
    const rows = [];
    for (const path of list) if (path.toLowerCase().includes(needle)) rows.push(path);
    return rows.slice(0, limit);
  };
  const ours = [];
  const peer = [];
  let sink = 0;
  for (let round = 0; round < rounds; round++) {
    for (const query of queries) {
      for (let n = 1; n <= query.length; n++) {
        const typed = query.slice(0, n);
        let start = performance.now();
        sink += fuzzyFilter(typed, paths, limit).length;
        ours.push(performance.now() - start);
        start = performance.now();
        sink += substring(typed, paths).length;
        peer.push(performance.now() - start);
      }
    }
  }
  return { ours, peer, sink };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};
const fmt = (ms) => `${ms.toFixed(2)} ms`;

function report(where, { ours, peer }) {
  const oursMedian = percentile(ours, 0.5);
  const peerMedian = percentile(peer, 0.5);
  const oursP95 = percentile(ours, 0.95);
  const peerP95 = percentile(peer, 0.95);
  console.log(
    `${where.padEnd(9)} keystrokes ${ours.length}: fuzzy median ${fmt(oursMedian)} p95 ${fmt(oursP95)} | substring median ${fmt(peerMedian)} p95 ${fmt(peerP95)} | ratio median ${(oursMedian / peerMedian).toFixed(1)}x p95 ${(oursP95 / peerP95).toFixed(1)}x`,
  );
}

const paths = generatedPaths(PATH_COUNT);
const source = await compileMatcher();
console.log(`${paths.length} paths, queries ${QUERIES.join(", ")}, ${rounds} rounds, best ${ROW_LIMIT} rows kept`);

// Node.js: the compiled module evaluated in this process.
const matcher = new Function(`${source}; return fuzzyMatch;`)();
timeKeystrokes(matcher.fuzzyFilter, paths, QUERIES, 1, ROW_LIMIT); // warm-up
report("node", timeKeystrokes(matcher.fuzzyFilter, paths, QUERIES, rounds, ROW_LIMIT));

// Chromium: the same module in a blank page.
const { launchChromium } = await import("../ui/e2e/harness.mjs");
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><title>bench</title>");
  await page.addScriptTag({ content: source });
  const run = `(${timeKeystrokes.toString()})`;
  const measured = await page.evaluate(
    ({ run, paths, queries, rounds, limit }) => {
      const time = (0, eval)(run);
      time(globalThis.fuzzyMatch.fuzzyFilter, paths, queries, 1, limit);
      return time(globalThis.fuzzyMatch.fuzzyFilter, paths, queries, rounds, limit);
    },
    { run, paths, queries: QUERIES, rounds, limit: ROW_LIMIT },
  );
  report("chromium", measured);
} finally {
  await browser.close();
}

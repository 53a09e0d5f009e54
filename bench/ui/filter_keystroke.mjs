// The file tree's filter and quick open's matcher on 100,000 paths, timed per keystroke while
// six queries are typed letter by letter (the field emptied between queries), in headless
// Chromium. The page's own modules, compiled from ui/src, as the page runs them (each
// keystroke given what the previous one matched), and as a whole-list pass per keystroke
// (how the page filtered before); the tree's figures include the lists the page derives from
// the rows per keystroke (their paths; before, also a path-to-row map). The peer: a plain
// case-insensitive substring filter over the same list. Prints median and p95 per keystroke.
//
//   node bench/ui/filter_keystroke.mjs [paths, default 100000] [rounds, default 5]
//
// Needs ui/node_modules (npm ci in ui/) and /usr/bin/chromium; no daemon.
import { createRequire } from "node:module";
import { loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../ui/e2e/harness.mjs";
import { FILTER_QUERIES as QUERIES, generatedPaths } from "./generated_paths.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, "..", "..", "ui");
const esbuild = createRequire(join(uiDir, "package.json"))("esbuild");
const pathCount = Number(process.argv[2] ?? 100_000);
const rounds = Number(process.argv[3] ?? 5);
const ROW_LIMIT = 50;

// The tree the daemon sends for these paths: folders first, each level sorted by name.
function makeTree(paths) {
  const root = new Map();
  for (const path of paths) {
    const parts = path.split("/");
    let level = root;
    for (let i = 0; i < parts.length; i++) {
      const at = parts.slice(0, i + 1).join("/");
      if (!level.has(parts[i])) level.set(parts[i], { name: parts[i], path: at, kind: i === parts.length - 1 ? "File" : "Directory", children: i === parts.length - 1 ? null : new Map(), ignored: false, git_status: null, unreviewed_hunks: 0 });
      level = level.get(parts[i]).children;
    }
  }
  const nodes = (level) =>
    [...level.values()]
      .sort((a, b) => (a.kind === b.kind ? (a.name < b.name ? -1 : 1) : a.kind === "Directory" ? -1 : 1))
      .map((n) => ({ ...n, children: n.children ? nodes(n.children) : null }));
  return nodes(root);
}

async function compileModules() {
  const built = await esbuild.build({
    stdin: {
      contents: `export { fuzzyFilter, fuzzyFilterNarrowed } from "./src/palette/fuzzyMatch";
                 export { filterTree } from "./src/fileTree/treeFilter";
                 export { flattenTree } from "./src/fileTree/flattenTree";`,
      resolveDir: uiDir,
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "pageModules",
    target: "es2022",
  });
  return built.outputFiles[0].text;
}

// Runs in the page: per keystroke, each way of filtering, `rounds` times over all queries.
function timeKeystrokes(m, paths, tree, queries, rounds, limit) {
  const times = { openNarrowed: [], openWhole: [], treeNarrowed: [], treeWhole: [], substring: [] };
  let sink = 0;
  // The page derives the shown paths from the rows on each keystroke; it used to build a
  // path-to-row map too, which it now builds on first use.
  const shownPaths = (rows) => rows.map((r) => r.node.path).length;
  const shownPathsAndMap = (rows) => {
    const visible = rows.map((r) => r.node.path);
    return new Map(visible.map((p, i) => [p, i])).size;
  };
  const timed = (list, work) => {
    const start = performance.now();
    sink += work();
    list.push(performance.now() - start);
  };
  for (let round = 0; round < rounds; round++) {
    for (const query of queries) {
      let opened = null;
      let filtered = null;
      for (let n = 1; n <= query.length; n++) {
        const typed = query.slice(0, n);
        timed(times.openNarrowed, () => {
          const result = m.fuzzyFilterNarrowed(typed, paths, limit, opened);
          opened = result.narrowing;
          return result.matches.length;
        });
        timed(times.openWhole, () => m.fuzzyFilter(typed, paths, limit).length);
        timed(times.treeNarrowed, () => {
          filtered = m.filterTree(tree, typed, filtered);
          return shownPaths(filtered.rows);
        });
        timed(times.treeWhole, () => shownPathsAndMap(m.flattenTree(tree, new Set(), typed)));
        timed(times.substring, () => {
          const needle = typed.toLowerCase();
          let count = 0;
          for (const path of paths) if (path.toLowerCase().includes(needle)) count++;
          return count;
        });
      }
    }
  }
  return { times, sink };
}

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(p * values.length))];
const fmt = (ms) => `${ms.toFixed(2).padStart(7)} ms`;

const paths = generatedPaths(pathCount, { packages: 200, numbers: 1000 }).sort();
const tree = makeTree(paths);
const source = await compileModules();
console.log(`${paths.length} paths, queries ${QUERIES.join(", ")}, ${rounds} rounds, best ${ROW_LIMIT} rows kept`);

const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><title>bench</title>");
  await page.addScriptTag({ content: source });
  const run = `(${timeKeystrokes.toString()})`;
  const { times } = await page.evaluate(
    ({ run, paths, tree, queries, rounds, limit }) => {
      const time = (0, eval)(run);
      time(globalThis.pageModules, paths, tree, queries, 1, limit); // warm-up
      return time(globalThis.pageModules, paths, tree, queries, rounds, limit);
    },
    { run, paths, tree, queries: QUERIES, rounds, limit: ROW_LIMIT },
  );
  const peer = times.substring;
  const line = (label, values) =>
    console.log(
      `${label.padEnd(44)} median ${fmt(percentile(values, 0.5))}  p95 ${fmt(percentile(values, 0.95))}  ratio to peer p95 ${(percentile(values, 0.95) / percentile(peer, 0.95)).toFixed(2)}x`,
    );
  console.log(`keystrokes: ${peer.length}`);
  line("quick open, narrowed as typed (the page)", times.openNarrowed);
  line("quick open, whole list each keystroke", times.openWhole);
  line("tree filter, narrowed as typed (the page)", times.treeNarrowed);
  line("tree filter, whole tree each keystroke", times.treeWhole);
  line("peer: plain substring filter of the list", peer);
  console.log(`machine load: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
} finally {
  await browser.close();
}

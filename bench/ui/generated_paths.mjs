// Deterministic file paths for the filter and quick-open benchmarks: packages of areas of
// files with camel-cased names, and the queries typed over them.
export const FILTER_QUERIES = ["usercontroller", "srcbtn", "readme", "indexts", "pkgsettingsview", "zzzz"];

/** `count` distinct paths under `packages` packages; file names may end in a number below `numbers`. */
export function generatedPaths(count, { packages = 40, numbers = 100 } = {}) {
  let seed = 42;
  // mulberry32: small, deterministic, and exact in 32-bit integer steps.
  const rand = (n) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
  const words = ["user", "order", "button", "settings", "view", "controller", "index", "api", "store", "model", "list", "item", "form", "dialog", "util", "hook", "route", "theme", "table", "chart"];
  const exts = [".ts", ".tsx", ".md", ".json", ".css", ".test.ts"];
  const cap = (w) => w[0].toUpperCase() + w.slice(1);
  const paths = new Set();
  while (paths.size < count) {
    const depth = 1 + rand(4);
    const dirs = [rand(3) === 0 ? "src" : `packages/pkg${rand(packages)}`];
    for (let d = 1; d < depth; d++) dirs.push(words[rand(words.length)]);
    const name = cap(words[rand(words.length)]) + cap(words[rand(words.length)]) + (rand(5) === 0 ? String(rand(numbers)) : "");
    paths.add(`${dirs.join("/")}/${name}${exts[rand(exts.length)]}`);
  }
  return [...paths];
}

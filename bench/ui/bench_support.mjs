// Shared pieces of the front end's benchmarks: a generated repository, the median, and the
// daemon and Chromium of the end-to-end harness.
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export * from "../../ui/e2e/harness.mjs";
import { tempDir } from "../../ui/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** A repository of `files` files with `changed` working-tree changes (bench/gen_repo.py). */
export function generateRepo(files, changed) {
  const root = join(tempDir("bench"), "repo");
  execFileSync("python3", [resolve(here, "..", "gen_repo.py"), root, "--files", String(files), "--changed", String(changed), "--seed", "42"], {
    stdio: "ignore",
  });
  return root;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export const ROUNDS = Number(process.env.LURVIK_BENCH_ROUNDS ?? 5);

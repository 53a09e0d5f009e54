#!/usr/bin/env bash
# Generates the benchmark repository (100,000 files, 2,000 changed) once and runs the
# engine benchmark against it: scripts are run from the worktree root.
#   bench/run_engine_bench.sh [build-dir] [repo-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
repo=${2:-/tmp/lurvik-bench-repo}
if [[ ! -d $repo/.git ]]; then
  python3 "$root/bench/gen_repo.py" "$repo" --files 100000 --changed 2000 --seed 42
fi
"$build/bench/lurvik_engine_bench" "$repo" --runs "${RUNS:-5}"

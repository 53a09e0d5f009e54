#!/usr/bin/env bash
# Huge files in a workspace: a generated repository of 20,000 files holding a tracked file grown
# to 3 GB and an untracked one of 8 GB (both sparse: no disk taken), served by the daemon beside
# git on the same tree in the same run. Status, the review overview and the big file's diff,
# cold (the daemon's kept answers dropped before each), as medians; and the daemon's peak
# memory (VmHWM) against a daemon that served the same workspace without the two files.
#   bench/big_files_bench.sh [build-dir] [files] [runs]
# Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
files=${2:-20000}
runs=${3:-5}
exe=$build/daemon/lurvik-daemon
work=$(mktemp -d)
source "$root/bench/daemon_bench_lib.sh"
cleanup() {
  stop_daemon
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/bench/gen_repo.py" "$work/repo" --files "$files" --changed 200 --seed 7 >/dev/null
repo=$(cd "$work/repo" && pwd -P)
# The big file is tracked small; the run with big files grows it.
printf 'small\n' >"$repo/big.bin"
git -C "$repo" add big.bin
git -C "$repo" -c user.name=b -c user.email=b@example.org commit -qm "big.bin, small" -- big.bin

# Starts a daemon on a fresh data folder, registers the repository (timed), and sets $api,
# $hdr and $id.
start_daemon() {
  start_bench_daemon "$1"
  local t0 t1
  t0=$(date +%s%N)
  id=$(register_workspace "$repo")
  curl -sf -H "$hdr" "$api/workspaces" >/dev/null
  t1=$(date +%s%N)
  register_ms=$(( (t1 - t0) / 1000000 ))
}

# Times every measure on the running daemon into the named associative array.
measure() {
  local -n out=$1
  local drop="curl -sf -H '$hdr' -X POST -H 'Content-Type: application/json' -d '{\"paths\":[]}' $api/workspaces/$id/git/unstage >/dev/null"
  out[status]=$(median "$drop; curl -sf -H '$hdr' $api/workspaces/$id/git/status")
  out[overview]=$(median "$drop; curl -sf -H '$hdr' '$api/workspaces/$id/review/overview?baseline=HEAD'")
  out[diff]=$(median "$drop; curl -sf -H '$hdr' '$api/workspaces/$id/git/diff?path=big.bin'")
  out[tree]=$(median "$drop; curl -sf -H '$hdr' $api/workspaces/$id/tree")
  out[register]=$register_ms
  out[hwm]=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$daemon_pid/status")
  # The peer's numbers, on the same tree at the same moment.
  out[git_status]=$(median "git -C $repo status --porcelain=v2 >/dev/null && git -C $repo diff --numstat >/dev/null && git -C $repo diff --cached --numstat")
  out[git_status_only]=$(median "git -C $repo status --porcelain=v2")
  out[git_overview]=$(median "git -C $repo diff HEAD -U3 >/dev/null && git -C $repo diff --cached --name-only -M")
  out[git_diff]=$(median "git -C $repo diff -- big.bin")
  out[git_tree]=$(median "git -C $repo ls-files -co --exclude-standard")
}

declare -A plain huge
start_daemon plain
measure plain
stop_daemon

truncate -s 3G "$repo/big.bin"
truncate -s 8G "$repo/untracked-8g.bin"
start_daemon huge
measure huge
stop_daemon

echo "repository: $files files, 200 changed ($(git -C "$repo" ls-files | wc -l) tracked); big.bin grown to 3 GB, an untracked 8 GB file (sparse)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; medians of $runs, cold"
printf '%-34s %12s %10s %8s %14s\n' measure daemon_ms git_ms ratio "without_big_ms"
for m in status overview diff tree; do
  printf '%-34s %12s %10s %8s %14s\n' "$m" "${huge[$m]}" "${huge[git_$m]}" "$(ratio "${huge[$m]}" "${huge[git_$m]}")" "${plain[$m]}"
done
printf '%-34s %12s %10s %8s %14s\n' "status, against git status alone" "${huge[status]}" "${huge[git_status_only]}" "$(ratio "${huge[status]}" "${huge[git_status_only]}")" "${plain[status]}"
printf '%-34s %12s %10s %8s %14s\n' "registration (+ workspace list)" "${huge[register]}" "" "" "${plain[register]}"
echo "peers: status = git status --porcelain=v2 + git diff --numstat + git diff --cached --numstat;"
echo "       overview = git diff HEAD -U3 + git diff --cached --name-only -M; diff = git diff -- big.bin;"
echo "       tree = git ls-files -co --exclude-standard (the tree also carries git and review columns)"
printf "daemon peak memory (VmHWM): %s MB with the big files, %s MB without: %+d MB\n" "${huge[hwm]}" "${plain[hwm]}" $(( huge[hwm] - plain[hwm] ))

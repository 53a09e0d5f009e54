#!/usr/bin/env bash
# Staged moves served by the daemon beside git on the same repository in the same run: 20,000 and
# 40,000 files of one content moved to another folder under new names (every pair an exact rename
# of identical blobs), and 30 files of 3 MB on one line each moved with one byte changed (every pair weighed
# for likeness). The status cold (the daemon's kept answers dropped before each) against
# `git status --porcelain=v2`, and the review overview against `git diff HEAD -U3` +
# `git diff --cached --name-only -M`, as medians and ratios.
#   bench/many_moves_bench.sh [build-dir] [runs] [sizes...]
# Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
shift 2 || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20000 40000)
exe=$build/daemon/lurvik-daemon
work=$(mktemp -d)
source "$root/bench/daemon_bench_lib.sh"
cleanup() {
  stop_daemon
  rm -rf "$work"
}
trap cleanup EXIT

g() { git -C "$1" -c user.name=b -c user.email=b@example.org "${@:2}"; }


# Starts a daemon on a fresh data folder and registers the repository $1; sets $api, $hdr, $id.
start_daemon() {
  start_bench_daemon "$2"
  id=$(register_workspace "$1")
}

# One line of the table for the repository $1 named $2: the daemon's status and overview, cold,
# beside git's; checks first that both list the same number of staged renames.
measure() {
  local repo=$1 name=$2
  start_daemon "$repo" "$name"
  local drop="curl -s -H '$hdr' -X POST -H 'Content-Type: application/json' -d '{\"paths\":[]}' $api/workspaces/$id/git/unstage >/dev/null"
  local ours theirs
  # A status given up on (409 once it takes longer than the routes wait) lists none: "-".
  ours=$(curl -s -H "$hdr" "$api/workspaces/$id/git/status" | python3 -c '
import json, sys
try: print(sum(1 for r in json.load(sys.stdin)["staged"] if r["status"] == "Renamed"))
except Exception: print("-")')
  theirs=$(g "$repo" status --porcelain | grep -c '^R' || true)
  local status overview git_status git_overview
  status=$(median "$drop; curl -sf -H '$hdr' $api/workspaces/$id/git/status")
  overview=$(median "$drop; curl -sf -H '$hdr' '$api/workspaces/$id/review/overview?baseline=HEAD'")
  git_status=$(median "git -C $repo status --porcelain=v2")
  git_overview=$(median "git -C $repo diff HEAD -U3 >/dev/null && git -C $repo diff --cached --name-only -M")
  stop_daemon
  printf '%-44s %9s %9s %7s %11s %9s %7s %11s\n' "$name" "$status" "$git_status" \
    "$(ratio "$status" "$git_status")" "$overview" "$git_overview" "$(ratio "$overview" "$git_overview")" \
    "$ours/$theirs"
}


echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; medians of $runs, cold"
printf '%-44s %9s %9s %7s %11s %9s %7s %11s\n' case status_ms git_ms ratio overview_ms git_ms ratio "renames"
for n in "${sizes[@]}"; do
  repo=$work/identical-$n
  mkdir -p "$repo/from"
  g "$repo" init -q -b main .
  (cd "$repo/from" && seq "$n" | sed 's/$/.txt/' | xargs -n 1000 sh -c 'for f; do echo same > "$f"; done' sh)
  g "$repo" add -A
  g "$repo" commit -qm files
  # Each under a new name: no source shares a destination's file name.
  python3 -c 'import os,sys; os.mkdir(sys.argv[1] + "/to"); [os.rename(f"{sys.argv[1]}/from/{i}.txt", f"{sys.argv[1]}/to/moved-{i}.txt") for i in range(1, int(sys.argv[2]) + 1)]' "$repo" "$n"
  g "$repo" add -A
  measure "$repo" "$n identical files moved (exact)"
done

repo=$work/long-lines
mkdir -p "$repo/from"
g "$repo" init -q -b main .
for i in $(seq 30); do
  head -c 2250000 /dev/urandom | base64 -w0 >"$repo/from/$i.txt"
done
g "$repo" add -A
g "$repo" commit -qm files
mkdir "$repo/to"
for i in $(seq 30); do
  # One byte changed in the middle of the one line.
  python3 -c 'import sys; p=sys.argv[1]; b=bytearray(open(p,"rb").read()); b[len(b)//2] ^= 1; open(p,"wb").write(b)' "$repo/from/$i.txt"
  mv "$repo/from/$i.txt" "$repo/to/moved-$i.txt"
done
g "$repo" add -A
measure "$repo" "30 files of 3 MB, one line, moved and edited"
echo "peers: status = git status --porcelain=v2; overview = git diff HEAD -U3 + git diff --cached --name-only -M"
echo "renames: staged renames the daemon's status lists / git status lists"

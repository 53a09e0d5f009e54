#!/usr/bin/env bash
# Status of a large generated repository through the daemon, cold, kept warm, and after one
# file is edited, side by side with the git commands that give the same facts. With loose refs,
# that many tags are written as loose ref files before the workspace is registered.
#   bench/warm_status_bench.sh [build-dir] [files] [changed] [runs] [loose-refs]
# Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
files=${2:-20000}
changed=${3:-2000}
runs=${4:-5}
loose_refs=${5:-0}
exe=$build/daemon/lurvik-daemon
work=$(mktemp -d)
daemon_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill -INT "$daemon_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/bench/gen_repo.py" "$work/repo" --files "$files" --changed "$changed" --seed 7 >/dev/null
repo=$(cd "$work/repo" && pwd -P)
if [ "$loose_refs" -gt 0 ]; then
  python3 - "$repo" "$loose_refs" "$(git -C "$repo" rev-parse HEAD)" <<'EOF'
import os, sys
folder = os.path.join(sys.argv[1], ".git", "refs", "tags", "bench")
os.makedirs(folder, exist_ok=True)
for i in range(int(sys.argv[2])):
    with open(os.path.join(folder, f"t{i}"), "w") as f:
        f.write(sys.argv[3] + "\n")
EOF
fi

LURVIK_LOG=warn "$exe" --port 0 --data-dir "$work/data" >"$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 200); do [ -s "$work/data/daemon.json" ] && break; sleep 0.05; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/data/daemon.json")
token=$(tr -d '[:space:]' <"$work/data/auth.token")
api="http://127.0.0.1:$port/api/v1"
hdr="Authorization: Bearer $token"
id=$(curl -sf -H "$hdr" -H 'Content-Type: application/json' -d "{\"root_path\":\"$repo\"}" "$api/workspaces" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')

# Median wall time in ms of a command run $runs times.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N); eval "$1" >/dev/null; t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}
status="curl -sf -H '$hdr' $api/workspaces/$id/git/status"
peer="git -C $repo status --porcelain=v2 >/dev/null && git -C $repo diff --numstat >/dev/null && git -C $repo diff --cached --numstat"
# Cold: the workspace's answers dropped by a write request before each read.
cold="curl -sf -H '$hdr' -X POST -H 'Content-Type: application/json' -d '{\"paths\":[]}' $api/workspaces/$id/git/unstage >/dev/null; $status"
git_t=$(median "$peer")
cold_t=$(median "$cold")
warm_t=$(median "$status")
# After one edit: write a new file, time until the served status shows it (watcher tick included).
edit_times=()
for i in $(seq "$runs"); do
  edited="bench-edit-$i.txt"
  printf 'edit %s\n' "$i" >"$repo/$edited"
  t0=$(date +%s%N)
  for _ in $(seq 400); do
    eval "$status" | grep -q "\"$edited\"" && break
  done
  t1=$(date +%s%N)
  edit_times+=($(( (t1 - t0) / 1000 )))
  rm -f "$repo/$edited"
  for _ in $(seq 400); do eval "$status" | grep -q "\"$edited\"" || break; done
done
edit_t=$(printf '%s\n' "${edit_times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}')
rss=$(awk '/VmRSS/ {print $2}' "/proc/$daemon_pid/status")
echo "repository: $files files, $changed changed ($(git -C "$repo" ls-files | wc -l) tracked), $loose_refs loose refs added"
printf '%-46s %10s %10s %8s\n' measure daemon_ms git_ms ratio
printf '%-46s %10s %10s %8s\n' "status, cold" "$cold_t" "$git_t" "$(python3 -c "print(f'{$cold_t/$git_t:.2f}x')")"
printf '%-46s %10s %10s %8s\n' "status, warm (nothing changed)" "$warm_t" "$git_t" "$(python3 -c "print(f'{$warm_t/$git_t:.2f}x')")"
printf '%-46s %10s %10s %8s\n' "status, write to answer that shows it" "$edit_t" "$git_t" "$(python3 -c "print(f'{$edit_t/$git_t:.2f}x')")"
echo "daemon resident memory: $((rss / 1024)) MB"

# shellcheck shell=bash disable=SC2154
# What the shell benchmarks that serve a repository share, sourced after setting `exe` (the
# daemon), `work` (a scratch folder) and `runs`: starting and stopping a daemon of their own on
# a free loopback port, registering a repository, and the median time of a command.

daemon_pid=""

# Starts a daemon on the fresh data folder $work/data-$1; sets $daemon_pid, $api and $hdr.
start_bench_daemon() {
  local data=$work/data-$1
  LURVIK_LOG=warn "$exe" --port 0 --data-dir "$data" >"$work/daemon-$1.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 200); do [ -s "$data/daemon.json" ] && break; sleep 0.05; done
  local port token
  port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$data/daemon.json")
  token=$(tr -d '[:space:]' <"$data/auth.token")
  api="http://127.0.0.1:$port/api/v1"
  hdr="Authorization: Bearer $token"
}

stop_daemon() {
  if [ -n "$daemon_pid" ]; then
    kill -INT "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=""
  fi
}

# Registers the repository $1 with the running daemon and prints its workspace id.
register_workspace() {
  curl -sf -H "$hdr" -H 'Content-Type: application/json' -d "{\"root_path\":\"$1\"}" "$api/workspaces" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
}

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

ratio() { python3 -c "print(f'{$1/$2:.2f}x' if $2 > 0 else '-')"; }

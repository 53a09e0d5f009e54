#!/usr/bin/env bash
# Requests per second and p99 latency of lurvik-daemon over loopback, side by side with
# nginx serving a static file of the same size as the health answer; also a workspace's
# status (a small repository with one changed file), which is answered off the socket threads.
#   bench/http_bench.sh [build-dir] [seconds per run]
# Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
secs=${2:-5}
exe=$build/daemon/lurvik-daemon
work=$(mktemp -d)
daemon_pid=""
nginx_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill -INT "$daemon_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

LURVIK_LOG=warn "$exe" --port 0 --data-dir "$work/data" >"$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do [ -s "$work/data/daemon.json" ] && break; sleep 0.05; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/data/daemon.json")
token=$(tr -d '[:space:]' <"$work/data/auth.token")
mkdir -p "$work/repo"
git -C "$work/repo" init -q -b main
for i in $(seq 20); do echo "line $i" >"$work/repo/f$i.txt"; done
git -C "$work/repo" add . && git -C "$work/repo" -c user.name=b -c user.email=b@example.org commit -qm one
echo changed >>"$work/repo/f1.txt"
ws=$(curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"root_path\":\"$work/repo\"}" "http://127.0.0.1:$port/api/v1/workspaces" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')

# nginx with a file the size of the health body.
mkdir -p "$work/www" "$work/nginx"
curl -s "http://127.0.0.1:$port/api/v1/health" >"$work/www/health.json"
nport=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
    location / { default_type application/json; }
  }
}
CONF
chmod -R a+rX "$work"  # nginx workers run as an unprivileged user
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nport/health.json" >/dev/null && break; sleep 0.05; done

run() {  # label url conns [header]
  local label=$1 url=$2 conns=$3 header=${4:-}
  local threads=$(( conns < 4 ? conns : 4 ))
  local out
  if [ -n "$header" ]; then
    out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency -H "$header" "$url")
  else
    out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$url")
  fi
  local rps p99 non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $5}' <<<"$out")
  printf '%-34s %4s conns  %12s req/s  p99 %9s  %s\n' "$label" "$conns" "$rps" "$p99" "${non2xx:+non-2xx: $non2xx}"
}

echo "bytes per answer: $(wc -c <"$work/www/health.json")"
for c in 1 16 64; do
  run "daemon GET /api/v1/health" "http://127.0.0.1:$port/api/v1/health" "$c"
  run "daemon GET /api/v1/mcp/status +token" "http://127.0.0.1:$port/api/v1/mcp/status" "$c" "Authorization: Bearer $token"
  run "daemon GET workspace git/status +token" "http://127.0.0.1:$port/api/v1/workspaces/$ws/git/status" "$c" \
    "Authorization: Bearer $token"
  run "nginx static file" "http://127.0.0.1:$nport/health.json" "$c"
done

#!/usr/bin/env python3
"""Registering a large workspace and its first review overview, and the daemon's memory, side by
side with git in one run.

On a generated repository of 100,000 files with 2,000 changed (gen_repo.py --seed 7, made under
/tmp on first use and reused after), each run starts a daemon with an empty data folder and asks,
as the page does after adding a workspace: registration, the review overview against HEAD, the
status, the tree and the file list. Printed: the medians of registration + first overview beside
`git diff HEAD -M --numstat` + `git ls-files --others --exclude-standard` (the peer), the daemon's
peak resident size (VmHWM) and its resident size 2 s after the last answer, beside the peak of
`git diff HEAD -M --numstat` and `git status`, and the machine's load.

Usage: scale_memory_bench.py [--build DIR] [--repo DIR] [--runs N]
"""

import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def peer(repo, *args):
    """Seconds and peak resident MB of one git command."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(["git", "-C", repo, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise RuntimeError(f"git {' '.join(args)} failed")
    return time.perf_counter() - t0, usage.ru_maxrss / 1024


def memory_mb(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmHWM", "VmRSS")):
                fields[line.split(":")[0]] = int(line.split()[1]) / 1024
    return fields["VmHWM"], fields["VmRSS"]


def one_run(build, repo):
    work = tempfile.mkdtemp(prefix="lurvik-scale-")
    data = os.path.join(work, "data")
    daemon = subprocess.Popen([os.path.join(build, "daemon", "lurvik-daemon"), "--port", "0", "--data-dir", data],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(os.environ, LURVIK_LOG="warn"))
    try:
        info = os.path.join(data, "daemon.json")
        deadline = time.monotonic() + 30
        while not (os.path.exists(info) and os.path.getsize(info) > 0):
            if time.monotonic() > deadline or daemon.poll() is not None:
                raise RuntimeError("daemon did not start")
            time.sleep(0.05)
        port = json.load(open(info))["port"]
        token = open(os.path.join(data, "auth.token")).read().strip()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

        def call(method, target, body=None):
            t0 = time.perf_counter()
            conn.request(method, "/api/v1" + target, body=None if body is None else json.dumps(body), headers=headers)
            reply = conn.getresponse()
            raw = reply.read()
            if reply.status != 200:
                raise RuntimeError(f"{method} {target}: {reply.status} {raw[:200]!r}")
            return raw, time.perf_counter() - t0

        raw, registration = call("POST", "/workspaces", {"root_path": repo})
        base = "/workspaces/" + json.loads(raw)["id"]
        _, overview = call("GET", base + "/review/overview?baseline=HEAD")
        for target in ("/git/status", "/tree", "/files"):
            call("GET", base + target)
        call("GET", "/workspaces")
        peak, _ = memory_mb(daemon.pid)
        time.sleep(2)  # what the daemon keeps once it is idle
        _, settled = memory_mb(daemon.pid)
        return registration, overview, peak, settled
    finally:
        daemon.terminate()
        daemon.wait()
        subprocess.run(["rm", "-rf", work])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--repo", default="/tmp/lurvik-bench-100k")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.repo, ".git")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_repo.py"), args.repo, "--files", "100000",
                        "--changed", "2000", "--seed", "7"], check=True, stdout=subprocess.DEVNULL)
    print(f"load before: {open('/proc/loadavg').read().split()[:3]}")
    runs = [one_run(args.build, args.repo) for _ in range(args.runs)]
    peers = []
    for _ in range(args.runs):
        diff_s, diff_mb = peer(args.repo, "diff", "HEAD", "-M", "--numstat")
        others_s, _ = peer(args.repo, "ls-files", "--others", "--exclude-standard")
        _, status_mb = peer(args.repo, "status", "--porcelain")
        peers.append((diff_s, others_s, diff_mb, status_mb))

    def med(values):
        return statistics.median(values)

    registration = med([r[0] for r in runs]) * 1000
    first = med([r[0] + r[1] for r in runs]) * 1000
    overview = med([r[1] for r in runs]) * 1000
    peer_ms = med([p[0] + p[1] for p in peers]) * 1000
    print(f"registration: {registration:.0f} ms; first overview after it: {overview:.0f} ms")
    print(f"registration + first overview: {first:.0f} ms vs git diff HEAD -M + ls-files --others {peer_ms:.0f} ms"
          f" ({first / peer_ms:.2f}x)")
    print(f"daemon peak (VmHWM): {med([r[2] for r in runs]):.0f} MB; settled (VmRSS 2 s later): "
          f"{med([r[3] for r in runs]):.0f} MB; git diff HEAD -M --numstat peak {med([p[2] for p in peers]):.0f} MB,"
          f" git status peak {med([p[3] for p in peers]):.0f} MB")
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()

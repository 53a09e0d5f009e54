#!/usr/bin/env python3
"""Registering a large workspace and its first review overview, and the daemon's memory, side by
side with git in one run.

On a generated repository of 100,000 files with 2,000 changed (gen_repo.py --seed 7, made under
/tmp on first use and reused after), each run starts a daemon with an empty data folder and asks,
as the page does after adding a workspace: registration, the review overview against HEAD, the
status, the tree and the file list. Printed: the medians of registration + first overview beside
`git diff HEAD -M` (the patch, written to /dev/null) + `git ls-files --others --exclude-standard`
(the peer; daemon and peer runs alternate), the daemon's peak resident size (VmHWM) and its
resident size 2 s after the last answer, beside the peak of `git diff HEAD -M --numstat` and
`git status`, and the machine's load.

With --untracked N: a repository of one commit with N untracked text files of 10 MB each (under
/tmp, made on first use), registered and asked for its overview and status, beside the same with
one such file: the daemon's peak resident size (VmHWM) over the idle daemon's, and the time of
registration + overview + status beside git counting the files' lines
(`git diff --no-index --numstat /dev/null FILE` for each).

Usage: scale_memory_bench.py [--build DIR] [--repo DIR] [--runs N] [--untracked N]
"""

import argparse
import http.client
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def peer(repo, *args, ok=(0,)):
    """Seconds and peak resident MB of one git command."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(["git", "-C", repo, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) not in ok:
        raise RuntimeError(f"git {' '.join(args)} failed")
    return time.perf_counter() - t0, usage.ru_maxrss / 1024


def memory_mb(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmHWM", "VmRSS")):
                fields[line.split(":")[0]] = int(line.split()[1]) / 1024
    return fields["VmHWM"], fields["VmRSS"]


class Daemon:
    """A daemon on an empty data folder, and an authorised connection to it."""

    def __init__(self, build, prefix="lurvik-scale-", timeout=600):
        self.work = tempfile.mkdtemp(prefix=prefix)
        data = os.path.join(self.work, "data")
        self.proc = subprocess.Popen([os.path.join(build, "daemon", "lurvik-daemon"), "--port", "0", "--data-dir",
                                      data], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, LURVIK_LOG="warn"))
        info = os.path.join(data, "daemon.json")
        deadline = time.monotonic() + 30
        while not (os.path.exists(info) and os.path.getsize(info) > 0):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("daemon did not start")
            time.sleep(0.05)
        port = json.load(open(info))["port"]
        token = open(os.path.join(data, "auth.token")).read().strip()
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        self.headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

    def call(self, method, target, body=None):
        """The answer's bytes and its seconds."""
        t0 = time.perf_counter()
        self.conn.request(method, "/api/v1" + target, body=None if body is None else json.dumps(body),
                          headers=self.headers)
        reply = self.conn.getresponse()
        raw = reply.read()
        if reply.status != 200:
            raise RuntimeError(f"{method} {target}: {reply.status} {raw[:200]!r}")
        return raw, time.perf_counter() - t0

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        subprocess.run(["rm", "-rf", self.work])


def untracked_repo(count):
    """A repository of one commit with `count` untracked text files of 10 MB each, made once."""
    repo = f"/tmp/lurvik-bench-untracked-{count}"
    if os.path.isdir(os.path.join(repo, ".git")):
        return repo
    os.makedirs(repo)
    subprocess.run(["git", "-C", repo, "init", "-q", "-b", "main"], check=True)
    open(os.path.join(repo, "README.md"), "w").write("base\n")
    subprocess.run(["git", "-C", repo, "add", "."], check=True)
    subprocess.run(["git", "-C", repo, "-c", "user.name=b", "-c", "user.email=b@e", "commit", "-qm", "base"],
                   check=True)
    words = "alpha beta gamma delta epsilon zeta theta kappa lambda sigma omega fn let return".split()
    rng = random.Random(11)
    for i in range(count):
        lines = []
        size = 0
        while size < 10 << 20:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 15))) + "\n"
            lines.append(line)
            size += len(line)
        open(os.path.join(repo, f"big{i:03d}.txt"), "w").write("".join(lines))
    return repo


def untracked_run(build, repo):
    daemon = Daemon(build)
    try:
        _, idle = memory_mb(daemon.proc.pid)
        t0 = time.perf_counter()
        raw, _ = daemon.call("POST", "/workspaces", {"root_path": repo})
        base = "/workspaces/" + json.loads(raw)["id"]
        daemon.call("GET", base + "/review/overview?baseline=HEAD")
        daemon.call("GET", base + "/git/status")
        took = time.perf_counter() - t0
        peak, _ = memory_mb(daemon.proc.pid)
        return took, idle, peak
    finally:
        daemon.close()


def untracked_bench(build, count, runs):
    many, one = untracked_repo(count), untracked_repo(1)
    print(f"load before: {open('/proc/loadavg').read().split()[:3]}")
    rows = {}
    for name, repo in ((f"{count} files", many), ("1 file", one)):
        results, peers = [], []
        for _ in range(runs):
            results.append(untracked_run(build, repo))
            files = sorted(f for f in os.listdir(repo) if f.endswith(".txt"))
            t, mb = 0.0, 0.0
            for f in files:
                s, m = peer(repo, "diff", "--no-index", "--numstat", "/dev/null", f, ok=(0, 1))
                t, mb = t + s, max(mb, m)
            peers.append((t, mb))
        rows[name] = results, peers
    for name, (results, peers) in rows.items():
        took = statistics.median(r[0] for r in results) * 1000
        idle = statistics.median(r[1] for r in results)
        peak = statistics.median(r[2] for r in results)
        peer_ms = statistics.median(p[0] for p in peers) * 1000
        print(f"{name} of 10 MB untracked: registration + overview + status {took:.0f} ms vs git diff --no-index "
              f"--numstat per file {peer_ms:.0f} ms ({took / peer_ms:.2f}x); daemon peak (VmHWM) {peak:.0f} MB, "
              f"idle {idle:.0f} MB (+{peak - idle:.0f} MB); git's peak {statistics.median(p[1] for p in peers):.0f} MB")
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}")


def one_run(build, repo):
    daemon = Daemon(build)
    try:
        call = daemon.call
        raw, registration = call("POST", "/workspaces", {"root_path": repo})
        base = "/workspaces/" + json.loads(raw)["id"]
        _, overview = call("GET", base + "/review/overview?baseline=HEAD")
        for target in ("/git/status", "/tree", "/files"):
            call("GET", base + target)
        call("GET", "/workspaces")
        peak, _ = memory_mb(daemon.proc.pid)
        time.sleep(2)  # what the daemon keeps once it is idle
        _, settled = memory_mb(daemon.proc.pid)
        return registration, overview, peak, settled
    finally:
        daemon.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--repo", default="/tmp/lurvik-bench-100k")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--untracked", type=int, default=0)
    args = parser.parse_args()
    if args.untracked:
        untracked_bench(args.build, args.untracked, args.runs)
        return
    if not os.path.isdir(os.path.join(args.repo, ".git")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_repo.py"), args.repo, "--files", "100000",
                        "--changed", "2000", "--seed", "7"], check=True, stdout=subprocess.DEVNULL)
    print(f"load before: {open('/proc/loadavg').read().split()[:3]}")
    runs, peers = [], []
    for _ in range(args.runs):
        runs.append(one_run(args.build, args.repo))
        diff_s, _ = peer(args.repo, "diff", "HEAD", "-M")
        others_s, _ = peer(args.repo, "ls-files", "--others", "--exclude-standard")
        _, diff_mb = peer(args.repo, "diff", "HEAD", "-M", "--numstat")
        _, status_mb = peer(args.repo, "status", "--porcelain")
        peers.append((diff_s, others_s, diff_mb, status_mb))

    def med(values):
        return statistics.median(values)

    registration = med([r[0] for r in runs]) * 1000
    first = med([r[0] + r[1] for r in runs]) * 1000
    overview = med([r[1] for r in runs]) * 1000
    peer_ms = med([p[0] + p[1] for p in peers]) * 1000
    print(f"registration: {registration:.0f} ms; first overview after it: {overview:.0f} ms")
    print(f"registration + first overview: {first:.0f} ms vs git diff HEAD -M (patch) + ls-files --others {peer_ms:.0f} ms"
          f" ({first / peer_ms:.2f}x)")
    print(f"daemon peak (VmHWM): {med([r[2] for r in runs]):.0f} MB; settled (VmRSS 2 s later): "
          f"{med([r[3] for r in runs]):.0f} MB; git diff HEAD -M --numstat peak {med([p[2] for p in peers]):.0f} MB,"
          f" git status peak {med([p[3] for p in peers]):.0f} MB")
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Warm git answers of the daemon on a large repository, side by side with git in one run.

Generates (or reuses) a repository of 100,000 files with 2,000 changed under /tmp, registers it
and five small repositories with a daemon started for the run, and times: status cold, warm and
after one edit; the review overview warm and after one edit; one file's diff; staging one hunk
through the route; GET /workspaces; /tree; and a burst of 200 files written within one second
while 4 clients reload status and overview every event batch (120 ms). Each row gives the
median of the runs and, where there is a git peer, the ratio daemon / git. Everything runs on
127.0.0.1 and stops by itself; what the bench changes in the repository it changes back.

Usage: warm_answers_bench.py [--build DIR] [--repo DIR] [--files N] [--changed M] [--runs R]
  --repo: reuse this generated repository (made there when missing; default /tmp/lurvik-bench-100k)
"""

import argparse
import base64
import http.client
import json
import os
import random
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WATCHER_TICK = 0.12  # seconds: the watcher reports changes in batches this far apart
BURST_ROW = re.compile(rb'"path":"(bench-burst/[^"]+)"')


def now():
    return time.perf_counter()


def median_ms(fn, runs, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        t0 = now()
        fn()
        times.append((now() - t0) * 1000)
    return statistics.median(times)


def git(repo, *args, input=None, check=True):
    return subprocess.run(["git", "-C", repo, *args], input=input, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=check)


class Api:
    def __init__(self, port, token):
        self.port = port
        self.headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def call_raw(self, method, target, body=None):
        self.conn.request(method, "/api/v1" + target, body=None if body is None else json.dumps(body),
                          headers=self.headers)
        reply = self.conn.getresponse()
        data = reply.read()
        if reply.status != 200:
            raise RuntimeError(f"{method} {target}: {reply.status} {data[:300]!r}")
        return data

    def call(self, method, target, body=None):
        data = self.call_raw(method, target, body)
        return json.loads(data) if data else None


class EventSocket:
    """The daemon's event socket, as the front end holds it: records when each path was first
    named by an FsChanged event."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /api/v1/ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("event socket closed during the handshake")
            data += chunk
        head, self.buf = data.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"event socket refused: {head[:200]!r}")
        self.named = {}
        self.cv = threading.Condition()
        threading.Thread(target=self._read_events, daemon=True).start()

    def _take(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _read_events(self):
        try:
            while True:
                b0, b1 = self._take(2)
                size = b1 & 0x7F
                if size == 126:
                    size = struct.unpack(">H", self._take(2))[0]
                elif size == 127:
                    size = struct.unpack(">Q", self._take(8))[0]
                payload = self._take(size)
                if b0 & 0x0F == 8:
                    return
                if b0 & 0x0F != 1:
                    continue
                event = json.loads(payload).get("event", {})
                if event.get("type") == "FsChanged":
                    at = now()
                    with self.cv:
                        for p in event["payload"]["paths"]:
                            self.named.setdefault(p, at)
                        self.cv.notify_all()
        except (OSError, EOFError):
            return

    def wait_named(self, path, limit=60):
        with self.cv:
            if not self.cv.wait_for(lambda: path in self.named, limit):
                raise RuntimeError(f"no event named {path}")

    def close(self):
        self.sock.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repo", default="/tmp/lurvik-bench-100k")
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--changed", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    if not os.path.isdir(os.path.join(args.repo, ".git")):
        print(f"generating {args.files} files with {args.changed} changed in {args.repo} ...", flush=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_repo.py"), args.repo, "--files",
                        str(args.files), "--changed", str(args.changed), "--seed", "7"], check=True,
                       stdout=subprocess.DEVNULL)
    repo = os.path.realpath(args.repo)
    work = tempfile.mkdtemp(prefix="lurvik-warm-bench-")
    daemon = None
    try:
        smalls = []
        for i in range(5):
            small = os.path.join(work, f"small{i}")
            os.makedirs(small)
            subprocess.run(f"git init -q -b main . && for f in a b c d e; do echo $f > $f.txt; done && "
                           f"git add . && git -c user.name=b -c user.email=b@e commit -qm one && echo x >> a.txt",
                           shell=True, cwd=small, check=True)
            smalls.append(small)
        data = os.path.join(work, "data")
        env = dict(os.environ, LURVIK_LOG="warn")
        daemon = subprocess.Popen([os.path.join(args.build, "daemon", "lurvik-daemon"), "--port", "0", "--data-dir",
                                   data], stdout=open(os.path.join(work, "daemon.log"), "w"),
                                  stderr=subprocess.STDOUT, env=env)
        info_file = os.path.join(data, "daemon.json")
        deadline = now() + 30
        while not (os.path.exists(info_file) and os.path.getsize(info_file) > 0):
            if now() > deadline:
                raise RuntimeError("daemon did not start")
            time.sleep(0.05)
        port = json.load(open(info_file))["port"]
        token = open(os.path.join(data, "auth.token")).read().strip()
        api = Api(port, token)
        wid = api.call("POST", "/workspaces", {"root_path": repo})["id"]
        for small in smalls:
            api.call("POST", "/workspaces", {"root_path": small})
        base = f"/workspaces/{wid}"
        runs = args.runs
        rows = []

        def row(name, ours, peer=None, note=""):
            ratio = f"{ours / peer:.2f}x" if peer else "-"
            rows.append((name, ours, peer, ratio, note))
            print(f"  {name}: {ours:.1f} ms" + (f" vs git {peer:.1f} ms ({ratio})" if peer else ""), flush=True)

        def status_raw():
            return api.call_raw("GET", base + "/git/status")

        def overview_raw():
            return api.call_raw("GET", base + "/review/overview?baseline=HEAD")

        def status():
            return json.loads(status_raw())

        def overview():
            return json.loads(overview_raw())

        def drop_answers():  # any write request drops every kept answer
            api.call("POST", base + "/git/stage", {"paths": []})

        def git_status_peer():
            git(repo, "status", "--porcelain=v2")
            git(repo, "diff", "--numstat")
            git(repo, "diff", "--cached", "--numstat")

        def git_overview_peer():
            git(repo, "diff", "HEAD", "-U3")
            git(repo, "diff", "--cached", "--name-only", "-M")

        # Let the watcher settle on the fresh registration.
        status()
        overview()
        time.sleep(1)

        git_status_t = median_ms(git_status_peer, runs)
        row("status, cold", median_ms(status, runs, before=drop_answers), git_status_t)
        status()
        row("status, warm (nothing changed)", median_ms(status, runs), git_status_t)

        phase = random.Random(7)

        # An answer counts from its arrival: the polling client parses an answer only when the
        # name is in its text (the bench's own JSON parsing of a 1 MB answer would otherwise add
        # to the daemon's figure and slow the polling).
        def answer_shows(raw, shows, name):
            return name.encode() in raw and shows(json.loads(raw), name)

        events = EventSocket(port, token)
        edits = iter(range(1_000_000))

        # From the write of a new file to the arrival of an answer that shows it. `on_event`:
        # the answer is asked for once the event socket has named the file, as the front end
        # does (the watcher's 120 ms batch included); otherwise right after the write, as a
        # command run after an edit (git's figure) or an agent's call does.
        def after_edit(reader, shows, on_event=False):
            times = []
            for _ in range(max(runs, 15)):  # the random phase needs more runs for a steady median
                name = f"bench-edit-{next(edits)}.txt"
                path = os.path.join(repo, name)
                # Each run would otherwise start right after the batch that showed the last
                # removal, and so always wait out a whole watcher tick: a file is written at any
                # point of the tick, as an editor or agent writes it.
                time.sleep(phase.uniform(0, WATCHER_TICK))
                with open(path, "w") as f:
                    f.write(f"edit {name}\n")
                t0 = now()
                if on_event:
                    events.wait_named(name)
                first = True
                while True:
                    raw = reader()
                    arrived = now()
                    if answer_shows(raw, shows, name):
                        break
                    if first and not on_event:
                        stale_answers[0] += 1
                    first = False
                    if arrived - t0 > 60:
                        raise RuntimeError(f"{name} never showed")
                times.append((arrived - t0) * 1000)
                os.remove(path)
                t1 = now()
                while answer_shows(reader(), shows, name) and now() - t1 < 60:
                    pass
            return statistics.median(times)

        def status_shows(s, name):
            return any(r["path"] == name for r in s["unstaged"])

        def overview_shows(o, name):
            return any(f["path"] == name for f in o["files"])

        stale_answers = [0]
        row("status, asked for right after one file is written", after_edit(status_raw, status_shows), git_status_t,
            "first answer shows it")
        row("status, asked for once the event names the file", after_edit(status_raw, status_shows, True),
            git_status_t, "watcher batch (120 ms) included; written at a random point of it")
        git_overview_t = median_ms(git_overview_peer, runs)
        row("review overview, cold", median_ms(overview, runs, before=drop_answers), git_overview_t)
        overview()
        row("review overview, warm (nothing changed)", median_ms(overview, runs), git_overview_t)
        row("review overview, asked for right after one file is written", after_edit(overview_raw, overview_shows),
            git_overview_t, "first answer shows it")
        row("review overview, asked for once the event names the file",
            after_edit(overview_raw, overview_shows, True), git_overview_t,
            "watcher batch (120 ms) included; written at a random point of it")
        if stale_answers[0]:
            print(f"  answers asked for right after a write that did not show it: {stale_answers[0]}", flush=True)
        events.close()

        # One modified tracked text file with unstaged changes.
        changed = git(repo, "diff", "--name-only", "--diff-filter=M").stdout.decode().split("\n")
        target = next(p for p in changed if p.endswith((".rs", ".ts", ".py", ".txt", ".md")))
        q = urllib.parse.quote(target)
        diff_peer = median_ms(lambda: git(repo, "diff", "--", target), runs)
        row("one file's diff", median_ms(lambda: api.call("GET", f"{base}/git/diff?scope=workdir&path={q}"), runs),
            diff_peer)

        hunk = api.call("GET", f"{base}/git/diff?scope=workdir&path={q}")["hunks"][0]["patch_text"]
        patch_file = os.path.join(work, "hunk.patch")
        with open(patch_file, "w") as f:
            f.write(hunk)

        def stage_route():
            api.call("POST", base + "/git/hunk-action", {"path": target, "hunk_patch": hunk, "action": "Stage"})

        def unstage_route():
            api.call("POST", base + "/git/hunk-action", {"path": target, "hunk_patch": hunk, "action": "Unstage"})

        def apply_peer():
            git(repo, "apply", "--cached", patch_file)

        stage_times, peer_times = [], []
        for _ in range(runs):
            t0 = now()
            stage_route()
            stage_times.append((now() - t0) * 1000)
            unstage_route()
            t0 = now()
            apply_peer()
            peer_times.append((now() - t0) * 1000)
            git(repo, "apply", "--cached", "-R", patch_file)
        row("stage one hunk through the route", statistics.median(stage_times), statistics.median(peer_times))

        api.call("GET", "/workspaces")
        row("GET /workspaces (1 large + 5 small), warm", median_ms(lambda: api.call("GET", "/workspaces"), runs),
            None, "goal <= 20 ms")
        api.call("GET", base + "/tree")
        row("/tree, warm", median_ms(lambda: api.call("GET", base + "/tree"), runs),
            median_ms(lambda: git(repo, "ls-files", "-co", "--exclude-standard"), runs))

        # Burst: 200 new files within one second while 4 clients reload every 120 ms. The
        # clients hold both answers already, as they do after any earlier event batch (the
        # staging above dropped them; the first reload would otherwise count a cold status).
        status_raw()
        overview_raw()
        burst_dir = os.path.join(repo, "bench-burst")
        os.makedirs(burst_dir, exist_ok=True)
        written = {}
        seen = {"status": {}, "overview": {}}
        failed = {"status": 0, "overview": 0}
        lock = threading.Lock()
        stop = threading.Event()

        def client():
            own = Api(port, token)
            while not stop.is_set():
                tick = now()
                for kind, target_url in (("status", base + "/git/status"),
                                         ("overview", base + "/review/overview?baseline=HEAD")):
                    try:
                        raw = own.call_raw("GET", target_url)
                    except RuntimeError:
                        failed[kind] += 1
                        continue
                    at = now()
                    # The burst's files are new, so they are rows of their own (unstaged in the
                    # status, files in the overview); found in the text, the answer's age is not
                    # that of the clients' JSON parsing competing for the interpreter.
                    names = {m.decode() for m in BURST_ROW.findall(raw)}
                    with lock:
                        for n in names:
                            seen[kind].setdefault(n, at)
                time.sleep(max(0.0, WATCHER_TICK - (now() - tick)))

        cpu0 = cpu_seconds(daemon.pid)
        threads = [threading.Thread(target=client) for _ in range(4)]
        for t in threads:
            t.start()
        start = now()
        for i in range(200):
            name = f"bench-burst/b{i:03d}.txt"
            with open(os.path.join(repo, name), "w") as f:
                f.write(f"burst {i}\n")
            written[name] = now()
            time.sleep(max(0.0, start + (i + 1) / 200 - now()))
        deadline = now() + 120
        while now() < deadline:
            with lock:
                if all(len(seen[k]) == len(written) for k in seen):
                    break
            time.sleep(0.05)
        stop.set()
        for t in threads:
            t.join()
        cpu = cpu_seconds(daemon.pid) - cpu0
        window = now() - start
        ages = {k: [(seen[k][n] - written[n]) * 1000 for n in written if n in seen[k]] for k in seen}
        shutil.rmtree(burst_dir)
        print(f"  burst: daemon CPU {cpu:.1f} s over {window:.1f} s", flush=True)
        burst_lines = [f"burst of 200 files in 1 s, 4 clients reloading every 120 ms: daemon CPU {cpu:.1f} s "
                       f"over {window:.1f} s"]
        for k in ("status", "overview"):
            a = ages[k]
            if a:
                burst_lines.append(f"  answer age (write to first answer showing it), {k}: p50 {percentile(a, 50):.0f} ms, "
                                   f"p99 {percentile(a, 99):.0f} ms ({len(a)}/200 seen, {failed[k]} failed answers)")

        rss = 0
        with open(f"/proc/{daemon.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS"):
                    rss = int(line.split()[1]) // 1024
        tracked = len(git(repo, "ls-files").stdout.splitlines())
        print()
        print(f"repository: {tracked} tracked files, {args.changed} changed; runs: {runs} (medians)")
        print(f"{'measure':<62} {'daemon_ms':>10} {'git_ms':>10} {'ratio':>8}  note")
        for name, ours, peer, ratio, note in rows:
            peer_text = f"{peer:.1f}" if peer else "-"
            print(f"{name:<62} {ours:>10.1f} {peer_text:>10} {ratio:>8}  {note}")
        for line in burst_lines:
            print(line)
        print(f"daemon resident memory: {rss} MB")
    finally:
        if daemon:
            daemon.send_signal(2)
            daemon.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What the daemon keeps and what it reads again over a heavy user's day, side by side with git in
one run. Each section starts daemons of its own on 127.0.0.1 with empty data folders; the
repositories are generated under /tmp on first use and reused after; what a section changes in
them it changes back.

- memory: a workspace edited and asked again, as an agent's session does. On a generated
  2,337-file repository (gen_repo.py --seed 77, nothing changed) and on a repository of 200
  submodules, for each of the status (`git/status`), the overview (`review/overview` against
  HEAD) and the tree: a daemon registers it and answers the route twice; its resident size
  (VmRSS) once idle is where it started. Then N pairs (--pairs, default 2,000) of one tracked
  file rewritten (four files in turn) and the route asked; its resident size once idle again
  is where it ended. Beside it: a pair of the same edit and `git status` (median of 3) and
  git's peak resident size.
- worktrees: an agent's tasks each in a worktree of its own (--tasks, default 100) of the 2,337-file
  repository's clone: the worktree added, registered, a file staged there, the workspace and the
  worktree removed. The daemon's resident size once idle where it started and after the tasks.
- ignored: built output beside the sources: 50,000 `.c` files tracked over 170 folders, a `.o`
  beside each, ignored by `.gitignore`. Registration + status (cold) beside `git status`; then
  after a new untracked file: the tree, the status and the workspace list, each beside
  `git status`.
- untracked: packages installed before any `.gitignore` names them: `node_modules/` of 300
  folders of 1,000 files (--packages), not ignored. The status cold (after registration), asked
  again, and after a new file there, beside `git status -uall`; the overview once.
- subfolder: a workspace at a folder of a generated 100,000-file repository (gen_repo.py
  --seed 7, 2,000 changed; the folder of 1,000-2,000 tracked files closest to 1,448). After one
  edit there: the status beside `git status -- .` in that folder, the overview beside
  `git diff HEAD -M --numstat -- .`, the tree beside `git status -- .`; then the status after
  one edit of the same repository registered at its top.

- sparse: a sparse checkout in cone mode whose patterns file has 1,000,000 lines; a stage of
  3,000 new files in a folder it keeps, beside `git add` of it. Then the same lines read as
  patterns of any kind (core.sparseCheckoutCone off), where each line is tried on each file: the
  stage, and how long after its client has gone (a second in) the repository answers a status.

Times are medians of --runs (default 3); ratios are daemon / git. The machine's load is printed
before and after each section: wall times drift with it, resident sizes much less.

Usage: heavy_use_bench.py [--build DIR] [--only memory,worktrees,ignored,untracked,subfolder,sparse]
                          [--pairs N] [--repos files,submodules] [--routes status,overview,tree] [--runs R]
                          [--packages N] [--tasks N]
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scale_memory_bench import Daemon as StartedDaemon  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@example.com", GIT_COMMITTER_NAME="b",
               GIT_COMMITTER_EMAIL="b@example.com")


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def git(repo, *args, check=True, cwd=None):
    return subprocess.run(["git", *(["-C", repo] if repo else []), *args], check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env=GIT_ENV, cwd=cwd)


def peer(args, cwd):
    """Seconds and peak resident MB of one git command."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(["git", *args], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"git {' '.join(args)} failed in {cwd}")
    return time.perf_counter() - t0, usage.ru_maxrss / 1024


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def settled_rss(pid, quiet=2.0):
    """The resident size once the daemon is idle: it hands freed memory back after requests."""
    time.sleep(quiet)
    return rss_mb(pid)


def ms(seconds):
    return f"{seconds * 1000:.0f} ms" if seconds >= 0.1 else f"{seconds * 1000:.1f} ms"


def ratio(a, b):
    return f"{a / b:.2f}x" if b > 0 else "-"


class Daemon(StartedDaemon):
    """A daemon on an empty data folder, and an authorised connection to it."""

    def __init__(self, build):
        super().__init__(build, prefix="lurvik-heavy-", timeout=900)

    def call(self, method, target, body=None):
        """The answer's bytes and its seconds. A request answered busy (another request of the
        workspace computed for over 10 s) is sent again, as the page does, and timed from the first."""
        t0 = time.perf_counter()
        while True:
            self.conn.request(method, "/api/v1" + target, body=None if body is None else json.dumps(body),
                              headers=self.headers)
            reply = self.conn.getresponse()
            raw = reply.read()
            if reply.status == 409 and b"is busy" in raw:
                continue
            if reply.status != 200:
                raise RuntimeError(f"{method} {target}: {reply.status} {raw[:200]!r}")
            return raw, time.perf_counter() - t0

    def register(self, folder):
        raw, took = self.call("POST", "/workspaces", {"root_path": folder})
        return "/workspaces/" + json.loads(raw)["id"], took

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


ROUTES = (("status", "/git/status"), ("overview", "/review/overview?baseline=HEAD"), ("tree", "/tree"))


# --- memory -------------------------------------------------------------------------------------

def edits_repo():
    repo = "/tmp/lurvik-bench-edits"
    if not os.path.isdir(os.path.join(repo, ".git")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_repo.py"), repo, "--files", "2337",
                        "--changed", "0", "--seed", "77"], check=True, stdout=subprocess.DEVNULL)
    return repo


def submodules_repo(count=200):
    """A superproject of a few files and `count` submodules (each a clone of one small repository,
    its git folder absorbed into the superproject's, as `git submodule add` leaves it)."""
    repo = f"/tmp/lurvik-bench-submodules-{count}"
    if os.path.isdir(os.path.join(repo, ".git")):
        return repo
    source = repo + "-source"
    os.makedirs(source)
    git(source, "init", "-q", "-b", "main")
    for i in range(20):
        with open(os.path.join(source, f"lib{i}.rs"), "w") as f:
            f.write("".join(f"pub fn item_{i}_{j}() -> u32 {{ {j} }}\n" for j in range(40)))
    git(source, "add", ".")
    git(source, "commit", "-qm", "lib")
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    for i in range(10):
        os.makedirs(os.path.join(repo, "src"), exist_ok=True)
        with open(os.path.join(repo, "src", f"main{i}.rs"), "w") as f:
            f.write("".join(f"fn line_{j}() {{}}\n" for j in range(60)))
    for i in range(count):
        git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", source, f"deps/dep{i:03d}")
    git(repo, "add", ".")
    git(repo, "commit", "-qm", "superproject")
    return repo


class Edits:
    """Rewrites four tracked files in turn, each time with other text; puts them back at the end."""

    def __init__(self, repo, folder=""):
        self.repo = repo
        listed = git(repo, "ls-files", "-z", "--", folder or ".").stdout.decode().split("\0")
        texts = [p for p in listed if p.endswith((".rs", ".ts", ".py", ".c"))]
        self.paths = texts[:4]
        self.originals = {p: open(os.path.join(repo, p), "rb").read() for p in self.paths}
        self.count = 0

    def edit(self):
        path = self.paths[self.count % len(self.paths)]
        self.count += 1
        with open(os.path.join(self.repo, path), "wb") as f:
            f.write(self.originals[path] + f"// edit {self.count}\n".encode())

    def restore(self):
        for path, data in self.originals.items():
            with open(os.path.join(self.repo, path), "wb") as f:
                f.write(data)


MEMORY_CEILING_MB = 1024  # a run stops once the daemon grew by this much (the machine is shared)


def memory_run(build, repo, route, pairs):
    """Resident MB where the daemon started and ended, the pairs run, and the median seconds of a
    request."""
    edits = Edits(repo)
    try:
        with Daemon(build) as daemon:
            base, _ = daemon.register(repo)
            daemon.call("GET", base + route)
            daemon.call("GET", base + route)
            start = settled_rss(daemon.proc.pid)
            took = []
            for i in range(pairs):
                edits.edit()
                took.append(daemon.call("GET", base + route)[1])
                if i % 50 == 49:
                    now_mb = rss_mb(daemon.proc.pid)
                    if i % 500 == 499:
                        print(f"    ({route}: {i + 1} pairs, {now_mb:.0f} MB)", flush=True)
                    if now_mb > start + MEMORY_CEILING_MB:
                        break
            end = settled_rss(daemon.proc.pid)
            return start, end, len(took), statistics.median(took)
    finally:
        edits.restore()


def memory_peer(repo, rounds=3):
    edits = Edits(repo)
    took, peak = [], 0.0
    try:
        for _ in range(rounds):
            edits.edit()
            seconds, mb = peer(["status", "--porcelain"], repo)
            took.append(seconds)
            peak = max(peak, mb)
    finally:
        edits.restore()
    return statistics.median(took), peak


def memory_section(args):
    repos = {"files": ("2,337 files", edits_repo), "submodules": ("200 submodules", submodules_repo)}
    for key in args.repos.split(","):
        name, make = repos[key]
        repo = make()
        git_s, git_mb = memory_peer(repo)
        print(f"{name}: git status after an edit {ms(git_s)} (peak {git_mb:.0f} MB)", flush=True)
        for route_name, route in ROUTES:
            if route_name not in args.routes.split(","):
                continue
            start, end, ran, took = memory_run(args.build, repo, route, args.pairs)
            stopped = "" if ran == args.pairs else f" (stopped: grew by over {MEMORY_CEILING_MB} MB)"
            print(f"  {route_name}: {ran} edit + request pairs{stopped}: {start:.0f} MB -> {end:.0f} MB "
                  f"({end - start:+.1f} MB, {(end - start) * 1024 / ran:.1f} KB a pair); a request "
                  f"{ms(took)} ({ratio(took, git_s)} git status)", flush=True)


def worktrees_repo():
    repo = "/tmp/lurvik-bench-worktrees"
    if not os.path.isdir(os.path.join(repo, ".git")):
        git(None, "clone", "-q", edits_repo(), repo)
    return repo


def worktrees_section(args):
    """An agent's tasks each in a worktree of its own: added, registered, a file staged there, the
    workspace removed and the worktree with it. The daemon's resident size once idle after
    --tasks of them, beside git's peak for the same stage."""
    repo = worktrees_repo()
    path = Edits(repo).paths[0]
    folder = tempfile.mkdtemp(prefix="lurvik-bench-tasks-")
    git_peak = 0.0
    with Daemon(args.build) as daemon:
        base, _ = daemon.register(repo)
        daemon.call("GET", base + "/git/status")
        start = settled_rss(daemon.proc.pid)
        for i in range(args.tasks):
            tree = os.path.join(folder, f"task-{i}")
            git(repo, "worktree", "add", "-q", "-b", f"task-{i}", tree)
            with open(os.path.join(tree, path), "ab") as f:
                f.write(b"// task\n")
            workspace, _ = daemon.register(tree)
            daemon.call("GET", workspace + "/git/status")
            daemon.call("POST", workspace + "/git/stage", {"paths": [path]})
            daemon.call("GET", workspace + "/git/status")
            daemon.call("DELETE", workspace)
            if i == 0:
                git(tree, "reset", "-q")
                git_peak = peer(["add", "--", path], tree)[1]
            git(repo, "worktree", "remove", "--force", tree)
            git(repo, "branch", "-q", "-D", f"task-{i}")
        end = settled_rss(daemon.proc.pid)
    os.rmdir(folder)
    print(f"  {args.tasks} tasks in worktrees of 2,337 files: {start:.0f} MB -> {end:.0f} MB ({end - start:+.1f} MB, "
          f"{(end - start) * 1024 / args.tasks:.0f} KB a task); git add's peak {git_peak:.0f} MB", flush=True)


# --- ignored --------------------------------------------------------------------------------------

def ignored_repo(files=50000, folders=170):
    repo = f"/tmp/lurvik-bench-ignored-{files}"
    if os.path.isdir(os.path.join(repo, ".git")):
        return repo
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    with open(os.path.join(repo, ".gitignore"), "w") as f:
        f.write("*.o\n")
    for i in range(files):
        folder = os.path.join(repo, f"src{i % folders:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"unit{i}.c"), "w") as f:
            f.write(f"int unit{i}(void) {{ return {i}; }}\n")
        with open(os.path.join(folder, f"unit{i}.o"), "wb") as f:
            f.write(b"\x7fELF" + i.to_bytes(4, "little"))
    git(repo, "add", ".")
    git(repo, "commit", "-qm", "sources")
    return repo


def ignored_section(args):
    repo = ignored_repo()
    rows = {k: [] for k in ("cold", "tree", "status", "list", "git")}
    new_file = os.path.join(repo, "src000", "new.c")
    try:
        for _ in range(args.runs):
            with Daemon(args.build) as daemon:
                t0 = time.perf_counter()
                base, _ = daemon.register(repo)
                daemon.call("GET", base + "/git/status")
                rows["cold"].append(time.perf_counter() - t0)
                daemon.call("GET", base + "/tree")
                with open(new_file, "w") as f:
                    f.write("int added;\n")
                rows["tree"].append(daemon.call("GET", base + "/tree")[1])
                rows["status"].append(daemon.call("GET", base + "/git/status")[1])
                rows["list"].append(daemon.call("GET", "/workspaces")[1])
                rows["git"].append(peer(["status"], repo)[0])
                os.remove(new_file)
    finally:
        if os.path.exists(new_file):
            os.remove(new_file)
    g = statistics.median(rows["git"])
    med = {k: statistics.median(v) for k, v in rows.items()}
    print(f"50,000 ignored .o beside .c over 170 folders: git status {ms(g)}")
    print(f"  registration + status (cold) {ms(med['cold'])} ({ratio(med['cold'], g)})")
    for k, label in (("tree", "tree"), ("status", "status"), ("list", "workspace list")):
        print(f"  {label} after a new untracked file {ms(med[k])} ({ratio(med[k], g)})")


# --- untracked ------------------------------------------------------------------------------------

def node_modules_repo(packages):
    repo = f"/tmp/lurvik-bench-node-modules-{packages}"
    if os.path.isdir(os.path.join(repo, ".git")):
        return repo
    os.makedirs(os.path.join(repo, "src"))
    git(repo, "init", "-q", "-b", "main")
    for i in range(50):
        with open(os.path.join(repo, "src", f"m{i}.ts"), "w") as f:
            f.write(f"export const m{i} = {i};\n")
    with open(os.path.join(repo, "package.json"), "w") as f:
        f.write('{"name": "app"}\n')
    git(repo, "add", ".")
    git(repo, "commit", "-qm", "app")
    for p in range(packages):
        folder = os.path.join(repo, "node_modules", f"pkg{p:03d}")
        os.makedirs(folder)
        for i in range(1000):
            with open(os.path.join(folder, f"f{i}.js"), "w") as f:
                f.write(f"module.exports = {i};\n")
    return repo


def untracked_section(args):
    repo = node_modules_repo(args.packages)
    rows = {k: [] for k in ("cold", "again", "new", "overview", "git")}
    new_file = os.path.join(repo, "node_modules", "pkg000", "added.js")
    try:
        for _ in range(args.runs):
            with Daemon(args.build) as daemon:
                base, _ = daemon.register(repo)
                rows["cold"].append(daemon.call("GET", base + "/git/status")[1])
                rows["again"].append(daemon.call("GET", base + "/git/status")[1])
                with open(new_file, "w") as f:
                    f.write("module.exports = 0;\n")
                rows["new"].append(daemon.call("GET", base + "/git/status")[1])
                os.remove(new_file)
                rows["overview"].append(daemon.call("GET", base + "/review/overview?baseline=HEAD")[1])
            rows["git"].append(peer(["status", "-uall", "--porcelain"], repo)[0])
    finally:
        if os.path.exists(new_file):
            os.remove(new_file)
    g = statistics.median(rows["git"])
    med = {k: statistics.median(v) for k, v in rows.items()}
    print(f"untracked node_modules/ of {args.packages} x 1,000 files: git status -uall {ms(g)}")
    for k, label in (("cold", "status after registration"), ("again", "status asked again"),
                     ("new", "status after a new file there"), ("overview", "overview")):
        print(f"  {label} {ms(med[k])} ({ratio(med[k], g)})")


# --- subfolder ------------------------------------------------------------------------------------

def big_repo():
    repo = "/tmp/lurvik-bench-100k"
    if not os.path.isdir(os.path.join(repo, ".git")):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_repo.py"), repo, "--files", "100000",
                        "--changed", "2000", "--seed", "7"], check=True, stdout=subprocess.DEVNULL)
    return repo


def pick_folder(repo, want=1448):
    counts = {}
    for p in git(repo, "ls-files", "-z").stdout.decode().split("\0"):
        parts = p.split("/")[:-1]
        for depth in (1, 2):
            if len(parts) >= depth:
                key = "/".join(parts[:depth])
                counts[key] = counts.get(key, 0) + 1
    return min(counts, key=lambda k: abs(counts[k] - want)), counts


def subfolder_section(args):
    repo = big_repo()
    folder, counts = pick_folder(repo)
    where = os.path.join(repo, folder)
    edits = Edits(repo, folder)
    kinds = ("status", "overview", "tree", "top status")
    rows = {k: [] for k in kinds}
    peers = {k: [] for k in ("status", "numstat")}
    try:
        with Daemon(args.build) as daemon:
            base, _ = daemon.register(where)
            top, _ = daemon.register(repo)
            for b in (base, top):
                for _, route in ROUTES:
                    daemon.call("GET", b + route)
            for _ in range(args.runs):
                for kind, b, route in (("status", base, "/git/status"),
                                       ("overview", base, "/review/overview?baseline=HEAD"),
                                       ("tree", base, "/tree"), ("top status", top, "/git/status")):
                    edits.edit()
                    rows[kind].append(daemon.call("GET", b + route)[1])
                edits.edit()
                peers["status"].append(peer(["status", "--porcelain", "--", "."], where)[0])
                edits.edit()
                peers["numstat"].append(peer(["diff", "HEAD", "-M", "--numstat", "--", "."], where)[0])
    finally:
        edits.restore()
    g = statistics.median(peers["status"])
    n = statistics.median(peers["numstat"])
    med = {k: statistics.median(v) for k, v in rows.items()}
    print(f"workspace at {folder} ({counts[folder]:,} tracked files) of a 100,000-file repository: "
          f"git status -- . {ms(g)}, git diff HEAD -M --numstat -- . {ms(n)}")
    print(f"  status after an edit {ms(med['status'])} ({ratio(med['status'], g)} git status -- .)")
    print(f"  overview after an edit {ms(med['overview'])} ({ratio(med['overview'], n)} git diff --numstat)")
    print(f"  tree after an edit {ms(med['tree'])} ({ratio(med['tree'], g)} git status -- .)")
    print(f"  the same repository at its top: status after an edit {ms(med['top status'])}")


# --- sparse ---------------------------------------------------------------------------------------

def sparse_repo(lines=1000000, files=3000):
    """A sparse checkout in cone mode whose patterns file has `lines` lines (a folder taken whole
    per line, beside `work/`), and `files` new files in work/ to stage."""
    repo = f"/tmp/lurvik-bench-sparse-{lines}"
    if not os.path.isdir(os.path.join(repo, ".git")):
        os.makedirs(os.path.join(repo, "work"))
        git(repo, "init", "-q", "-b", "main")
        with open(os.path.join(repo, "top.txt"), "w") as f:
            f.write("top\n")
        git(repo, "add", ".")
        git(repo, "commit", "-qm", "top")
        git(repo, "config", "core.sparseCheckout", "true")
        git(repo, "config", "core.sparseCheckoutCone", "true")
        with open(os.path.join(repo, ".git", "info", "sparse-checkout"), "w") as f:
            f.write("/*\n!/*/\n/work/\n/dirs/\n!/dirs/*/\n")
            f.writelines(f"/dirs/d{i:07d}/\n" for i in range(lines - 5))
        for i in range(files):
            with open(os.path.join(repo, "work", f"new{i}.txt"), "w") as f:
                f.write(f"{i}\n")
    return repo


def stage_left_early(daemon, target, leave_after):
    """Sends a stage on a connection of its own and closes it after `leave_after` seconds; then
    the seconds until the repository answers a status again."""
    conn = http.client.HTTPConnection(daemon.conn.host, daemon.conn.port)
    conn.request("POST", "/api/v1" + target + "/git/stage", body=json.dumps({"paths": ["work"]}),
                 headers=daemon.headers)
    time.sleep(leave_after)
    t0 = time.perf_counter()
    conn.close()
    daemon.call("GET", target + "/git/status")
    return time.perf_counter() - t0


def sparse_section(args):
    repo = sparse_repo()
    rows = {k: [] for k in ("cone", "git", "noncone", "left")}
    try:
        for _ in range(args.runs):
            git(repo, "config", "core.sparseCheckoutCone", "true")
            with Daemon(args.build) as daemon:
                base, _ = daemon.register(repo)
                daemon.call("GET", base + "/git/status")
                rows["cone"].append(daemon.call("POST", base + "/git/stage", {"paths": ["work"]})[1])
                git(repo, "reset", "-q")
                rows["git"].append(peer(["add", "work"], repo)[0])
                git(repo, "reset", "-q")
            # The same lines read as patterns of any kind: each is tried on each file.
            git(repo, "config", "core.sparseCheckoutCone", "false")
            with Daemon(args.build) as daemon:
                base, _ = daemon.register(repo)
                daemon.call("GET", base + "/git/status")
                rows["noncone"].append(daemon.call("POST", base + "/git/stage", {"paths": ["work"]})[1])
                git(repo, "reset", "-q")
                rows["left"].append(stage_left_early(daemon, base, 1.0))
                git(repo, "reset", "-q")
    finally:
        git(repo, "config", "core.sparseCheckoutCone", "true")
        git(repo, "reset", "-q", check=False)
    med = {k: statistics.median(v) for k, v in rows.items()}
    print("sparse checkout, 1,000,000 pattern lines, a stage of 3,000 new files (work/):")
    print(f"  cone mode: stage {ms(med['cone'])}, git add {ms(med['git'])} ({ratio(med['cone'], med['git'])})")
    print(f"  read as patterns of any kind: stage {ms(med['noncone'])}; its client gone after 1 s, "
          f"the repository answers a status {ms(med['left'])} later")


SECTIONS = {"memory": memory_section, "worktrees": worktrees_section, "ignored": ignored_section,
            "untracked": untracked_section, "subfolder": subfolder_section, "sparse": sparse_section}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default=",".join(SECTIONS))
    parser.add_argument("--pairs", type=int, default=2000)
    parser.add_argument("--repos", default="files,submodules", help="memory: which repositories")
    parser.add_argument("--routes", default="status,overview,tree", help="memory: which routes")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--packages", type=int, default=300)
    parser.add_argument("--tasks", type=int, default=100, help="worktrees: how many")
    args = parser.parse_args()
    for name in args.only.split(","):
        print(f"== {name} (load {load()})", flush=True)
        SECTIONS[name](args)
        print(f"   (load after: {load()})", flush=True)


if __name__ == "__main__":
    main()

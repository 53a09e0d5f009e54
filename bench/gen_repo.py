#!/usr/bin/env python3
"""Builds a synthetic git repository for tests and benchmarks, deterministically from a seed.

History goes in through `git fast-import` (fast at any size): nested folders, text files
with LF and CRLF line ends, non-UTF-8 text, binary files, nested .gitignore files, and a
history with a feature branch merged back into main. Then the working tree receives the
requested number of changes: modified files (some staged, some both staged and unstaged),
deletions, renames, files without a final newline, and untracked folders; ignored files
are added too (they must never show up).

Usage: gen_repo.py DIR [--files N] [--changed M] [--seed S]
"""

import argparse
import os
import random
import subprocess
import sys

WORDS = ("alpha beta gamma delta epsilon zeta theta kappa lambda sigma omega fn let mut return "
         "if else while for match struct impl pub use mod self token auth value index result").split()
EXTENSIONS = [".rs", ".ts", ".py", ".md", ".json", ".toml", ".txt", ".swift", ".yaml"]
GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="gen", GIT_AUTHOR_EMAIL="gen@example.com",
               GIT_COMMITTER_NAME="gen", GIT_COMMITTER_EMAIL="gen@example.com",
               GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")


def git(repo, *args, check=True):
    return subprocess.run(["git", "-C", repo, *args], check=check, env=GIT_ENV)


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def line(self):
        return " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randint(2, 9)))

    def text(self, lines=None, crlf=False):
        n = lines if lines is not None else self.rng.randint(8, 60)
        eol = "\r\n" if crlf else "\n"
        return (eol.join(self.line() for _ in range(n)) + eol).encode()

    def content(self, kind):
        if kind == "binary":
            return bytes(self.rng.getrandbits(8) for _ in range(self.rng.randint(64, 512))) + b"\0"
        if kind == "latin1":
            return ("caf\u00e9 " + self.line() + "\n").encode("latin-1") * self.rng.randint(2, 6)
        return self.text(crlf=(kind == "crlf"))

    def paths(self, count):
        top = [f"mod{i:02d}" for i in range(max(4, min(60, count // 500 + 4)))]
        seen = set()
        out = []
        while len(out) < count:
            depth = self.rng.choice((0, 1, 1, 2, 2, 2, 3, 3, 4)) if count > 20 else self.rng.choice((0, 1, 2))
            parts = [self.rng.choice(top)] if depth else []
            for d in range(1, depth):
                parts.append(f"sub{self.rng.randint(0, 12)}")
            name = f"f{len(out)}_{self.rng.choice(WORDS)}{self.rng.choice(EXTENSIONS)}"
            p = "/".join(parts + [name])
            if p not in seen:
                seen.add(p)
                out.append(p)
        return out

    def kind(self):
        r = self.rng.random()
        if r < 0.02:
            return "binary"
        if r < 0.04:
            return "latin1"
        if r < 0.09:
            return "crlf"
        return "text"


def fast_import(repo, gen, paths, kinds):
    """History: base commit, two more on main, a feature branch, a merge."""
    proc = subprocess.Popen(["git", "-C", repo, "fast-import", "--quiet"], stdin=subprocess.PIPE, env=GIT_ENV)
    out = proc.stdin
    mark = [0]
    contents = {}

    def blob(data):
        mark[0] += 1
        out.write(b"blob\nmark :%d\ndata %d\n" % (mark[0], len(data)))
        out.write(data)
        out.write(b"\n")
        return mark[0]

    when = [1600000000]

    def commit(ref, message, changes, parents=()):
        mark[0] += 1
        when[0] += 3600
        out.write(b"commit %s\nmark :%d\n" % (ref.encode(), mark[0]))
        out.write(b"committer gen <gen@example.com> %d +0000\n" % when[0])
        msg = message.encode()
        out.write(b"data %d\n%s\n" % (len(msg), msg))
        for i, p in enumerate(parents):
            out.write(b"%s :%d\n" % (b"from" if i == 0 else b"merge", p))
        for path, m in changes:
            if m is None:
                out.write(b"D %s\n" % path.encode())
            else:
                out.write(b"M 100644 :%d %s\n" % (m, path.encode()))
        return mark[0]

    base_changes = []
    for p, k in zip(paths, kinds):
        data = gen.content(k)
        contents[p] = data
        base_changes.append((p, blob(data)))
    ignores = {".gitignore": b"*.log\n/target/\n", "mod00/.gitignore": b"*.tmp\ncache/\n",
               "mod01/sub1/.gitignore": b"!keep.log\n*.bak\n"}
    for p, data in ignores.items():
        base_changes.append((p, blob(data)))
    c1 = commit("refs/heads/main", "base", base_changes)

    def touch(count):
        ch = []
        for p in gen.rng.sample(paths, min(count, len(paths))):
            if kinds[paths.index(p)] in ("binary", "latin1"):
                continue
            lines = contents[p].split(b"\n")
            i = gen.rng.randrange(len(lines))
            lines[i] = gen.line().encode()
            contents[p] = b"\n".join(lines)
            ch.append((p, blob(contents[p])))
        return ch

    n = max(1, len(paths) // 50)
    c2 = commit("refs/heads/main", "second", touch(n), parents=(c1,))
    f1 = commit("refs/heads/feature", "feature work", touch(n), parents=(c2,))
    c3 = commit("refs/heads/main", "third", touch(n), parents=(c2,))
    commit("refs/heads/main", "merge feature", touch(1), parents=(c3, f1))
    out.close()
    if proc.wait() != 0:
        sys.exit("fast-import failed")
    return contents


def change_worktree(repo, gen, paths, kinds, changed):
    rng = gen.rng
    text_paths = [p for p, k in zip(paths, kinds) if k in ("text", "crlf")]
    rng.shuffle(text_paths)
    n_untracked = changed // 5
    n_delete = changed // 10
    n_rename = changed // 10
    n_modify = changed - n_untracked - n_delete - n_rename
    it = iter(text_paths)
    to_add = []
    for i in range(n_modify):
        p = next(it)
        full = os.path.join(repo, p)
        with open(full, "rb") as f:
            lines = f.read().split(b"\n")
        for _ in range(rng.randint(1, 3)):
            j = rng.randrange(len(lines))
            op = rng.random()
            if op < 0.5:
                lines[j] = gen.line().encode()
            elif op < 0.8:
                lines.insert(j, gen.line().encode())
            else:
                del lines[j]
        data = b"\n".join(lines)
        if i % 17 == 0:
            data = data.rstrip(b"\n")  # no final newline
        with open(full, "wb") as f:
            f.write(data)
        if i % 4 == 0:
            to_add.append(p)
    if to_add:
        git(repo, "add", "--", *to_add)
        for p in to_add[::3]:  # staged and then changed again
            with open(os.path.join(repo, p), "ab") as f:
                f.write(b"\nafter staging\n")
    deleted = [next(it) for _ in range(n_delete)]
    for i, p in enumerate(deleted):
        os.remove(os.path.join(repo, p))
    if deleted[::2]:
        git(repo, "rm", "-q", "--cached", "--", *deleted[::2])
    renamed = [next(it) for _ in range(n_rename)]
    staged_moves = []
    for i, p in enumerate(renamed):
        new = p + ".moved"
        if i % 2 == 0:
            staged_moves.append((p, new))
        else:
            os.rename(os.path.join(repo, p), os.path.join(repo, new))
    for old, new in staged_moves:
        git(repo, "mv", old, new)
    for i in range(n_untracked):
        folder = os.path.join(repo, f"untracked{i % 7}", f"deep{i % 3}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"new{i}.txt"), "wb") as f:
            f.write(gen.text(lines=rng.randint(1, 30)))
    for p in ("build.log", "mod00/scratch.tmp", "mod00/cache/blob.bin", "target/out.o", "mod01/sub1/x.bak"):
        os.makedirs(os.path.dirname(os.path.join(repo, p)) or repo, exist_ok=True)
        with open(os.path.join(repo, p), "wb") as f:
            f.write(b"ignored\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--changed", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    if a.changed * 2 > a.files:
        sys.exit("--changed must be at most half of --files")
    os.makedirs(a.dir, exist_ok=True)
    git(a.dir, "init", "-q", "-b", "main")
    git(a.dir, "config", "core.autocrlf", "false")
    gen = Gen(a.seed)
    paths = gen.paths(a.files)
    kinds = [gen.kind() for _ in paths]
    fast_import(a.dir, gen, paths, kinds)
    git(a.dir, "checkout", "-q", "-f", "main")
    change_worktree(a.dir, gen, paths, kinds, a.changed)
    # Refresh the index's stat data so that timing runs start from a settled index.
    git(a.dir, "update-index", "-q", "--refresh", check=False)


if __name__ == "__main__":
    main()

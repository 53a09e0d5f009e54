#!/usr/bin/env python3
"""Runs clang-tidy on source files, skipping those it has already passed unchanged.

A file's pass is remembered under a key made of clang-tidy's version, the checks
(.clang-tidy), the compile command and the file's preprocessed text (every header it reaches
included), so a change to any of them checks the file again. Paths inside the clone are
replaced before hashing, so clones in other folders share the record (as ccache's objects are
shared). Failures are never remembered.

Usage: tidy_cached.py <clone root> <configured build folder> <file>...
"""

import concurrent.futures
import hashlib
import json
import os
import pathlib
import shlex
import subprocess
import sys


def cache_dir() -> pathlib.Path:
    base = os.environ.get("LURVIK_TIDY_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "lurvik-tidy")
    path = pathlib.Path(base)
    path.mkdir(parents=True, exist_ok=True)
    return path


def preprocess_command(entry: dict) -> list:
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c":
            out.append(arg)
    # Line markers carry absolute paths; without them the text depends only on the content.
    return out + ["-E", "-P"]


def main() -> int:
    root, build_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in json.load(f)}
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    with open(os.path.join(root, ".clang-tidy"), "rb") as f:
        checks = f.read()
    cache = cache_dir()
    root_bytes = root.encode()

    def check(file: str):
        entry = entries.get(os.path.realpath(os.path.join(root, file)))
        key = None
        if entry is not None:
            command = preprocess_command(entry)
            pre = subprocess.run(command, cwd=entry["directory"], capture_output=True)
            if pre.returncode == 0:
                digest = hashlib.sha256()
                for part in (version, checks, " ".join(command).encode(), pre.stdout):
                    digest.update(part.replace(root_bytes, b"@"))
                    digest.update(b"\0")
                key = cache / digest.hexdigest()
                if key.exists():
                    return file, True, None
        tidy = subprocess.run(["clang-tidy", "-p", build_dir, "--quiet", file], cwd=root, capture_output=True)
        if tidy.returncode == 0 and key is not None:
            key.touch()
        return file, tidy.returncode == 0, tidy.stdout

    failed, reused = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for file, ok, output in pool.map(check, files):
            if output is None:
                reused += 1
            elif not ok:
                sys.stdout.write(output.decode(errors="replace"))
                failed.append(file)
    print(f"clang-tidy: {len(files) - reused} files checked, {reused} unchanged since they last passed")
    if failed:
        print(f"clang-tidy found faults in: {' '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

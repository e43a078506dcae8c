#!/usr/bin/env python3
"""Measures draw beside the floor no process goes below and the tools a user
would pick instead, and prints one markdown table.

usage: bench/bench.py [--runs N]

Wall time is hyperfine's median over N runs (default 1000) of each command,
all in one hyperfine run; instructions are valgrind --tool=callgrind's count
for one run, which does not change with the machine's load; peak RSS is GNU
time's maximum resident set, the median of 21 runs. Every command runs with
the same small environment, since glibc's start-up reads all of it.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
PEERS = {"hyperfine": "hyperfine", "valgrind": "valgrind",
         "/usr/bin/time": "time", "jot": "athena-jot", "shuf": "coreutils",
         "python3": "python3", "cc": "gcc"}


def install_missing():
    missing = sorted({pkg for tool, pkg in PEERS.items()
                      if shutil.which(tool, path=ENV["PATH"]) is None})
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit(f"bench: missing; install as root: {' '.join(missing)}")
    subprocess.run(["apt-get", "update"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", *missing], check=True,
                   stdout=subprocess.DEVNULL,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def build(tmp):
    subprocess.run(["cmake", "--workflow", "--preset", "release"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    empty = os.path.join(tmp, "empty")
    with open(empty + ".c", "w") as f:
        f.write("int main(void) { return 0; }\n")
    subprocess.run(["cc", "-O2", "-static", "-o", empty, empty + ".c"],
                   check=True)
    return empty


def wall_medians(commands, runs, tmp):
    out = os.path.join(tmp, "hyperfine.json")
    names = []
    for name, argv in commands:
        names += ["--command-name", name, subprocess.list2cmdline(argv)]
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "100",
                    "--runs", str(runs), "--export-json", out,
                    "--output", "null", *names], env=ENV, check=True,
                   stdout=subprocess.DEVNULL)
    with open(out) as f:
        return [r["median"] for r in json.load(f)["results"]]


def instructions(argv):
    p = subprocess.run(["valgrind", "--tool=callgrind",
                        "--callgrind-out-file=/dev/null", *argv], env=ENV,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, check=True)
    return int(re.search(r"Collected : (\d+)", p.stderr).group(1))


def peak_rss_kib(argv):
    def once():
        p = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, check=True)
        return int(p.stderr.split()[-1])
    return statistics.median(once() for _ in range(21))


def main(argv):
    runs = 1000
    if argv[:1] == ["--runs"]:
        runs = int(argv[1])
    elif argv:
        sys.exit(__doc__)
    install_missing()
    with tempfile.TemporaryDirectory() as tmp:
        empty = build(tmp)
        commands = [
            ("draw", [os.path.join(ROOT, "build", "release", "draw")]),
            ("empty static C program", [empty]),
            ("shuf -r -n 20 -i 1-64", ["shuf", "-r", "-n", "20", "-i", "1-64"]),
            ("jot -r 20 1 64", ["jot", "-r", "20", "1", "64"]),
            ("python3 random.choices", ["python3", "-c",
             "import random; print(*random.choices(range(1, 65), k=20))"]),
        ]
        walls = wall_medians(commands, runs, tmp)
        counts = [instructions(a) for _, a in commands]
        rss = [peak_rss_kib(a) for _, a in commands]

    floor_wall, floor_count = walls[1], counts[1]
    print("| program | median wall | × floor | instructions | × floor "
          "| peak RSS |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for (name, _), w, c, r in zip(commands, walls, counts, rss):
        print(f"| {name} | {w * 1e3:.3f} ms | {w / floor_wall:.2f} "
              f"| {c:,} | {c / floor_count:.2f} | {r:,.0f} KiB |")


if __name__ == "__main__":
    main(sys.argv[1:])

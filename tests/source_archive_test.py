#!/usr/bin/env python3
"""Unpacks the source archive in a scratch directory and runs there the
test line that its own README.md gives: the archive must build and pass
its tests with nothing else beside it.

usage: source_archive_test.py --version V ARCHIVE
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

from report import Report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("archive")
    a = ap.parse_args()
    top = f"draw-{a.version}"
    found = []

    with tempfile.TemporaryDirectory() as scratch:
        with tarfile.open(a.archive) as tar:
            names = tar.getnames()
            tar.extractall(scratch, filter="data")
        outside = [n for n in names if n != top and not n.startswith(top + "/")]
        if outside:
            found.append(f"not under {top}/: {outside[:5]}")
        unwanted = [n for n in names if re.match(rf"{top}/(\.git|build)(/|$)", n)]
        if unwanted:
            found.append(f"holds {unwanted[:5]}")
        tree = os.path.join(scratch, top)
        with open(os.path.join(tree, "README.md")) as f:
            readme = f.read()
        m = re.search(r"^## Test\n\n    (.+)$", readme, re.M)
        if not m:
            found.append("README.md has no test line")
        else:
            env = {k: v for k, v in os.environ.items()
                   if k != "SOURCE_DATE_EPOCH"}
            p = subprocess.run(m.group(1), shell=True, cwd=tree, env=env,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode:
                sys.stdout.write(p.stdout.decode(errors="replace")[-4000:])
                found.append(f"{m.group(1)!r} exited {p.returncode}")
            # With no history, builds take the time stored in the archive.
            with open(os.path.join(tree, "SOURCE_DATE_EPOCH")) as f:
                stored = f.read().strip()
            facts = os.path.join(tree, "build", "dev", "release.json")
            used = None
            if os.path.exists(facts):
                with open(facts) as f:
                    used = json.load(f)["source_date_epoch"]
            if used != stored:
                found.append(f"the build from it does not use its time {stored}")
    report = Report()
    report.check(f"{top} builds and passes its tests alone", found)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())

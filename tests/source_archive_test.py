#!/usr/bin/env python3
"""Unpacks the source archive in a scratch directory and runs there the
test line that its own README.md gives: the archive must build and pass
its tests with nothing else beside it; and it stores the release's time,
for the release made again from it.

usage: source_archive_test.py --platform KEY --dir DIR --build-dir DIR
                              --source-dir DIR
"""

import os
import re
import subprocess
import sys
import tarfile
import tempfile

from report import names, release_file_args


def main():
    a, _, report = release_file_args(sys.argv[1:], "source")
    top = names.folder(os.path.basename(a.file))
    found = []

    with tempfile.TemporaryDirectory() as scratch:
        with tarfile.open(a.file) as tar:
            members = tar.getnames()
            tar.extractall(scratch, filter="data")
        outside = [n for n in members if n != top and not n.startswith(top + "/")]
        if outside:
            found.append(f"not under {top}/: {outside[:5]}")
        unwanted = [n for n in members if re.match(rf"{top}/(\.git|build)(/|$)", n)]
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
        # A release made from it, which has no history, takes this time.
        with open(os.path.join(tree, "SOURCE_DATE_EPOCH")) as f:
            stored = f.read().strip()
        if stored != str(a.epoch):
            found.append(f"it stores the time {stored!r}, not the release's {a.epoch}")
    report.check(f"{top} builds and passes its tests alone", found)
    return report.close()


if __name__ == "__main__":
    sys.exit(main())

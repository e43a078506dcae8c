"""A build's CMake cache, read in one place: the release (build.py) and the
program's tests (tests/common.py) both ask it, and neither imports the
other."""

import os
import re


def read(build_dir):
    """BUILD_DIR's CMakeCache.txt: {name: value}."""
    found = {}
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"([^#/][^:=]*):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                found[m.group(1)] = m.group(2)
    return found

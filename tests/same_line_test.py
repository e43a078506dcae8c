#!/usr/bin/env python3
"""Checks that two builds of draw print the same numbers, value by value.

usage: same_line_test.py [--timeout SECONDS] NATIVE -- COMMAND [ARG...]

NATIVE is draw built with the program's own copy of the runtime's
generator; COMMAND runs the build that calls the runtime's rand itself.
Only the numbers are compared: the line endings differ by platform.
"""

import subprocess
import sys

from report import Report


def values(command, timeout):
    out = subprocess.run(command, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, check=True,
                         timeout=timeout).stdout
    return out.decode("ascii").split()


def main(argv):
    timeout = 10.0
    if argv[:1] == ["--timeout"]:
        timeout = float(argv[1])
        argv = argv[2:]
    if len(argv) < 3 or argv[1] != "--":
        sys.exit(__doc__)
    native, other = values([argv[0]], timeout), values(argv[2:], timeout)

    found = []
    if len(native) != 20 or len(other) != 20:
        found.append(f"20 values each: native {native}, other {other}")
    found += [f"value {k}: native {a}, other {b}"
              for k, (a, b) in enumerate(zip(native, other), 1) if a != b]
    report = Report()
    report.check("the same values: " + " ".join(native), found)
    return report.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

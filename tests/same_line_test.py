#!/usr/bin/env python3
"""Checks that two builds of draw print the same numbers, value by value.

usage: same_line_test.py [--timeout SECONDS] NATIVE -- COMMAND [ARG...]

NATIVE is draw built with the program's own copy of the runtime's
generator; COMMAND runs the build that calls the runtime's rand itself.
Only the numbers are compared: the line endings differ by platform.
"""

import subprocess
import sys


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

    failed = 0
    if len(native) != 20 or len(other) != 20:
        print(f"not ok - 20 values each: native {native}, other {other}")
        failed += 1
    for k, (a, b) in enumerate(zip(native, other), 1):
        if a != b:
            print(f"not ok - value {k}: native {a}, other {b}")
            failed += 1
    if not failed:
        print("ok - " + " ".join(native))
    print(f"{0 if failed else 1} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Runs draw as a process against a table of situations and checks what it
writes and how it exits.

usage: draw_test.py [--windows] [--timeout SECONDS] -- COMMAND [ARG...]

COMMAND runs draw: the binary itself, or a launcher and the binary (an
emulator, valgrind).  --windows expects the Windows runtime's behaviour:
lines end in CR LF, and there is no SIGPIPE.
"""

import errno
import os
import re
import signal
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Optional

# draw's one line, worked out from the runtime generator's first 20 values.
LINE = "42 36 63 5 34 45 23 47 19 17 10 50 50 60 42 44 52 39 28 61 "
SHAPE = re.compile(r"(?:([1-9][0-9]?) ){20}")


@dataclass(frozen=True)
class Expect:
    status: int = 0            # exit status, or minus the signal that ended it
    error: Optional[int] = None  # errno whose text draw reports


OK = Expect()


def write_error(err):
    return Expect(status=1, error=err)


KILLED_BY_SIGPIPE = Expect(status=-signal.SIGPIPE)


@dataclass
class Case:
    name: str
    args: list = field(default_factory=list)
    stdin: str = "null"        # null, zero (endless), closed
    stdout: str = "pipe"       # pipe, full (/dev/full), closed, broken
    sigpipe: str = "default"   # default, ignore
    env: dict = field(default_factory=dict)
    expect: Expect = OK
    windows: Optional[Expect] = None  # where Windows differs by nature


CASES = [
    Case("plain run"),
    Case("--help is ignored", args=["--help"]),
    Case("-n 5 is ignored", args=["-n", "5"]),
    Case("an empty argument is ignored", args=[""]),
    Case("bytes that are not UTF-8 are ignored", args=[b"\xff\xfe\x80"]),
    Case("thousands of arguments are ignored", args=["arg"] * 5000),
    Case("closed standard input", stdin="closed"),
    Case("endless standard input", stdin="zero"),
    Case("a foreign locale",
         env={"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8",
              "LC_NUMERIC": "de_DE.UTF-8"}),
    Case("standard output is /dev/full", stdout="full",
         expect=write_error(errno.ENOSPC)),
    Case("standard output is closed", stdout="closed",
         expect=write_error(errno.EBADF)),
    # Windows has no SIGPIPE: a pipe whose reader has gone is a write error,
    # which its C runtime reports as EINVAL, having no errno for it.
    Case("reader gone, SIGPIPE ignored", stdout="broken", sigpipe="ignore",
         expect=write_error(errno.EPIPE), windows=write_error(errno.EINVAL)),
    Case("reader gone, SIGPIPE at its default", stdout="broken",
         expect=KILLED_BY_SIGPIPE, windows=write_error(errno.EINVAL)),
]


class Run:
    """One run of draw: its exit status and what it wrote."""

    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


def run(command, case, timeout):
    args = [os.fsencode(a) if isinstance(a, str) else a for a in case.args]
    env = dict(os.environ, **case.env)
    opened = []

    def child_setup():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN
                      if case.sigpipe == "ignore" else signal.SIG_DFL)
        if case.stdin == "closed":
            os.close(0)
        if case.stdout == "closed":
            os.close(1)

    stdin = subprocess.DEVNULL
    if case.stdin == "zero":
        stdin = open("/dev/zero", "rb")
        opened.append(stdin)
    stdout = subprocess.PIPE
    if case.stdout == "full":
        stdout = open("/dev/full", "wb")
        opened.append(stdout)
    elif case.stdout == "closed":
        stdout = None
    elif case.stdout == "broken":
        # Close the read end before draw starts, so that its first write
        # is certain to find the reader gone.
        r, w = os.pipe()
        os.close(r)
        stdout = os.fdopen(w, "wb")
        opened.append(stdout)
    try:
        p = subprocess.run([os.fsencode(c) for c in command] + args,
                           stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                           env=env, preexec_fn=child_setup, timeout=timeout)
    finally:
        for f in opened:
            f.close()
    return Run(p.returncode, p.stdout, p.stderr)


def problems(r, expect, eol, stdout_readable):
    """What is wrong with run r, as a list of texts; empty when nothing."""
    found = []
    if r.status != expect.status:
        found.append(f"status {r.status}, want {expect.status}")
    if expect.error is None:
        want_err = b""
    else:
        want_err = (f"draw: write error: {os.strerror(expect.error)}{eol}"
                    .encode())
    if r.err != want_err:
        found.append(f"stderr {r.err!r}, want {want_err!r}")
    if stdout_readable and expect.status == 0:
        found += line_problems(r.out, eol)
    return found


def line_problems(out, eol):
    text = out.decode("ascii", "replace")
    if not text.endswith(eol) or text.count("\n") != 1:
        return [f"not one line ending in {eol!r}: {text!r}"]
    line = text[: -len(eol)]
    m = SHAPE.fullmatch(line)
    if not m:
        return [f"not 20 numbers, each followed by a space: {line!r}"]
    values = [int(v) for v in line.split()]
    if not all(1 <= v <= 64 for v in values):
        return [f"a number outside 1..64: {line!r}"]
    if line != LINE:
        return [f"line {line!r}, want {LINE!r}"]
    return []


def main(argv):
    windows, timeout = False, 10.0
    while argv and argv[0] != "--":
        opt = argv.pop(0)
        if opt == "--windows":
            windows = True
        elif opt == "--timeout":
            timeout = float(argv.pop(0))
        else:
            sys.exit(__doc__)
    command = argv[1:]
    if not command:
        sys.exit(__doc__)
    eol = "\r\n" if windows else "\n"

    passed = failed = 0

    def report(name, found):
        nonlocal passed, failed
        if found:
            failed += 1
            print(f"not ok - {name}: " + "; ".join(found))
        else:
            passed += 1
            print(f"ok - {name}")
        sys.stdout.flush()

    for case in CASES:
        expect = case.windows if windows and case.windows else case.expect
        try:
            r = run(command, case, timeout)
        except subprocess.TimeoutExpired:
            report(case.name, [f"still running after {timeout} s"])
            continue
        report(case.name, problems(r, expect, eol, case.stdout == "pipe"))

    try:
        first, second = (run(command, CASES[0], timeout) for _ in range(2))
        report("two runs print the same bytes",
               [] if first.out == second.out and first.out else
               [f"{first.out!r} then {second.out!r}"])
    except subprocess.TimeoutExpired:
        report("two runs print the same bytes", [f"still running after {timeout} s"])

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

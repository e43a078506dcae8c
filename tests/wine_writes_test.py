#!/usr/bin/env python3
"""Counts, under Wine's relay trace, the WriteFile calls that draw.exe
makes: its line must reach the system in one call whatever standard output
is, and so must its message.  Windows' runtime writes a console or NUL
unbuffered, which a program must not leave as it is.

usage: wine_writes_test.py EXE -- EMULATOR...

EMULATOR runs a Windows program (env ... wine); its WINEDEBUG is replaced
by the relay channel for these runs alone.  cmd redirects draw.exe's
streams, so that Wine's own trace keeps the Unix standard error.
"""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile

from draw_test import LINE
from report import Report

MESSAGE = f"draw: write error: {os.strerror(errno.ENOSPC)}\r\n"
CALL = re.compile(r"^([0-9a-f]+):Call KERNEL32\.WriteFile\(([0-9a-f]+),"
                  r"[0-9a-f]+,([0-9a-f]+),")
RETURN = re.compile(r"^([0-9a-f]+):Ret  KERNEL32\.WriteFile\(\) "
                    r"retval=([0-9a-f]+)")


def draw_writes(emulator, folder, redirect, stdout):
    """draw.exe, in FOLDER, run there by cmd with REDIRECT and Unix
    standard output STDOUT: its status and its WriteFile calls as (bytes,
    succeeded) pairs.  No path is given to cmd, which would need quoting
    where it has a space."""
    command = ["env", "WINEDEBUG=-all,+relay"] + [
        c for c in emulator if not c.startswith("WINEDEBUG=")]
    with tempfile.TemporaryFile("w+", errors="replace") as trace:
        p = subprocess.run(command + ["cmd", "/c", f"draw.exe {redirect}"],
                           cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=stdout, stderr=trace, timeout=120)
        trace.seek(0)
        lines = trace.read().splitlines()
    # Only draw.exe calls the runtime's rand: its thread is draw's.
    thread = next((l.split(":")[0] for l in lines
                   if ":Call msvcrt.rand(" in l), None)
    calls = []
    for line in lines:
        call, ret = CALL.match(line), RETURN.match(line)
        if call and call.group(1) == thread:
            calls.append([int(call.group(3), 16), None])
        elif ret and ret.group(1) == thread and calls:
            calls[-1][1] = int(ret.group(2), 16) != 0
    return p.returncode, [tuple(c) for c in calls]


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        sys.exit(__doc__)
    exe, emulator = argv[0], argv[2:]
    line = len(LINE) + 2  # and CR LF
    report = Report()

    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(exe, os.path.join(folder, "draw.exe"))
        status, calls = draw_writes(emulator, folder, "> NUL",
                                    subprocess.DEVNULL)
        report.check("the line to NUL in one WriteFile",
                     [] if (status, calls) == (0, [(line, True)]) else
                     [f"status {status}, calls {calls}, "
                      f"want [({line}, True)]"])

        status, calls = draw_writes(emulator, folder, "> out.txt",
                                    subprocess.DEVNULL)
        with open(os.path.join(folder, "out.txt"), "rb") as f:
            written = f.read()
        found = [] if (status, calls) == (0, [(line, True)]) else [
            f"status {status}, calls {calls}, want [({line}, True)]"]
        if written != f"{LINE}\r\n".encode():
            found.append(f"the file holds {written!r}")
        report.check("the line to a file in one WriteFile", found)

        # The disk is full: the line's one write fails, then the message
        # goes to NUL in one more.
        with open("/dev/full", "wb") as full:
            status, calls = draw_writes(emulator, folder, "2> NUL", full)
    want = [(line, False), (len(MESSAGE), True)]
    report.check("the message to NUL in one WriteFile after the failed line",
                 [] if (status, calls) == (1, want) else
                 [f"status {status}, calls {calls}, want {want}"])
    return report.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

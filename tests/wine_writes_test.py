"""Counts, under Wine's relay trace, the WriteFile calls that draw.exe
makes: its line must reach the system in one call whatever standard output
is, and so must its message.  Windows' runtime writes a console or NUL
unbuffered, which a program must not leave as it is.

    pytest tests/wine_writes_test.py --draw WINE-WORD... --draw EXE

The words before the program run a Windows program (env ... wine); their
WINEDEBUG is replaced by the relay channel for these runs alone.  cmd
redirects draw.exe's streams, so that Wine's own trace keeps the Unix
standard error.
"""

import errno
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from draw_test import full_device
from common import LINE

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


LENGTH = len(LINE) + 2  # and CR LF


@pytest.fixture
def folder(draw, tmp_path):
    shutil.copy(draw[-1], tmp_path / "draw.exe")
    return tmp_path


@pytest.mark.parametrize("redirect", ["> NUL", "> out.txt"])
def test_the_line_in_one_writefile(draw, folder, redirect):
    status, calls = draw_writes(draw[:-1], folder, redirect, subprocess.DEVNULL)
    assert (status, calls) == (0, [(LENGTH, True)])
    if "out.txt" in redirect:
        assert (folder / "out.txt").read_bytes() == f"{LINE}\r\n".encode()


def test_the_message_in_one_writefile_after_the_failed_line(draw, folder):
    """The disk is full: the line's one write fails, then the message goes
    to NUL in one more."""
    if not full_device():
        pytest.skip("needs /dev/full, a character device")
    with os.fdopen(os.open("/dev/full", os.O_WRONLY), "wb") as full:
        status, calls = draw_writes(draw[:-1], folder, "2> NUL", full)
    assert (status, calls) == (1, [(LENGTH, False), (len(MESSAGE), True)])

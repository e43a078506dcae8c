"""draw as a process, against a table of situations: what it writes and
how it exits.

    pytest tests/draw_test.py [--windows] [--timeout S] --draw WORD...

The --draw words run draw: the binary itself, or a launcher and the
binary (an emulator, valgrind).  --windows expects the Windows runtime's
behaviour: lines end in CR LF, and there is no SIGPIPE.

Rows as PID 1 run draw in a new PID namespace, with unshare; they are
skipped where that is not allowed, and where draw has a launcher.  Rows
with a fault put strace in front of draw and make its first write to, or
its close of, standard output fail with a chosen errno, as a full disk or
a file system that reports errors only at close would, with the
address-space layout fixed (setarch -R) so that the call counted is the
call failed, and check that the call failed was on fd 1.  They are skipped
where strace is missing, and for Windows, whose system calls are not
Linux's.  Rows that need /dev/full are skipped where it is missing.
"""

import errno
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import Optional

import pytest

from common import LINE

SHAPE = re.compile(r"(?:([1-9][0-9]?) ){20}")


@dataclass(frozen=True)
class Expect:
    status: int = 0            # exit status, or minus the signal that ended it
    error: Optional[int] = None  # errno whose text draw reports


OK = Expect()


def write_error(err):
    return Expect(status=1, error=err)


KILLED_BY_SIGPIPE = Expect(status=-signal.SIGPIPE)
KILLED_BY_SIGXFSZ = Expect(status=-signal.SIGXFSZ)
SKIP = Expect(status=None)  # as a Windows expectation: the row does not apply


@dataclass
class Case:
    name: str
    args: list = field(default_factory=list)
    stdin: str = "null"        # null, zero (endless), closed
    stdout: str = "pipe"       # pipe, full (/dev/full), closed, broken, file,
                               # datagram (a socket: each write is a datagram)
    stderr: str = "pipe"       # pipe, datagram
    sigpipe: str = "default"   # default, ignore, block
    sigxfsz: str = "default"   # default, ignore, block
    fsize: Optional[int] = None  # limit on the size of files draw writes
    fault: Optional[tuple] = None  # (system call on fd 1, errno it fails with)
    pid1: bool = False         # draw is the first process of a PID namespace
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
    # Windows has no SIGPIPE: a pipe whose reader has gone is a write error.
    # Its C runtime has EPIPE, but maps the system's broken-pipe error to
    # EINVAL.
    Case("reader gone, SIGPIPE ignored", stdout="broken", sigpipe="ignore",
         expect=write_error(errno.EPIPE), windows=write_error(errno.EINVAL)),
    Case("reader gone, SIGPIPE blocked", stdout="broken", sigpipe="block",
         expect=write_error(errno.EPIPE), windows=write_error(errno.EINVAL)),
    Case("reader gone, SIGPIPE at its default", stdout="broken",
         expect=KILLED_BY_SIGPIPE, windows=write_error(errno.EINVAL)),
    # Wine's own files are under the same limit, so it is not tried there.
    Case("file size limit, SIGXFSZ at its default", stdout="file", fsize=0,
         expect=KILLED_BY_SIGXFSZ, windows=SKIP),
    Case("file size limit, SIGXFSZ ignored", stdout="file", fsize=0,
         sigxfsz="ignore", expect=write_error(errno.EFBIG), windows=SKIP),
    Case("file size limit, SIGXFSZ blocked", stdout="file", fsize=0,
         sigxfsz="block", expect=write_error(errno.EFBIG), windows=SKIP),
    Case("file size limit larger than the line", stdout="file", fsize=4096,
         windows=SKIP),
    # A datagram socket keeps each write apart: the line and the message
    # must each be one, so that they cannot interleave with other output.
    Case("the line in one write", stdout="datagram", windows=SKIP),
    Case("the message in one write", stdout="full", stderr="datagram",
         expect=write_error(errno.ENOSPC), windows=SKIP),
    # The kernel gives the first process of a PID namespace (a container's)
    # no default action for signals: there they are write errors.
    Case("as PID 1, reader gone", stdout="broken", pid1=True,
         expect=write_error(errno.EPIPE), windows=SKIP),
    Case("as PID 1, file size limit", stdout="file", fsize=0, pid1=True,
         expect=write_error(errno.EFBIG), windows=SKIP),
    Case("strace in front, no fault", fault=("write", None)),
] + [
    Case(f"first write fails with {errno.errorcode[err]}",
         fault=("write", err), expect=write_error(err))
    for err in (errno.EIO, errno.EFBIG, errno.EDQUOT, errno.ENOSPC)
] + [
    Case(f"close fails with {errno.errorcode[err]}",
         fault=("close", err), expect=write_error(err))
    for err in (errno.EDQUOT, errno.EIO, errno.ENOSPC)
]


class Run:
    """One run of draw: its exit status, what it wrote, and in how many
    writes where a datagram socket counted them."""

    def __init__(self, status, out, err, writes=None):
        self.status, self.out, self.err = status, out, err
        self.writes = writes or {}


def set_signal(sig, how):
    signal.signal(sig, signal.SIG_IGN if how == "ignore" else signal.SIG_DFL)
    if how == "block":
        signal.pthread_sigmask(signal.SIG_BLOCK, {sig})


def environment(case):
    env = dict(os.environ, **case.env)
    if case.fault:
        # LeakSanitizer cannot run under ptrace; the other rows look for leaks.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def run(command, case, timeout):
    args = [os.fsencode(a) if isinstance(a, str) else a for a in case.args]
    env = environment(case)
    opened = []

    def child_setup():
        set_signal(signal.SIGPIPE, case.sigpipe)
        set_signal(signal.SIGXFSZ, case.sigxfsz)
        if case.fsize is not None:
            hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
            resource.setrlimit(resource.RLIMIT_FSIZE, (case.fsize, hard))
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
        stdout = os.fdopen(os.open("/dev/full", os.O_WRONLY), "wb")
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
    elif case.stdout == "file":
        stdout = tempfile.TemporaryFile()
        opened.append(stdout)
    sockets = {}
    for name in ("stdout", "stderr"):
        if getattr(case, name) == "datagram":
            sockets[name] = socket.socketpair(socket.AF_UNIX,
                                              socket.SOCK_DGRAM)
            opened += sockets[name]
    if "stdout" in sockets:
        stdout = sockets["stdout"][1]
    stderr = sockets["stderr"][1] if "stderr" in sockets else subprocess.PIPE
    try:
        p = subprocess.run([os.fsencode(c) for c in command] + args,
                           stdin=stdin, stdout=stdout, stderr=stderr,
                           env=env, preexec_fn=child_setup, timeout=timeout)
        out, err = p.stdout, p.stderr
        if case.stdout == "file":
            stdout.seek(0)
            out = stdout.read()
        writes = {}
        for name, (reader, writer) in sockets.items():
            writer.close()
            writes[name] = datagrams(reader)
        if "stdout" in writes:
            out = b"".join(writes["stdout"])
        if "stderr" in writes:
            err = b"".join(writes["stderr"])
    finally:
        for f in opened:
            f.close()
    return Run(p.returncode, out, err,
               {name: len(d) for name, d in writes.items()})


def datagrams(sock):
    """Every datagram waiting on sock that holds anything: valgrind, for
    one, writes nothing to standard error at exit, which cannot interleave
    with anything."""
    sock.setblocking(False)
    found = []
    while True:
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return found
        if data:
            found.append(data)


# The address-space layout fixed, so that the runtime beneath draw (a
# sanitizer's reads it) makes the same calls in every run.
FIXED_LAYOUT = ["setarch", "-R"]


def with_fault(strace, command, case, timeout, log):
    """COMMAND under strace, draw's first SYSCALL on fd 1 failing with ERR,
    as the case's fault says, tracing it into LOG; None when draw makes
    no such call."""
    syscall, err = case.fault
    traced = FIXED_LAYOUT + [strace, "-qq", "-e", "trace=" + syscall]
    if err is None:
        return traced + ["-o", log] + command
    # The runtime beneath draw (a sanitizer's, valgrind's) may make calls
    # of its own first: count them, to fail draw's own.
    subprocess.run(traced + ["-o", log] + command,
                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL, env=environment(case),
                   timeout=timeout, check=False)
    first = next((k for k, line in enumerate(fault_calls(log, syscall), 1)
                  if re.match(re.escape(syscall) + r"\(1[,)]", line)), None)
    if first is None:
        return None
    inject = f"inject={syscall}:error={errno.errorcode[err]}:when={first}"
    return traced + ["-o", log, "-e", inject] + command


def fault_calls(log, syscall):
    with open(log) as f:
        return [line for line in f if line.startswith(syscall + "(")]


def injected_elsewhere(log, syscall):
    """The calls that strace failed, as LOG traced them, that were not on
    fd 1: a fault case tests draw only where the call it failed was
    draw's own."""
    return [line.rstrip("\n") for line in fault_calls(log, syscall)
            if "(INJECTED)" in line and not re.match(re.escape(syscall) + r"\(1[,)]", line)]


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
    found += [f"{name} in {n} writes, want 1"
              for name, n in r.writes.items() if n != 1]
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


def full_device():
    """/dev/full, where it is the device: a build root may lack it, and
    opening a missing one for writing would make a file in /dev."""
    try:
        return stat.S_ISCHR(os.stat("/dev/full").st_mode)
    except OSError:
        return False


@pytest.fixture(scope="session")
def strace():
    return shutil.which("strace")


UNSHARE = ["unshare", "--pid", "--fork", "--kill-child"]


@pytest.fixture(scope="session")
def namespaces():
    """Whether a new PID namespace can be had: it needs privilege (root,
    or user namespaces)."""
    return bool(shutil.which("unshare")) and subprocess.run(
        UNSHARE + ["true"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_draw(case, draw, windows, timeout, strace, namespaces, tmp_path):
    expect = case.windows if windows and case.windows else case.expect
    if expect is SKIP:
        pytest.skip("not for Windows")
    if case.fault and windows:
        pytest.skip("Windows' system calls are not Linux's")
    if case.fault and not strace:
        pytest.skip("needs strace")
    if "full" in (case.stdout, case.stderr) and not full_device():
        pytest.skip("needs /dev/full, a character device")
    if case.pid1 and not namespaces:
        pytest.skip("needs a PID namespace (unshare --pid), which this user cannot make")
    if case.pid1 and len(draw) > 1:
        # qemu and valgrind deliver draw's signals themselves, not as the
        # kernel does to a PID 1.
        pytest.skip("a launcher handles the signals")
    launch = UNSHARE + draw if case.pid1 else draw
    log = str(tmp_path / "strace.log")
    if case.fault:
        launch = with_fault(strace, draw, case, timeout, log)
        assert launch is not None, f"no {case.fault[0]} of fd 1 to fail"
    eol = "\r\n" if windows else "\n"
    try:
        r = run(launch, case, timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"still running after {timeout} s")
    if case.fault:
        assert injected_elsewhere(log, case.fault[0]) == []
    assert problems(r, expect, eol, case.stdout in ("pipe", "file", "datagram")) == []

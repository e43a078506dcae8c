"""The release's supervisor: it runs the release as a worker in a process
group of its own, so that a failure or a signal (SIGINT, SIGTERM, SIGHUP)
ends every process the worker started, and removes the worker's scratch
folder, leaving the outputs as they were unless the worker made them
whole.  The worker ends its group when the supervisor ends, however it
ends, SIGKILL included; a scratch folder that no release holds any more
is removed by the next release.  Releases in one checkout check side by
side, and build one at a time."""

import ctypes
import errno
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import build

# The worker's scratch folder, beside the outputs, set by the release
# that started it.
SCRATCH = "DRAW_RELEASE_SCRATCH"
# The supervisor's process ID, for its worker.
SUPERVISOR = "DRAW_RELEASE_SUPERVISOR"
# How long the processes of a stopped release have to end before they are
# killed.
GRACE = 10
# The lock of the checkout's outputs, beside them, held by the worker that
# builds; it holds the supervisor's process ID.
LOCK = ".release.lock"
# The signal the worker gets when its supervisor ends (prctl's
# PR_SET_PDEATHSIG), which only the supervisor's end sends it.
ORPHANED = signal.SIGUSR1
PR_SET_PDEATHSIG = 1
# renameat2's flag for exchanging two names in one step.
AT_FDCWD, RENAME_EXCHANGE = -100, 2
_libc = ctypes.CDLL(None, use_errno=True)


def replace(new, old):
    """Puts the folder NEW in OLD's place in one step: where OLD exists,
    the two are exchanged (renameat2), so that OLD is at no moment
    missing, and what it was is left at NEW."""
    if not os.path.lexists(old):
        os.rename(new, old)
        return
    if _libc.renameat2(AT_FDCWD, os.fsencode(new), AT_FDCWD, os.fsencode(old),
                       RENAME_EXCHANGE):
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), old)


def orphan_guard(build_dir):
    """In the worker: ends the worker's whole group, and the Wine servers
    that leave it, once the supervisor has ended."""
    def orphaned(*_):
        stop_left_behind(build_dir)
        os.killpg(0, signal.SIGKILL)

    signal.signal(ORPHANED, orphaned)
    _libc.prctl(PR_SET_PDEATHSIG, int(ORPHANED), 0, 0, 0)
    # The supervisor may have ended before the line above.
    if os.getppid() != int(os.environ[SUPERVISOR]):
        orphaned()


def hold_outputs(build_dir, say):
    """In the worker, before it builds: the checkout's lock, waited for
    while another release holds it.  Returns its descriptor, held until
    the worker ends."""
    fd = os.open(os.path.join(build_dir, LOCK), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
            raise
        holder = os.pread(fd, 32, 0).decode(errors="replace").strip() or "unknown"
        say(f"another release (process {holder}) is building in this checkout; "
            "waiting for it")
        fcntl.flock(fd, fcntl.LOCK_EX)
    os.ftruncate(fd, 0)
    os.pwrite(fd, f"{os.environ[SUPERVISOR]}\n".encode(), 0)
    return fd


def remove_stale(build_dir, own):
    """Removes the scratch folders of releases that no longer run: those
    whose lock nobody holds."""
    for name in sorted(os.listdir(build_dir)):
        path = os.path.join(build_dir, name)
        if not name.startswith(".release-") or path == own or not os.path.isdir(path):
            continue
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            continue
        else:
            shutil.rmtree(path, ignore_errors=True)
        finally:
            os.close(fd)


def stop_group(group):
    """Ends every process of GROUP: asked first, then killed."""
    for sig, wait in ((signal.SIGTERM, GRACE), (signal.SIGKILL, GRACE)):
        try:
            os.killpg(group, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)


def stop_left_behind(build_dir):
    """What leaves the group: the Wine servers of the Windows builds."""
    for name in sorted(os.listdir(build_dir)):
        build.stop_wine(os.path.join(build_dir, name))


def main(argv, usage, build_dir):
    """Runs the release as a worker in a process group of its own, so
    that a failure or a signal ends every process it started, and
    removes its scratch folder, leaving the outputs as they were unless
    it made them whole."""
    if argv[:1] in (["-h"], ["--help"]):
        print(usage)
        return 0
    if any(a.startswith("-") for a in argv):
        sys.exit(usage)
    os.makedirs(build_dir, exist_ok=True)
    # The outputs' folder is locked while a release makes its scratch
    # folder and locks it, so that no other finds it unlocked meanwhile.
    outputs = os.open(build_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(outputs, fcntl.LOCK_EX)
        scratch = tempfile.mkdtemp(prefix=".release-", dir=build_dir)
        # Held by the supervisor and the worker, which inherits it: a
        # scratch folder whose lock is free belongs to no release that
        # runs.
        held = os.open(scratch, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX)
        remove_stale(build_dir, scratch)
    finally:
        os.close(outputs)
    stopped = []

    def on_signal(sig, frame):
        stopped.append(sig)
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    try:
        # -B: its compiled modules would land in the source tree.
        path = os.pathsep.join(p for p in (os.path.dirname(os.path.dirname(
            os.path.abspath(__file__))), os.environ.get("PYTHONPATH")) if p)
        child = subprocess.Popen([sys.executable, "-B", "-m", "draw_release", *argv],
                                 process_group=0, pass_fds=(held,),
                                 env=dict(os.environ, **{SCRATCH: scratch},
                                          **{SUPERVISOR: str(os.getpid())}, PYTHONPATH=path))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, on_signal)
        status = child.wait()
        stop_group(child.pid)
        if stopped or status:
            stop_left_behind(build_dir)
        if stopped:
            print(f"release: stopped by {signal.Signals(stopped[0]).name}; "
                  "the outputs are as they were", file=sys.stderr, flush=True)
            return 1
        if status < 0:
            print(f"release: ended by {signal.Signals(-status).name}", file=sys.stderr,
                  flush=True)
            return 1
        return status
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        os.close(held)

"""The release's supervisor: it runs the release as a worker in a process
group of its own, so that a failure or a signal (SIGINT, SIGTERM, SIGHUP)
ends every process the worker started, and removes the worker's scratch
folder, leaving the outputs as they were unless the worker made them
whole."""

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
# How long the processes of a stopped release have to end before they are
# killed.
GRACE = 10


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
    scratch = tempfile.mkdtemp(prefix=".release-", dir=build_dir)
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
                                 process_group=0,
                                 env=dict(os.environ, **{SCRATCH: scratch}, PYTHONPATH=path))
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

"""Once draw has closed standard output, nothing that runs later, such
as the C++ runtime's flush of its streams at exit, hands the closed FILE
to a stdio function: gdb watches, by gdb_after_close.py.

    DRAW_GDB=GDB pytest tests/after_close_test.py --draw DRAW
"""

import os
import subprocess

import pytest

from common import TESTS


@pytest.fixture(scope="module")
def watched(draw):
    # LeakSanitizer cannot run under ptrace.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", LC_ALL="C")
    p = subprocess.run([os.environ.get("DRAW_GDB", "gdb"), "-q", "-batch", "-nx", "-x",
                        os.path.join(TESTS, "gdb_after_close.py"), *draw],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, env=env, timeout=120)
    assert p.returncode == 0, p.stdout
    return p.stdout.splitlines()


def test_draw_closes_standard_output(watched):
    assert "closed" in watched


def test_nothing_touches_it_after_the_close(watched):
    assert [l for l in watched if l.startswith("misuse:")] == []

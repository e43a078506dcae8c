"""CI by steps: .ci/run --list names every step, a step named alone runs
alone, taking the release that an earlier run kept, and a step of no
name is refused, naming it.

    /usr/bin/python3 -m pytest tests/release/ci_test.py --first=TREE

TREE is a checkout where .ci/run has run, whose build/ci it keeps.
"""

import os
import re
import subprocess

import pytest

from common import SOURCE, required

RUN = os.path.join(SOURCE, ".ci", "run")


def ci(tree, *args):
    return subprocess.run(["bash", os.path.join(tree, ".ci", "run"), *args],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=1800)


def steps():
    """{step: what it checks}, as --list says."""
    p = ci(SOURCE, "--list")
    assert p.returncode == 0, p.stdout
    return dict(re.fullmatch(r"(\S+) +(.+)", line).groups() for line in p.stdout.splitlines())


def test_the_list_is_every_step_of_the_script():
    listed = steps()
    with open(RUN) as f:
        script = f.read()
    cased = re.findall(r"^\t([a-z-]+)\)", script, re.M)
    assert sorted(listed) == sorted(set(cased))
    assert all(listed.values())


def test_a_step_of_no_name_is_refused():
    p = ci(SOURCE, "files", "no-such-step")
    assert p.returncode == 2
    assert ".ci/run: no step no-such-step: .ci/run --list names them" in p.stdout
    assert "===" not in p.stdout


def test_a_step_alone_takes_the_release_that_is_there(request):
    tree = required(request, "--first")
    if not os.path.exists(os.path.join(tree, "build", "ci", "release.done")):
        pytest.skip(f"no release kept in {tree}/build/ci: run .ci/run there first")
    listed = steps()
    p = ci(tree, "files")
    assert p.returncode == 0, p.stdout[-4000:]
    headers = re.findall(r"^=== \[\d+s\] (.*)$", p.stdout, re.M)
    assert headers == [listed["files"], "done"]

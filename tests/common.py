"""What the tests share beside their fixtures: the tree they test,
draw's one line without its line ending (tests/draw.expected, worked out
from the runtime generator's first 20 values), README's reader, the
project's facts and a build's CMake cache.  The program's tests read them
here, from CMake, and import nothing of the release program."""

import json
import os
import subprocess
import sys
import types

import pytest

TESTS = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(TESTS)

# README's one reader, packaging/readme.py, and the CMake cache's.
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
import cmake_cache  # noqa: E402,F401  (the tests import it from here)

with open(os.path.join(TESTS, "draw.expected")) as f:
    LINE = f.read().removesuffix("\n")


# The CMake that configured the build the tests are of, or the one on PATH.
CMAKE = os.environ.get("DRAW_CMAKE") or "cmake"


def facts():
    """cmake/project.cmake's facts, as `cmake -P` prints them: .version,
    .description, .license, .package_release and the rest."""
    p = subprocess.run([CMAKE, "-P", os.path.join(SOURCE, "cmake", "project.cmake")],
                       check=True, stdout=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    return types.SimpleNamespace(**json.loads(p.stdout))


def readme(root=SOURCE):
    """README.md as its reader reads it.  The reader needs Debian's
    python3-markdown-it, which the program does not: without it, the
    test that asks is skipped, saying so."""
    try:
        from readme import Readme
    except ImportError as e:
        pytest.skip(f"README's reader needs python3-markdown-it ({e})")
    return Readme(root)


def required(request, option):
    """The value of a command-line OPTION that the test cannot do without;
    without it, the test fails, naming it."""
    value = request.config.getoption(option)
    if not value:
        pytest.fail(f"no {option}: the test file's docstring and pytest --help say what it is")
    return value


def signing_keys():
    """The fingerprints of the keys that signed the release,
    DRAW_SIGNING_KEY's, the one users trusted first; [] for none."""
    value = os.environ.get("DRAW_SIGNING_KEY", "")
    return [f.replace(" ", "").upper() for f in value.split(",")] if value else []


def readme_problems(text):
    """Where TEXT, an archive's README, is not README.md's text: every line
    the same but those with a link, which point where the archive holds
    the file or say where it is."""
    own = readme().text.splitlines()
    theirs = text.splitlines()
    if len(own) != len(theirs):
        return [f"{len(theirs)} lines, not README.md's {len(own)}"]
    return [f"line {k}: {b!r}, not {a!r}" for k, (a, b) in enumerate(zip(own, theirs), 1)
            if a != b and "](" not in a]

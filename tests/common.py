"""What the tests share beside their fixtures: the tree they test, and
draw's one line without its line ending (tests/draw.expected, worked out
from the runtime generator's first 20 values)."""

import os

import pytest

TESTS = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(TESTS)

with open(os.path.join(TESTS, "draw.expected")) as f:
    LINE = f.read().removesuffix("\n")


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

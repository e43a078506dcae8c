"""What the tests share: tests/ on the path, and the options that say
how to run draw."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import required  # noqa: E402


def pytest_addoption(parser):
    group = parser.getgroup("draw")
    group.addoption("--draw", action="append", default=[], metavar="WORD",
                    help="a word of the command that runs draw: the program, "
                    "after a launcher (an emulator, valgrind); once a word")
    group.addoption("--windows", action="store_true",
                    help="expect the Windows runtime: CR LF, no SIGPIPE")
    group.addoption("--timeout", type=float, default=10.0,
                    help="seconds a run of draw may take")
    group.addoption("--build-dir", help="the build that the tests are of")


@pytest.fixture(scope="session")
def draw(request):
    """The command that runs draw, as a list."""
    return required(request, "--draw")


@pytest.fixture(scope="session")
def windows(request):
    return request.config.getoption("--windows")


@pytest.fixture(scope="session")
def timeout(request):
    return request.config.getoption("--timeout")

"""What the tests share beside their fixtures: the tree they test, and
draw's one line without its line ending (tests/draw.expected, worked out
from the runtime generator's first 20 values)."""

import os

TESTS = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(TESTS)

with open(os.path.join(TESTS, "draw.expected")) as f:
    LINE = f.read().removesuffix("\n")

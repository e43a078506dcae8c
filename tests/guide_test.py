"""The contributors' guide, HACKING.md and its topics in hacking/, names
only what is there: every link, every file of the tree and every command
of the tree it names exists, every step of CI it names is one of
.ci/run's, and it stays one a reader can hold: no paragraph longer than
twelve lines, a heading at least every 70."""

import os
import re

import pytest

from common import SOURCE

GUIDE = ["HACKING.md"] + sorted(
    os.path.join("hacking", n) for n in os.listdir(os.path.join(SOURCE, "hacking"))
    if n.endswith(".md"))
# The tree's own top folders: a name under one of them is a path of the
# tree.  build/ is what a build makes, not the tree's.
TOP = (".ci/", "bench/", "cmake/", "hacking/", "packaging/", "tests/")


def read(name):
    with open(os.path.join(SOURCE, name)) as f:
        return f.read()


def tree_files():
    found = set()
    for top, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in (".git", "build", "__pycache__")]
        found |= {os.path.relpath(os.path.join(top, f), SOURCE) for f in files}
    return found


FILES = tree_files()
BASENAMES = {os.path.basename(f) for f in FILES}


def named_paths(text):
    """The tree's paths TEXT names: the first word of each inline code
    span and of each line of a block of code, where it is under one of
    the tree's top folders or a file name of the tree's kinds (the
    release's own files, such as index.json, are not the tree's)."""
    words = [m.split()[0] for m in re.findall(r"`([^`\n]+)`", text) if m.split()]
    words += [l.split()[0] for l in re.findall(r"^    (\S.*)$", text, re.M)]
    found = set()
    for word in words:
        word = word.rstrip(".,:;)")
        # A placeholder in the name (ID, VERSION, DIR) or a glob is no one file.
        if re.search(r"[A-Z]{2,}|[*{}$]|\.\.\.", word):
            continue
        if word.startswith(TOP) or re.fullmatch(r"[\w.-]+\.(py|cmake|md|txt|in|toml)", word):
            found.add(word.rstrip("/"))
    return found


@pytest.mark.parametrize("name", GUIDE)
def test_every_link_and_file_named_is_there(name):
    text = read(name)
    here = os.path.dirname(name)
    missing = [t for t in re.findall(r"\]\(([^)#\s]+)", text)
               if not re.match(r"[a-z]+:", t)
               and not os.path.exists(os.path.join(SOURCE, here, t))]
    for path in named_paths(text):
        if os.path.isdir(os.path.join(SOURCE, path)):
            continue
        if "/" in path:
            if path not in FILES:
                missing.append(path)
        elif path not in BASENAMES:
            missing.append(path)
    assert missing == []


def ci_steps():
    text = read(".ci/run")
    return set(re.search(r"^STEPS=\(([^)]*)\)", text, re.M).group(1).split())


@pytest.mark.parametrize("name", GUIDE)
def test_every_step_of_ci_named_is_one(name):
    named = set(re.findall(r"\.ci/run ((?:[a-z][a-z-]* ?)+)", read(name)))
    steps = ci_steps()
    assert {w for n in named for w in n.split()} - steps == set()


@pytest.mark.parametrize("name", GUIDE)
def test_it_can_be_held(name):
    """No paragraph (a list item is one) longer than twelve lines, and a
    heading at least every 70 lines."""
    lines = read(name).split("\n")
    long, start = [], None
    for k, line in enumerate(lines + [""]):
        item = re.match(r"\s*(- |\d\. )", line)
        if not line.strip() or line.startswith(("    ", "|", "#")) or item:
            if start is not None and k - start > 12:
                long.append(start + 1)
            start = k if item else None
        elif start is None:
            start = k
    headings = [k for k, line in enumerate(lines) if line.startswith("#")] + [len(lines)]
    far = [a + 1 for a, b in zip(headings, headings[1:]) if b - a > 70]
    assert (long, far) == ([], [])

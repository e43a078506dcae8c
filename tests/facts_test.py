"""Each fact written in one place is the same wherever the texts show it
again: the version, the description and the license (cmake/project.cmake)
and the line (tests/draw.expected) in the manual and README.  The
platform table and the release files' names in README.md are the release
tests' (tests/release/readme_test.py)."""

import os
import re

import pytest

from common import LINE, SOURCE, readme
from common import facts as project_facts

# Where the version is written: everywhere else, a new version would be
# one more text to change.
VERSION_HOMES = {"cmake/project.cmake", "draw.1", "CHANGELOG.md"}


def read(name):
    with open(os.path.join(SOURCE, name), errors="replace") as f:
        return f.read()


@pytest.fixture(scope="module")
def facts():
    return project_facts()


def texts():
    """Every text of the tree, by its path: not git's, build/ (which git
    ignores), another build tree (one with a CMakeCache.txt), a
    distribution's debian/ or a binary file."""
    found = []
    for top, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in (".git", "__pycache__")
                   and not (top == SOURCE and d in ("build", "debian"))
                   and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))]
        for name in files:
            path = os.path.relpath(os.path.join(top, name), SOURCE)
            with open(os.path.join(SOURCE, path), "rb") as f:
                if b"\0" not in f.read(4096):
                    found.append(path)
    return sorted(found)


def test_version_is_written_in_its_homes_alone(facts):
    th = re.search(r"^\.TH .*$", read("draw.1"), re.M)
    assert th and f'"draw {facts.version}"' in th.group(0), "draw.1's .TH"
    # A packaging fix of the same version has an entry of its own,
    # "## VERSION-REVISION (DATE)".
    newest = re.search(r"^## (\S+) \(", read("CHANGELOG.md"), re.M)
    revision = "" if facts.package_release == "1" else f"-{facts.package_release}"
    assert newest and newest.group(1) == facts.version + revision, (
        "CHANGELOG.md's newest entry")
    version = naming(facts.version)
    assert [p for p in texts() if p not in VERSION_HOMES
            and version.search(read(p))] == []


def naming(version):
    """What finds VERSION in a text: a version ends where no digit
    follows, a sentence's full stop included."""
    return re.compile(rf"(?<!\d)(?<!\d\.){re.escape(version)}(?!\.?\d)")


@pytest.mark.parametrize("text, named", [
    ("Released as draw 2.0.0.", True), ("draw 2.0.0-2", True), ("(2.0.0)", True),
    ("2.0.0.1", False), ("2.0.01", False), ("12.0.0", False), ("1.2.0.0", False)])
def test_a_version_is_found_whole(text, named):
    assert bool(naming("2.0.0").search(text)) == named


def test_description_and_license(facts):
    name = re.search(r"^\.SH NAME\n(.*)$", read("draw.1"), re.M)
    assert name and name.group(1) == f"draw \\- {facts.description}"
    assert read("LICENSE").splitlines()[0] == f"{facts.license} License"


def test_readme_names_the_license(facts):
    section = readme().section("License").split("\n\n")
    assert len(section) > 1 and section[1].startswith(facts.license)


def test_readme_names_the_home_page(facts):
    """DRAW_HOMEPAGE is where the address is decided: each of draw's
    addresses in README (one with a path under /draw) is under it."""
    own = [a for a in readme().addresses() if re.search(r"//[^/]+/draw(/|$)", a)]
    assert own, "README.md names no address of draw's"
    assert [a for a in own if a != facts.homepage
            and not a.startswith(facts.homepage + "/")] == [], (
        f"README.md's addresses are not under DRAW_HOMEPAGE {facts.homepage}")


def test_the_manual_names_the_home_page(facts):
    see_also = re.search(r"^\.SH SEE ALSO\n(.*?)(?=^\.SH|\Z)", read("draw.1"), re.M | re.S)
    assert see_also and f".UR {facts.homepage}\n" in see_also.group(1), (
        f"draw.1's SEE ALSO does not name DRAW_HOMEPAGE {facts.homepage}")


@pytest.mark.parametrize("name", ["README.md", "draw.1"])
def test_the_line_is_shown_as_draw_prints_it(name):
    """The text shows the line, and every run of numbers like it in the
    text is the line: a change of the line's format fails here until the
    texts show the new one."""
    text = read(name)
    assert LINE in text.replace("\\-", "-")
    for m in re.finditer(r"(?:\d+ ){5,}\d+ ?", text):
        assert m.group(0).rstrip() == LINE.rstrip(), f"{name} shows {m.group(0)!r}"

"""draw's versions as the release writes and orders them: VERSION is
MAJOR.MINOR.PATCH without leading zeros, within what every package
format takes (an MSI's ProductVersion holds MAJOR and MINOR to 255 and
PATCH to 65535); the packages' REVISION is a whole number from 1.  A
version's folder is VERSION, or VERSION-REVISION from revision 2 on.
Versions are ordered as dpkg and rpm order them, and a release goes
forward by both."""

import re

import rpm
from debian.debian_support import version_compare

NUMBER = r"(0|[1-9][0-9]*)"
VERSION = re.compile(rf"{NUMBER}\.{NUMBER}\.{NUMBER}")
REVISION = re.compile(r"[1-9][0-9]*")
FOLDER = re.compile(rf"(?P<version>{VERSION.pattern})(-(?P<revision>[2-9]|[1-9][0-9]+))?")
LIMITS = (255, 255, 65535)


def version_problem(version):
    """Why VERSION cannot be draw's version, or None."""
    if not VERSION.fullmatch(version):
        return "is not MAJOR.MINOR.PATCH, whole numbers without leading zeros"
    for part, value, limit in zip(("MAJOR", "MINOR", "PATCH"), version.split("."), LIMITS):
        if int(value) > limit:
            return f"has {part} {value}, more than {limit}, the most an MSI's version takes"
    return None


def revision_problem(revision):
    """Why REVISION cannot be the packages' revision, or None."""
    if not REVISION.fullmatch(revision):
        return "is not a whole number from 1, without leading zeros"
    if int(revision) > 65535:
        return "is more than 65535, the most the fourth part of a Windows version holds"
    return None


def windows(version, revision):
    """The version Windows and winget read of VERSION's package revision
    REVISION: VERSION.REVISION from the second on, which sorts after its
    version and before the next, dot-separated parts compared as numbers
    (cmake/project.cmake makes draw.exe's version resource so too)."""
    return version if str(revision) == "1" else f"{version}.{revision}"


def folder(name):
    """(version, revision) of a version's folder NAME, or None where it is
    not one."""
    m = FOLDER.fullmatch(name)
    if not m or version_problem(m["version"]):
        return None
    return m["version"], m["revision"] or "1"


def compare(a, b):
    """Compares two VERSION-REVISION strings: < 0, 0 or > 0, where dpkg
    and rpm agree; raises ValueError where they do not."""
    by_dpkg = version_compare(a, b)
    by_rpm = rpm.labelCompare(tuple([None, *a.rsplit("-", 1)]),
                              tuple([None, *b.rsplit("-", 1)]))
    signs = {(x > 0) - (x < 0) for x in (by_dpkg, by_rpm)}
    if len(signs) > 1:
        raise ValueError(f"dpkg and rpm order {a} and {b} differently")
    return signs.pop()


def key(name):
    """A sort key of folder names that orders them as compare() does."""
    parsed = folder(name)
    if not parsed:
        return (0, (), 0, name)
    version, revision = parsed
    return (1, tuple(int(p) for p in version.split(".")), int(revision), name)

"""draw's facts, as cmake/project.cmake sets them for every build, and the
time the release files carry."""

import calendar
import hashlib
import json
import os
import re
import subprocess
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The CMake that reads the project's facts and its platform table: the one
# that configured the build, for its tests (DRAW_CMAKE), or the one on
# PATH, which the release program builds with.
CMAKE = os.environ.get("DRAW_CMAKE") or "cmake"
# Domains that only stand in for a real one (RFC 2606).
PLACEHOLDER = re.compile(r"(^|[.@/])example\.(org|com|net)([/>:]|$)")


def sha256(path, algorithm="sha256"):
    """The hex digest of the file at PATH, read in pieces."""
    digest = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


# Characters that some tools take for quoting or splitting in a path:
# rpmbuild a space, CMake's compiler checks and rpm's arguments a quote.
UNPLAIN = re.compile(r"[\s'\"\\]")


def plain(path):
    """Whether PATH holds none of UNPLAIN's characters."""
    return not UNPLAIN.search(path)


class Stop(Exception):
    """An expected failure of the release program: str() is its one line."""


@dataclass(frozen=True)
class Project:
    version: str
    description: str
    homepage: str
    license: str
    package_release: str
    keyring_version: str
    winget_id: str
    copyright: str
    vendor: str
    maintainer: str


def load(root=ROOT):
    p = subprocess.run([CMAKE, "-P", os.path.join(root, "cmake", "project.cmake")],
                       check=True, stdout=subprocess.PIPE, text=True,
                       stdin=subprocess.DEVNULL)
    return Project(**json.loads(p.stdout))


# A test release may be served from this machine, over plain HTTP.
LOOPBACK = re.compile(r"^http://127\.0\.0\.1(:\d+)?(/|$)")


def homepage_problem(project, test_release):
    """Why the home page cannot be the release's address, or None: users
    fetch keys and packages from it, so it is an https:// address."""
    if project.homepage.startswith("https://"):
        return None
    if test_release and LOOPBACK.match(project.homepage):
        return None
    return (f"the home page {project.homepage} is not an https:// address "
            "(a test release may be served from http://127.0.0.1)")


def text_problems(project):
    """The facts that a line break would split where a package writes them
    as one field."""
    return [f"{name} has a line break" for name, value in vars(project).items()
            if name != "copyright" and "\n" in value]


def uncommitted(root=ROOT):
    """The tracked files of the working tree that differ from HEAD, as git
    names them; the release builds the working tree but archives HEAD."""
    p = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return [line[3:] for line in p.stdout.splitlines()] if p.returncode == 0 else []


def placeholders(project):
    """The facts that still name a placeholder's domain."""
    return [f"{name} {value}" for name, value in
            (("maintainer", project.maintainer), ("home page", project.homepage))
            if PLACEHOLDER.search(value)]


def utc(seconds):
    """SECONDS as a reader takes it in a message."""
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


# The time the release's records carry (the manifest, the SBOMs, the
# image's annotations): ISO 8601, in UTC.
STAMP = "%Y-%m-%dT%H:%M:%SZ"


def stamp(seconds):
    return time.strftime(STAMP, time.gmtime(seconds))


def stamped(text):
    """The seconds of a time that stamp() wrote."""
    return calendar.timegm(time.strptime(text, STAMP))


def source_date_epoch(root=ROOT):
    """The time every release file carries, as (seconds, where it came
    from): SOURCE_DATE_EPOCH when set, otherwise the last commit's time or,
    in a tree unpacked from the source archive, the time stored there.
    A checkout that git refuses stops the program with git's reason."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        value = os.environ["SOURCE_DATE_EPOCH"]
        if not re.fullmatch(r"[0-9]{1,12}", value):
            raise Stop(f"SOURCE_DATE_EPOCH {value!r} is not a time in seconds since 1970")
        return int(value), "SOURCE_DATE_EPOCH"
    if os.path.exists(os.path.join(root, ".git")):
        p = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if p.returncode:
            reason = p.stderr.strip().splitlines()[0] if p.stderr.strip() else (
                f"status {p.returncode}")
            raise Stop(f"git cannot read this checkout ({reason}); "
                       "set SOURCE_DATE_EPOCH and DRAW_SOURCE_ARCHIVE to release "
                       "without it")
        return int(p.stdout), "the last commit"
    stored = os.path.join(root, "SOURCE_DATE_EPOCH")
    if os.path.exists(stored):
        with open(stored) as f:
            return int(f.read().split()[0]), "the source archive"
    raise Stop("no SOURCE_DATE_EPOCH, git history or stored time: "
               "set SOURCE_DATE_EPOCH")

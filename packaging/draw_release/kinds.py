"""Every kind of release file draw makes, declared once: how a platform's
row names it, what makes it, whether it holds one folder of its own name,
whether it has an SBOM, and which test file tests it.  Names, folders,
README's names, the manifest's kinds, the pages and the audit of the last
site all read this table; how each format is read is in contents.FORMATS.

A new kind is a row here, its maker, its test file and README's lines."""

import os
import re
from dataclasses import dataclass
from typing import Callable, Optional

from . import archives, deb, msi, names, project, rpm


@dataclass(frozen=True)
class Kind:
    kind: str  # the manifest's kind
    # The platforms' system that has one; None: one a version, built by
    # the platform that is this machine's.
    system: Optional[str]
    # (version, revision, row) -> its name, or None where the row has none.
    name: Callable
    suffix: str  # a suffix of contents.FORMATS
    folder: bool  # holds one folder, named as the file without its suffix
    sbom: bool
    make: Optional[Callable]  # (installed, out, row, project, epoch, log)
    test: str  # under tests/release


KINDS = (
    Kind("deb", "Linux", lambda v, r, row: names.deb(v, r, row["deb"]), ".deb",
         False, True, deb.make, "deb_test.py"),
    Kind("rpm", "Linux", lambda v, r, row: row["rpm"] and names.rpm(v, r, row["rpm"]),
         ".rpm", False, True, rpm.make, "rpm_test.py"),
    Kind("tar", "Linux", lambda v, r, row: names.tar(v, r, row["deb"]), ".tar.gz",
         True, True, archives.make_tar, "tar_test.py"),
    Kind("zip", "Windows", names.zip_, ".zip", True, True, archives.make_zip, "zip_test.py"),
    Kind("msi", "Windows", names.msi, ".msi", False, True, msi.make, "msi_test.py"),
    # Made before the platforms, from the tree.
    Kind("source", None, lambda v, r, row: names.source(v, r), ".tar.gz", True, False,
         None, "source_test.py"),
    # Made after them, from the Linux rows' .tar.gz (oci.make).
    Kind("oci", None, lambda v, r, row: names.oci(v, r), ".tar", False, True, None,
         "oci_test.py"),
)
BY_KIND = {k.kind: k for k in KINDS}


def of_system(system):
    return [k for k in KINDS if k.system == system]


def of_platform(row, version, revision):
    """{kind: name} of the files the release makes for ROW, in the table's
    order."""
    found = {}
    for k in of_system(row["system"]):
        name = k.name(version, revision, row)
        if name:
            found[k.kind] = name
    return found


def once(version, revision):
    """{kind: name} of the files made once a version."""
    return {k.kind: k.name(version, revision, None) for k in of_system(None)}


# Stand-ins for the version and revision in a name, to turn names into
# patterns.
_VERSION, _REVISION = "0VERSION0", "0REVISION0"


def _patterns():
    from . import platforms
    found = []
    for k in KINDS:
        rows = platforms.rows() if k.system else [None]
        for row in rows:
            if row is not None and row["system"] != k.system:
                continue
            # A name of revision 1 may leave the revision out (the
            # archives do); any other names it.
            for revision in (_REVISION, "1"):
                name = k.name(_VERSION, revision, row)
                if not name:
                    continue
                # README's names have VERSION for the version.
                pattern = re.escape(name).replace(
                    _VERSION, r"(?P<version>[0-9]+\.[0-9]+\.[0-9]+|VERSION)").replace(
                    _REVISION, r"(?P<revision>[0-9]+)")
                found.append((re.compile(pattern), k, row and row["id"]))
    return found


_PATTERNS = []


def parse(name):
    """(Kind, version, revision, platform id or None) of the release file
    NAME, or None for a file of no kind of the table's, such as a key."""
    if not _PATTERNS:
        _PATTERNS.extend(_patterns())
    for pattern, k, platform in _PATTERNS:
        m = pattern.fullmatch(name)
        if m:
            return k, m["version"], m.groupdict().get("revision") or "1", platform
    return None


def of_name(name):
    """The Kind of the release file NAME.  Raises project.Stop for a name
    of no kind."""
    parsed = parse(name)
    if not parsed:
        raise project.Stop(f"no kind for {name}")
    return parsed[0]


def folder(name):
    """The one folder that the archive NAME holds: its own name."""
    k = of_name(name)
    if not k.folder:
        raise project.Stop(f"{name} is a {k.kind}, which holds no folder of its own")
    return name.removesuffix(k.suffix)


def test_file(kind):
    return os.path.join(project.ROOT, "tests", "release", BY_KIND[kind].test)


def readme_names(revision):
    """Every release file's name as README names it, VERSION standing for
    the version, for REVISION: the platforms' files and their archives'
    folders, then the files made once a version."""
    from . import platforms
    made = [(BY_KIND[kind], name) for row in platforms.rows()
            for kind, name in of_platform(row, "VERSION", revision).items()]
    return [name for _, name in made] + [
        name.removesuffix(k.suffix) for k, name in made if k.folder] + list(
        once("VERSION", revision).values())

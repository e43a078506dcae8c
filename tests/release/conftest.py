"""What the tests of the release share: the options that name what they
check, and the release file of one platform that packaging/release made.

    python3 -m pytest tests/release/deb_test.py --platform=linux-amd64

tests one platform's file where packaging/release made it,
build/ID/release-files, with the release's time (SOURCE_DATE_EPOCH, or
the last commit's, as the release takes it).
"""

import os
import shutil
import sys
import tarfile
import zipfile
from dataclasses import dataclass

import pytest

from common import SOURCE

# The release program's modules, which these tests are of.
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
from draw_release import build, names, platforms, project  # noqa: E402


def pytest_addoption(parser):
    group = parser.getgroup("draw's release")
    group.addoption("--platform", metavar="ID", help="the platform whose files are tested")
    group.addoption("--files", metavar="DIR",
                    help="where its files are (build/ID/release-files, or a version's folder)")
    group.addoption("--epoch", type=int, help="the release's time")
    group.addoption("--site", metavar="DIR", help="a release's build/site")
    group.addoption("--public-key", help="the minisign public key that signed it")
    group.addoption("--first", metavar="TREE", help="a tree that packaging/release ran in")
    group.addoption("--next", metavar="TREE", help="a later version's, into its repository")
    group.addoption("--drill", metavar="DIR", help="the sites that .ci/key-drill made")
    group.addoption("--dnf-plugins", metavar="DEB", help="Debian's dnf-plugins-core package")
    group.addoption("--revised", metavar="TREE",
                    help="a package revision of --next's version, into its repository")


@dataclass
class Release:
    """One platform's release files: its row, the project's facts, the
    release's time, the folder, its build and what runs its program."""
    row: dict
    facts: project.Project
    epoch: int
    folder: str
    build_dir: str
    launcher: list

    @property
    def version(self):
        return self.facts.version

    def file(self, kind):
        revision = self.facts.package_release
        name = (names.source(self.version, revision) if kind == "source" else
                names.of_platform(self.row, self.version, revision).get(kind))
        if not name:
            pytest.fail(f"{self.row['id']} has no {kind} file")
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            pytest.fail(f"{path} is missing: run packaging/release {self.row['id']}")
        return path


@pytest.fixture(scope="session")
def release(request):
    option = request.config.getoption
    if not option("--platform"):
        pytest.fail("no --platform: the id of the platform whose files are tested")
    try:
        row = platforms.pick([option("--platform")])[0]
    except project.Stop as e:
        pytest.fail(str(e))
    build_dir = option("--build-dir") or os.path.join(SOURCE, "build", row["id"])
    epoch = option("--epoch")
    if epoch is None:
        epoch = project.source_date_epoch(SOURCE)[0]
    return Release(row, project.load(SOURCE), epoch,
                   option("--files") or os.path.join(build_dir, "release-files"),
                   build_dir, build.launcher(build_dir))


@pytest.fixture(scope="module")
def version_folder(request):
    """The folder of a version's release files: --files, or the tree's
    version's folder in the site --site."""
    option = request.config.getoption
    if option("--files"):
        return option("--files")
    if not option("--site"):
        pytest.fail("no --site: a release's build/site, or --files: a version's folder")
    facts = project.load(SOURCE)
    return os.path.join(option("--site"), names.release_folder(facts.version,
                                                               facts.package_release))


@pytest.fixture(scope="module")
def archive(release):
    """The platform's archive of the program, open, and the one folder it
    holds: the zip on Windows, the .tar.gz elsewhere."""
    kind = "zip" if release.row["system"] == "Windows" else "tar"
    path = release.file(kind)
    with (zipfile.ZipFile(path) if kind == "zip" else tarfile.open(path)) as opened:
        yield opened, names.folder(os.path.basename(path))


@pytest.fixture(scope="module")
def rpm_path(tmp_path_factory):
    """A function of an RPM's path that gives one rpm reads as given: rpm
    takes a quote in its arguments for quoting, so an RPM under such a
    path is copied to a scratch folder first."""
    def readable(path):
        if project.plain(path):
            return path
        copy = tmp_path_factory.mktemp("rpm") / os.path.basename(path)
        shutil.copy(path, copy)
        return str(copy)
    return readable

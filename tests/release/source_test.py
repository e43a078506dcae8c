"""The source archive: one folder, without git's or a build's files,
storing the release's time for a release made again from it, and, unpacked
alone in a scratch folder, building and passing its tests by the test line
its own README.md gives."""

import os
import re
import subprocess
import tarfile

import pytest

from common import readme
from draw_release import kinds


@pytest.fixture(scope="module")
def unpacked(release, tmp_path_factory):
    path = release.file("source")
    scratch = tmp_path_factory.mktemp("source")
    with tarfile.open(path) as tar:
        members = tar.getnames()
        tar.extractall(scratch)
    top = kinds.folder(os.path.basename(path))
    return top, members, scratch / top


def test_one_folder_without_git_or_build(unpacked):
    top, members, _ = unpacked
    assert [n for n in members if n != top and not n.startswith(top + "/")] == []
    assert [n for n in members if re.match(rf"{top}/(\.git|build)(/|$)", n)] == []


def test_it_stores_the_release_time(unpacked, release):
    assert (unpacked[2] / "SOURCE_DATE_EPOCH").read_text().strip() == str(release.epoch)


def test_it_builds_and_passes_its_tests_alone(unpacked):
    tree = unpacked[2]
    (line,) = readme(str(tree)).blocks("Test")[0]
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    p = subprocess.run(line, shell=True, cwd=tree, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    assert p.returncode == 0, p.stdout.decode(errors="replace")[-4000:]

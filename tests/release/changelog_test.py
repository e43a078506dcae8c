"""The changelog of a release, as the packages carry it: CHANGELOG.md's
newest item as written, whatever rpmbuild or the Debian changelog would
make of its % and of a line that starts with a space.

    /usr/bin/python3 -m pytest tests/release/changelog_test.py --next=TREE

TREE is one that packaging/release ran in for linux-amd64, as
.ci/next-version leaves it, whose item holds such text.
"""

import gzip
import os
import re
import subprocess

import pytest

from common import required
from draw_release import docs, manifest, names, project


@pytest.fixture(scope="module")
def tree(request):
    return required(request, "--next")


@pytest.fixture(scope="module")
def newest(tree):
    """The newest entry's lines, as CHANGELOG.md has them."""
    return docs.entries(docs.read("CHANGELOG.md", tree))[0][2]


def release_file(tree, kind):
    """The tree's release file of KIND for linux-amd64, as the manifest of
    its version's folder names it."""
    facts = project.load(tree)
    folder = os.path.join(tree, "build", "site",
                          names.release_folder(facts.version, facts.package_release))
    (name,) = [f["name"] for f in manifest.read(folder)["files"]
               if f["kind"] == kind and f["platform"] == "linux-amd64"]
    return os.path.join(folder, name)


def test_the_item_holds_what_must_stay_text(newest):
    text = "\n".join(newest)
    assert "%{_bindir}" in text and "%%" in text
    assert any(line.startswith("   ") for line in newest)
    assert any(re.match(r"\s+\d+\. ", line) for line in newest)
    assert "<script>" in text and "onerror" in text and "javascript:" in text


def test_the_deb_changelog_holds_it_as_written(tree, newest, tmp_path):
    subprocess.run(["dpkg-deb", "-x", release_file(tree, "deb"), str(tmp_path)], check=True)
    changelog = gzip.decompress(
        (tmp_path / "usr/share/doc/draw/changelog.Debian.gz").read_bytes()).decode()
    for line in newest:
        assert ("  * " + line[2:] if line.startswith("- ") else "  " + line) in changelog


def test_the_rpm_changelog_holds_it_as_written(tree, newest):
    changelog = subprocess.run(["rpm", "-qp", "--changelog", release_file(tree, "rpm")],
                               check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in newest:
        assert line in changelog.splitlines()

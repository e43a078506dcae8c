"""The table of release files' kinds (packaging/draw_release/kinds.py):
every name it makes reads back as its own kind, version, revision and
platform, every archive's folder is its name without the suffix, every
kind is made, tested and known to the manifest and the pages, and a
name of no kind is an error, never another kind's tool.

    /usr/bin/python3 -m pytest tests/release/kinds_test.py
"""

import os
import re

import pytest

from common import SOURCE
from draw_release import contents, kinds, manifest, page, platforms, project

REVISIONS = ("1", "2", "12")


def made():
    """(Kind, version, revision, platform id, name) of every name the
    table makes, for two versions and several revisions."""
    for version in ("2.3.4", "10.20.30"):
        for revision in REVISIONS:
            for kind, name in kinds.once(version, revision).items():
                yield kinds.BY_KIND[kind], version, revision, None, name
            for row in platforms.rows():
                for kind, name in kinds.of_platform(row, version, revision).items():
                    yield kinds.BY_KIND[kind], version, revision, row["id"], name


def test_every_name_reads_back_as_made():
    names = {}
    for k, version, revision, platform, name in made():
        assert kinds.parse(name) == (k, version, revision, platform), name
        assert contents.format_of(name).suffix == k.suffix, name
        names.setdefault(name, []).append(k.kind)
    assert {n: ks for n, ks in names.items() if len(ks) > 1} == {}


def test_an_archives_folder_is_its_name_without_the_suffix():
    """Whatever a folder kind's suffix, the folder keeps none of it: no
    dot after the version."""
    for k, version, _, _, name in made():
        if k.folder:
            top = kinds.folder(name)
            assert "." not in top.split(version, 1)[1], name
            assert name.startswith(top)
        else:
            with pytest.raises(project.Stop, match="holds no folder"):
                kinds.folder(name)


@pytest.mark.parametrize("name", [
    "draw-2.3.4-linux-amd64.tar.xz", "draw-2.3.4-win64.exe", "draw_2.3.4-1_amd64.udeb",
    "draw-2.3.4-linux-vax.tar.gz"])
def test_a_name_of_no_kind_is_an_error_naming_it(name, tmp_path):
    path = tmp_path / name
    path.write_bytes(b"not a release file\n")
    assert kinds.parse(name) is None
    with pytest.raises(project.Stop, match=re.escape(f"no kind for {name}")):
        kinds.of_name(name)
    if not name.endswith(tuple(f.suffix for f in contents.FORMATS)):
        for read in (contents.members, lambda p: contents.format_of(p).unpack(p, tmp_path)):
            with pytest.raises(project.Stop, match=re.escape(f"no kind for {name}")):
                read(str(path))


def test_every_kind_is_made_known_and_tested():
    """Each kind of a platform's has its maker; each its test file, which
    tests its kind's file; the manifest and the pages know it."""
    for k in kinds.KINDS:
        assert k.kind in manifest.KINDS
        if k.system:
            assert callable(k.make), k.kind
            assert k.kind in page.SYSTEM_KINDS[k.system]
        path = kinds.test_file(k.kind)
        assert os.path.dirname(path) == os.path.join(SOURCE, "tests", "release")
        with open(path) as f:
            text = f.read()
        assert re.search(r"^def test_", text, re.M), f"{path} has no test"
        # Its file, by its kind's name in the table, or the archive of its
        # system.
        assert (f'release.file("{k.kind}")' in text or f'["{k.kind}"]' in text or (
            k.folder and k.system and "(archive" in text)), f"{path} tests no {k.kind}"

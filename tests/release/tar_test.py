"""The .tar.gz of the program for any Linux: one folder named as the
archive holding draw, draw.1, LICENSE and README.md, owned by 0/0, with
modes 755 and 644 and the release's time; the texts as the source has
them, the README linking only to what the archive holds; and its draw
run, under the emulator if any, and with none, alone in an empty root (no
/etc, /dev or /proc), which is what "any Linux" claims."""

import os
import re
import subprocess

import pytest

from common import LINE, SOURCE, readme_problems
from readme import links as markdown_links
from unstripped import unstripped_sections

MODES = {"draw": 0o755, "draw.1": 0o644, "LICENSE": 0o644, "README.md": 0o644}


@pytest.fixture(scope="module")
def program(archive, tmp_path_factory):
    tar, top = archive
    scratch = tmp_path_factory.mktemp("tar")
    tar.extractall(scratch)
    return scratch / top / "draw"


def test_one_folder_of_four_files(archive, release):
    tar, top = archive
    members = tar.getmembers()
    assert [(m.name, m.mode) for m in members if m.isdir()] == [(top, 0o755)]
    assert members[0].name == top, "the folder comes first"
    assert sorted((m.name, m.mode) for m in members if not m.isdir()) == sorted(
        (f"{top}/{name}", mode) for name, mode in MODES.items())
    assert all(m.isdir() or m.isfile() for m in members)
    assert {(m.uid, m.gid, m.mtime) for m in members} == {(0, 0, release.epoch)}


def test_texts_and_links(archive):
    tar, top = archive
    for name in ("draw.1", "LICENSE"):
        with open(os.path.join(SOURCE, name), "rb") as f:
            assert tar.extractfile(f"{top}/{name}").read() == f.read(), name
    readme = tar.extractfile(f"{top}/README.md").read().decode()
    links = [t for _, t in markdown_links(readme) if not re.match(r"[a-z]+:", t)]
    assert [t for t in links if t not in MODES] == []
    assert readme_problems(readme) == []


def test_its_draw_is_stripped(program):
    assert unstripped_sections(program) == []


def test_its_draw_prints_the_line(program, release):
    p = subprocess.run(release.launcher + [str(program)], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, timeout=60)
    assert (p.returncode, p.stdout) == (0, f"{LINE}\n".encode())


def test_its_draw_alone_in_an_empty_root(program, release, tmp_path):
    if release.launcher:
        pytest.skip("not this machine's processor")
    if os.geteuid() != 0:
        pytest.skip("chroot needs root")
    (tmp_path / "draw").write_bytes(program.read_bytes())
    os.chmod(tmp_path / "draw", 0o755)
    p = subprocess.run(["chroot", str(tmp_path), "/draw"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert (p.returncode, p.stdout, p.stderr) == (0, f"{LINE}\n".encode(), b"")
    assert sorted(os.listdir(tmp_path)) == ["draw"]

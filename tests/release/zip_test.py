"""The Windows zip: its files, their line endings, draw.exe's version
resource, and README's Windows lines as far as Wine can run them: the zip
unpacked, and draw.exe from it run, printing the line.

Needs Debian's python3-pefile, which belongs to /usr/bin/python3.
"""

import os
import re
import subprocess

import pefile
import pytest

from common import LINE, SOURCE, readme, readme_problems
from draw_release import versions
from readme import links as markdown_links


@pytest.fixture(scope="module")
def exe(archive):
    z, top = archive
    return z.read(f"{top}/draw.exe")


def test_files(archive):
    z, top = archive
    assert sorted(n for n in z.namelist() if not n.endswith("/")) == sorted(
        f"{top}/{n}" for n in ("draw.exe", "LICENSE.txt", "README.txt"))


def test_texts_with_cr_lf(archive):
    z, top = archive
    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
        assert z.read(f"{top}/LICENSE.txt") == f.read().replace(b"\n", b"\r\n")
    held = z.read(f"{top}/README.txt")
    assert b"\n" in held and held.count(b"\n") == held.count(b"\r\n")
    text = held.decode().replace("\r\n", "\n")
    assert text.startswith(readme().text.split("\n", 1)[0] + "\n")
    links = [t for _, t in markdown_links(text) if not re.match(r"[a-z]+:", t)]
    assert [t for t in links if t not in ("LICENSE.txt", "README.txt")] == []
    assert readme_problems(text) == []


def test_version_resource(exe, release):
    assert resource_problems(exe, release.version, release.facts.package_release,
                             release.facts.copyright, release.facts.vendor) == []


def test_readme_windows_lines(archive, release, tmp_path):
    """README's Windows block, as far as Wine runs it: unpack the zip
    anywhere, run draw.exe from a console.  Its certutil line is not
    run: Wine's certutil is a stub that prints nothing."""
    z, top = archive
    z.extractall(tmp_path)
    p = subprocess.run(release.launcher + [str(tmp_path / top / "draw.exe")],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    assert (p.returncode, p.stdout, p.stderr) == (0, f"{LINE}\r\n".encode(), b"")


def resource_problems(exe, version, revision, copyright_, vendor):
    """What is wrong with EXE's version resource: a package revision's
    version is VERSION.REVISION, as Windows reads it."""
    shown = versions.windows(version, revision)
    pe = pefile.PE(data=exe)
    found = []
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode()
                                for k, v in table.entries.items()})
    want = {"FileVersion": shown, "ProductVersion": shown,
            "ProductName": "draw", "OriginalFilename": "draw.exe",
            "InternalName": "draw", "CompanyName": vendor}
    for key, value in want.items():
        if strings.get(key) != value:
            found.append(f"{key} is {strings.get(key)!r}, want {value!r}")
    if not strings.get("FileDescription"):
        found.append("no FileDescription")
    if copyright_ not in strings.get("LegalCopyright", ""):
        found.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    major, minor, patch = (int(v) for v in version.split("."))
    fourth = 0 if str(revision) == "1" else int(revision)
    if not fixed or (fixed.FileVersionMS, fixed.FileVersionLS) != (
            major << 16 | minor, patch << 16 | fourth):
        found.append("the fixed file version is not " + shown)
    return found


def test_its_draw_exe_is_signed(exe, signature_problems, tmp_path):
    path = tmp_path / "draw.exe"
    path.write_bytes(exe)
    assert signature_problems(path) == []

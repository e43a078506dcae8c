"""The Debian package: its control fields, its files and their modes,
what the files hold, and lintian's verdict."""

import gzip
import os
import subprocess

import pytest

from common import SOURCE
from draw_release import docs
from unstripped import unstripped_sections

FILES = {  # path in the package: mode
    "usr/bin/draw": "-rwxr-xr-x",
    "usr/share/man/man1/draw.1.gz": "-rw-r--r--",
    "usr/share/doc/draw/copyright": "-rw-r--r--",
    "usr/share/doc/draw/changelog.Debian.gz": "-rw-r--r--",
    "usr/share/lintian/overrides/draw": "-rw-r--r--",
}


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], check=True, stdout=subprocess.PIPE,
                          env=dict(os.environ, LC_ALL="C")).stdout.decode()


@pytest.fixture(scope="module")
def deb(release):
    return release.file("deb")


@pytest.fixture(scope="module")
def unpacked(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("deb")
    dpkg_deb("-x", deb, str(root))
    return root


def test_control_fields(deb, release):
    want = {"Package": "draw", "Version": f"{release.version}-{release.facts.package_release}",
            "Architecture": release.row["deb"], "Section": "utils",
            "Priority": "optional", "Homepage": release.facts.homepage,
            "Maintainer": release.facts.maintainer}
    assert {name: dpkg_deb("-f", deb, name).strip() for name in want} == want
    assert not dpkg_deb("-f", deb, "Depends").strip(), "a static program depends on nothing"
    summary, *extended = dpkg_deb("-f", deb, "Description").splitlines()
    assert summary == release.facts.description
    assert extended and all(l.startswith(" ") for l in extended)


def test_files_owners_and_modes(deb):
    seen = {}
    for line in dpkg_deb("-c", deb).splitlines():
        perms, owner, _size, _date, _time, path = line.split(None, 5)
        assert owner == "root/root", path
        if not perms.startswith("d"):
            seen[path.removeprefix("./")] = perms
    assert seen == FILES


def test_compressed_files_store_no_name_or_time(unpacked):
    for path in ("usr/share/man/man1/draw.1.gz", "usr/share/doc/draw/changelog.Debian.gz"):
        head = (unpacked / path).read_bytes()[:10]
        assert head[3] == 0 and head[4:8] == b"\0\0\0\0", path


def test_manual_changelog_and_copyright(unpacked, release):
    manual = gzip.decompress((unpacked / "usr/share/man/man1/draw.1.gz").read_bytes())
    with open(os.path.join(SOURCE, "draw.1"), "rb") as f:
        assert manual == f.read()
    changelog = gzip.decompress(
        (unpacked / "usr/share/doc/draw/changelog.Debian.gz").read_bytes())
    assert changelog.startswith(f"draw ({release.version}-{release.facts.package_release}) "
                                "unstable; urgency=medium\n".encode())
    copyright_ = (unpacked / "usr/share/doc/draw/copyright").read_text()
    assert copyright_.startswith("Format: https://www.debian.org/doc/"
                                 "packaging-manuals/copyright-format/1.0/")
    license_name = docs.DEBIAN_LICENSE.get(release.facts.license, release.facts.license)
    assert f"\nLicense: {license_name}\n" in copyright_


def test_program_is_stripped(unpacked):
    assert unstripped_sections(unpacked / "usr/bin/draw") == []


def test_lintian_passes(deb):
    p = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, LC_ALL="C"))
    # As root it says that it would rather not be; that is no finding.
    out = [l for l in p.stdout.decode().splitlines()
           if "running with root privileges" not in l]
    assert (p.returncode, out) == (0, [])

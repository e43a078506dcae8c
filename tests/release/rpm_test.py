"""The RPM: its header's fields, its files, their modes and flags,
rpmlint's verdict, its signature by the release's key (DRAW_SIGNING_KEY,
in GNUPGHOME) where it has one, and the package installed into a scratch
root by rpm itself, run there (under the emulator, for another
processor), and erased."""

import gzip
import os
import subprocess

import pytest

from common import LINE, SOURCE, signing_keys
from unstripped import unstripped_sections

RPMLINT_CONFIG = os.path.join(SOURCE, "packaging", "rpmlint.toml")

FILES = {  # path: (mode, rpm's file flags)
    "/usr/bin/draw": ("-rwxr-xr-x", ""),
    "/usr/share/licenses/draw": ("drwxr-xr-x", ""),
    "/usr/share/licenses/draw/LICENSE": ("-rw-r--r--", "l"),
    "/usr/share/man/man1/draw.1.gz": ("-rw-r--r--", "d"),
}


def rpm(*args, root=None):
    extra = ["--root", root] if root else []
    p = subprocess.run(["rpm", *extra, *args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def query(package, fmt):
    return rpm("-qp", "--qf", fmt, package)[1]


@pytest.fixture(scope="module")
def package(release, rpm_path):
    return rpm_path(release.file("rpm"))


def test_header_fields(package, release):
    facts = release.facts
    want = {"NAME": "draw", "VERSION": facts.version, "RELEASE": facts.package_release,
            "ARCH": release.row["rpm"], "LICENSE": facts.license, "OS": "linux",
            "URL": facts.homepage, "PACKAGER": facts.maintainer}
    assert {tag: query(package, f"%{{{tag}}}") for tag in want} == want
    summary = query(package, "%{SUMMARY}")
    assert summary == facts.description[:1].upper() + facts.description[1:]
    assert query(package, "%{DESCRIPTION}").startswith("draw prints")
    changelog = rpm("-qp", "--changelog", package)[1]
    assert f" - {facts.version}-{facts.package_release}\n- " in (
        changelog.split("\n\n")[0] + "\n")
    requires = [r for r in query(package, "[%{REQUIRES}\n]").split()
                if not r.startswith("rpmlib(")]
    assert requires == [], "a static program requires nothing"


def test_files_owners_modes_and_flags(package):
    seen = {}
    rows = query(package, "[%{FILEMODES:perms} %{FILEUSERNAME}:"
                 "%{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\n]")
    for row in rows.splitlines():
        mode, owner, rest = row.split(" ", 2)
        flags, path = rest.split(" ", 1) if not rest.startswith(" ") else ("", rest[1:])
        assert owner == "root:root", path
        seen[path] = (mode, flags)
    assert seen == FILES


def test_rpmlint_passes(package):
    p = subprocess.run(["rpmlint", "-c", RPMLINT_CONFIG, package],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, LC_ALL="C"))
    out = p.stdout.decode()
    assert p.returncode == 0 and " 0 errors, 0 warnings" in out, out[-800:]


def test_signed_by_the_release_key(package, tmp_path):
    """Signed by DRAW_SIGNING_KEY's first key, and by no other."""
    if not signing_keys():
        pytest.skip("DRAW_SIGNING_KEY is not set")
    fingerprint = signing_keys()[0]
    key = tmp_path / "key.asc"
    key.write_bytes(subprocess.run(["gpg", "--batch", "--armor", "--export", fingerprint],
                                   check=True, stdout=subprocess.PIPE).stdout)
    db = ["--dbpath", str(tmp_path)]
    rc, _, err = rpm(*db, "--import", str(key))
    assert rc == 0, err
    rc, out, err = rpm(*db, "-K", "-v", package)
    assert rc == 0 and "Signature, key ID" in out, out + err
    assert "NOKEY" not in out and "BAD" not in out, out


def test_installed_run_and_erased(package, release, tmp_path):
    """Installed as a user's system would, in place and running, then
    erased without a trace."""
    root = str(tmp_path)
    rpm("--initdb", root=root)
    options = [] if release.row["rpm"] == os.uname().machine else ["--ignorearch"]
    rc, _, err = rpm("-i", *options, package, root=root)
    assert rc == 0, err

    def read(path):
        with open(root + path, "rb") as f:
            return f.read()

    with open(os.path.join(SOURCE, "draw.1"), "rb") as f:
        assert gzip.decompress(read("/usr/share/man/man1/draw.1.gz")) == f.read()
    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
        assert read("/usr/share/licenses/draw/LICENSE") == f.read()
    assert unstripped_sections(root + "/usr/bin/draw") == []
    p = subprocess.run(release.launcher + [root + "/usr/bin/draw"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
    assert (p.returncode, p.stdout) == (0, f"{LINE}\n".encode())
    rc, _, err = rpm("-e", "draw", root=root)
    assert rc == 0, err
    assert [path for path in FILES if os.path.lexists(root + path)] == []
    assert rpm("-q", "draw", root=root)[0] != 0, "rpm still knows draw"

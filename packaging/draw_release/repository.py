"""The signed apt and RPM repositories, as static files under
build/repository/: deb/ and rpm/, published at the home page's address
plus /deb and /rpm.  Each keeps every version it was given: a release
adds its packages to a copy of the last release's repository, checked
first against the key.  Beside the release files go the settings that
add them to a system, draw.sources and draw.repo.

apt: one suite, stable, component main, indexed by apt-ftparchive (which
indexes every version in the pool), InRelease and Release.gpg.  RPM:
createrepo_c's metadata, repomd.xml signed (repomd.xml.asc); the RPMs
themselves are signed as they are made (rpm.py)."""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

from . import names

SUITE, COMPONENT = "stable", "main"
POOL = f"pool/{COMPONENT}/d/draw"


def sources(homepage):
    """The deb822 sources of the apt repository."""
    return (f"Types: deb\nURIs: {homepage}/deb\nSuites: {SUITE}\n"
            f"Components: {COMPONENT}\nSigned-By: /etc/apt/keyrings/{names.OPENPGP_KEY}\n")


def repo(homepage):
    """dnf's and zypper's settings of the RPM repository.  dnf skips a
    repository whose signature fails, and still succeeds, unless told
    skip_if_unavailable=False."""
    return (f"[draw]\nname=draw\nbaseurl={homepage}/rpm\ntype=rpm-md\nenabled=1\n"
            f"gpgcheck=1\nrepo_gpgcheck=1\ngpgkey={homepage}/{names.OPENPGP_KEY}\n"
            "skip_if_unavailable=False\n")


def _run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kwargs).stdout


def _sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Refused(Exception):
    """The earlier repository does not check out: str() says why."""


def check(previous, key):
    """That the repository PREVIOUS was signed by KEY and holds what its
    signed indexes say, down to every package's checksum."""
    with tempfile.TemporaryDirectory() as scratch:
        keyring = os.path.join(scratch, "keyring.gpg")
        with open(keyring, "wb") as f:
            f.write(_run(["gpg", "--batch", "--export", key.fingerprint]))

        def verify(*files):
            p = subprocess.run(["gpgv", "--keyring", keyring, *files],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode:
                raise Refused(f"{files[0]} is not signed by {key.fingerprint}: "
                              + p.stdout.decode(errors="replace").strip())

        dists = os.path.join(previous, "deb", "dists", SUITE)
        verify(os.path.join(dists, "InRelease"))
        verify(os.path.join(dists, "Release.gpg"), os.path.join(dists, "Release"))
        with open(os.path.join(dists, "Release")) as f:
            release = f.read()
        sums = release.split("SHA256:\n", 1)[1].split("\n")
        for line in sums:
            m = re.fullmatch(r" ([0-9a-f]{64}) +\d+ (\S+)", line)
            if not m:
                break
            path = os.path.join(dists, m.group(2))
            if os.path.exists(path) and _sha256(path) != m.group(1):
                raise Refused(f"{path} is not what Release lists")
            if m.group(2).endswith("/Packages"):
                _check_packages(os.path.join(previous, "deb"), path)

        repodata = os.path.join(previous, "rpm", "repodata")
        verify(os.path.join(repodata, "repomd.xml.asc"), os.path.join(repodata, "repomd.xml"))
        with open(os.path.join(repodata, "repomd.xml")) as f:
            repomd = f.read()
        m = re.search(r'<data type="primary">.*?<checksum type="sha256">(\w+)</checksum>'
                      r'.*?<location href="([^"]+)"', repomd, re.S)
        primary = os.path.join(previous, "rpm", m.group(2)) if m else ""
        if not m or _sha256(primary) != m.group(1):
            raise Refused("repomd.xml does not list its primary metadata")
        with gzip.open(primary, "rt") as f:
            text = f.read()
        for digest, href in re.findall(r'<checksum type="sha256" pkgid="YES">(\w+)'
                                       r'</checksum>.*?<location href="([^"]+)"', text, re.S):
            if _sha256(os.path.join(previous, "rpm", href)) != digest:
                raise Refused(f"rpm/{href} is not what the metadata lists")


def _check_packages(deb_root, packages):
    with open(packages) as f:
        for entry in f.read().split("\n\n"):
            fields = dict(re.findall(r"^(\w[\w-]*): (.*)$", entry, re.M))
            if "Filename" in fields and _sha256(
                    os.path.join(deb_root, fields["Filename"])) != fields.get("SHA256"):
                raise Refused(f"deb/{fields['Filename']} is not what {packages} lists")


def versions(out):
    """The versions the repository at OUT holds, by its apt pool."""
    pool = os.path.join(out, "deb", POOL)
    return sorted({n.split("_")[1] for n in os.listdir(pool)} if os.path.isdir(pool) else [])


def make(out, debs, rpms, epoch, key, previous=None):
    """Writes the repository at OUT: PREVIOUS's packages (check() them
    first) and this release's DEBS and RPMS, its indexes dated EPOCH,
    signed by KEY if any."""
    shutil.rmtree(out, ignore_errors=True)
    if previous:
        shutil.copytree(previous, out, symlinks=False)
    pool = os.path.join(out, "deb", POOL)
    os.makedirs(pool, exist_ok=True)
    rpm_dir = os.path.join(out, "rpm")
    os.makedirs(rpm_dir, exist_ok=True)
    # createrepo_c records each RPM's time: this release's take its time,
    # the earlier ones keep theirs.
    for path, folder in [(d, pool) for d in debs] + [(r, rpm_dir) for r in rpms]:
        copy = shutil.copy(path, folder)
        os.utime(copy, (epoch, epoch))
    _apt(os.path.join(out, "deb"), epoch, key)
    _rpm(rpm_dir, epoch, key)
    for top, dirs, files in os.walk(out):
        for name in dirs + files:
            path = os.path.join(top, name)
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)


def _apt(root, epoch, key):
    debs = sorted(os.listdir(os.path.join(root, POOL)))
    arches = sorted({n.rsplit("_", 1)[1].removesuffix(".deb") for n in debs})
    dists = os.path.join(root, "dists", SUITE)
    shutil.rmtree(dists, ignore_errors=True)
    for arch in arches:
        # One file at a time, in the order of their names, so that the
        # index does not follow the file system's order.
        text = b"".join(_run(["apt-ftparchive", "packages", f"{POOL}/{n}"], cwd=root)
                        for n in debs if n.endswith(f"_{arch}.deb"))
        index = os.path.join(dists, COMPONENT, f"binary-{arch}")
        os.makedirs(index)
        with open(os.path.join(index, "Packages"), "wb") as f:
            f.write(text)
        with open(os.path.join(index, "Packages.gz"), "wb") as f:
            f.write(gzip.compress(text, 9, mtime=0))
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))
    options = {"Origin": "draw", "Label": "draw", "Suite": SUITE, "Codename": SUITE,
               "Architectures": " ".join(arches), "Components": COMPONENT,
               "Date": date, "Description": "draw's packages"}
    release = _run(["apt-ftparchive", *(a for k, v in options.items()
                                        for a in ("-o", f"APT::FTPArchive::Release::{k}={v}")),
                    "release", "."], cwd=dists)
    with open(os.path.join(dists, "Release"), "wb") as f:
        f.write(release)
    if key:
        key.clearsign(os.path.join(dists, "Release"), os.path.join(dists, "InRelease"))
        key.detach_sign(os.path.join(dists, "Release"), os.path.join(dists, "Release.gpg"))


def _rpm(root, epoch, key):
    shutil.rmtree(os.path.join(root, "repodata"), ignore_errors=True)
    _run(["createrepo_c", "--quiet", "--no-database", "--revision", str(epoch),
          "--set-timestamp-to-revision", root])
    if key:
        repomd = os.path.join(root, "repodata", "repomd.xml")
        key.detach_sign(repomd, repomd + ".asc")

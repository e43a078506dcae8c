"""The signed apt and RPM repositories, as static files in the site
(site.py): deb/ and rpm/, published at the home page's address plus /deb
and /rpm.  Each keeps every version it was given: a release
adds its packages to what it checked of the last release's repository.
Beside the release files go the settings that add them to a system,
draw.sources and draw.repo.

apt: one suite, stable, component main, indexed by apt-ftparchive (which
indexes every version in the pool), InRelease and Release.gpg.  RPM:
createrepo_c's metadata, repomd.xml signed (repomd.xml.asc); the RPMs
themselves are signed as they are made (rpm.py)."""

import gzip
import os
import shutil
import subprocess
import time

from debian import deb822

from . import names

SUITE, COMPONENT = "stable", "main"


def pool(package):
    """Where the apt repository keeps PACKAGE's .debs, as Debian's do."""
    return f"pool/{COMPONENT}/{package[0]}/{package}"


def sources(homepage):
    """The deb822 sources of the apt repository, checked by the keys of
    the keyring package."""
    return (f"Types: deb\nURIs: {homepage}/deb\nSuites: {SUITE}\n"
            f"Components: {COMPONENT}\nSigned-By: {names.APT_KEYRING}\n")


def repo(homepage):
    """dnf's and zypper's settings of the RPM repository, checked by the
    keys of the keyring package.  dnf skips a repository whose signature
    fails, and still succeeds, unless told skip_if_unavailable=False; it
    keeps its metadata for days unless told otherwise, and zypper
    refreshes a repository only when told autorefresh."""
    return (f"[draw]\nname=draw\nbaseurl={homepage}/rpm\ntype=rpm-md\nenabled=1\n"
            f"autorefresh=1\nmetadata_expire=6h\n"
            f"gpgcheck=1\nrepo_gpgcheck=1\ngpgkey=file://{names.RPM_KEY}\n"
            "skip_if_unavailable=False\n")


def _run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kwargs).stdout


# The namespaces of the RPM repository's metadata.
XML = {"repo": "http://linux.duke.edu/metadata/repo",
       "common": "http://linux.duke.edu/metadata/common"}


def packages(path):
    """The entries of an apt Packages index."""
    with open(path) as f:
        return list(deb822.Packages.iter_paragraphs(f, use_apt_pkg=False))


def versions(out):
    """The versions of draw the repository at OUT holds, by its apt
    indexes."""
    dists = os.path.join(out, "deb", "dists", SUITE, COMPONENT)
    found = set()
    if os.path.isdir(dists):
        for arch in os.listdir(dists):
            path = os.path.join(dists, arch, "Packages")
            if os.path.exists(path):
                found |= {p["Version"] for p in packages(path) if p["Package"] == "draw"}
    return sorted(found)


def make(out, debs, rpms, epoch, signers, previous=None):
    """Writes the repositories into OUT/deb and OUT/rpm, which must not
    exist: PREVIOUS's checked packages and files named by their hash (a
    Previous, if any), and this release's DEBS ((path, package name)) and
    RPMS (paths), its indexes
    dated EPOCH, signed by SIGNERS (keys.Signers) if any."""
    os.makedirs(os.path.join(out, "deb"))
    for path in previous.carried if previous else []:
        os.makedirs(os.path.dirname(os.path.join(out, path)), exist_ok=True)
        # createrepo_c records each RPM's time: the earlier ones keep theirs.
        shutil.copy2(os.path.join(previous.root, path), os.path.join(out, path))
    rpm_dir = os.path.join(out, "rpm")
    os.makedirs(rpm_dir, exist_ok=True)
    # This release's take its time.
    for path, folder in [(p, os.path.join(out, "deb", pool(package))) for p, package in debs] + [
            (p, rpm_dir) for p in rpms]:
        os.makedirs(folder, exist_ok=True)
        copy = shutil.copy(path, folder)
        os.utime(copy, (epoch, epoch))
    _apt(os.path.join(out, "deb"), epoch)
    _rpm(rpm_dir, epoch)
    if signers:
        sign(out, signers)


def sign(out, signers):
    """Signs the indexes of the repositories in OUT/deb and OUT/rpm with
    SIGNERS (keys.Signers): apt's Release as InRelease and Release.gpg,
    and repomd.xml as repomd.xml.asc."""
    release = os.path.join(out, "deb", "dists", SUITE, "Release")
    signers.clearsign(release, os.path.join(os.path.dirname(release), "InRelease"))
    signers.detach_sign(release, os.path.join(os.path.dirname(release), "Release.gpg"))
    repomd = os.path.join(out, "rpm", "repodata", "repomd.xml")
    signers.detach_sign(repomd, repomd + ".asc")


def _apt(root, epoch):
    debs = sorted(os.path.relpath(os.path.join(top, n), root)
                  for top, _, files in os.walk(os.path.join(root, "pool")) for n in files)
    arch_of = {n: _run(["dpkg-deb", "-f", os.path.join(root, n), "Architecture"]
                       ).decode().strip() for n in debs}
    # A package for every architecture is in each one's index.
    arches = sorted(set(arch_of.values()) - {"all"})
    if not arches:
        # The keyring package alone, of a release of the Windows rows:
        # apt indexes architectures, none of which has a package here, so
        # it stays out of the pool rather than lie there unindexed.
        for n in debs:
            os.remove(os.path.join(root, n))
        debs = []
    dists = os.path.join(root, "dists", SUITE)
    # A release of the Windows rows alone, unsigned, has no package at all.
    os.makedirs(dists, exist_ok=True)
    for arch in arches:
        # One file at a time, in the order of their names, so that the
        # index does not follow the file system's order.
        text = b"".join(_run(["apt-ftparchive", "packages", n], cwd=root)
                        for n in debs if arch_of[n] in (arch, "all"))
        index = os.path.join(dists, COMPONENT, f"binary-{arch}")
        os.makedirs(index, exist_ok=True)
        with open(os.path.join(index, "Packages"), "wb") as f:
            f.write(text)
        with open(os.path.join(index, "Packages.gz"), "wb") as f:
            f.write(gzip.compress(text, 9, mtime=0))
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))
    options = {"Origin": "draw", "Label": "draw", "Suite": SUITE, "Codename": SUITE,
               "Architectures": " ".join(arches), "Components": COMPONENT,
               "Date": date, "Description": "draw's packages"}
    # By hash as well as by name, with Acquire-By-Hash: a client that has
    # the new InRelease while an upload is under way fetches the indexes it
    # names by their hashes, which are in place before it.
    release = _run(["apt-ftparchive", "-o", "APT::FTPArchive::DoByHash=true",
                    *(a for k, v in options.items()
                      for a in ("-o", f"APT::FTPArchive::Release::{k}={v}")),
                    "release", "."], cwd=dists)
    with open(os.path.join(dists, "Release"), "wb") as f:
        f.write(release)


def _rpm(root, epoch):
    # Files named by their hash, carried from earlier releases, stay
    # beside the new metadata.
    repodata = os.path.join(root, "repodata")
    kept = os.path.join(os.path.dirname(root), "kept-repodata")
    if os.path.isdir(repodata):
        os.rename(repodata, kept)
    _run(["createrepo_c", "--quiet", "--no-database", "--revision", str(epoch),
          "--set-timestamp-to-revision", root])
    if os.path.isdir(kept):
        for name in os.listdir(kept):
            if not os.path.exists(os.path.join(repodata, name)):
                shutil.copy2(os.path.join(kept, name), repodata)
        shutil.rmtree(kept)

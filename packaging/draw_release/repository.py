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

import email.utils
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from xml.etree import ElementTree

from debian import deb822

from . import keys, names, project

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


class Refused(Exception):
    """The earlier repository does not check out: str() says why."""


@dataclass
class Previous:
    """What a checked repository holds: its packages and the files named
    by their own hash, by their paths in it, and the times of its indexes."""
    root: str
    carried: list
    date: int       # apt's Release's Date
    revision: int   # the RPM metadata's revision
    held: set       # draw's VERSION-REVISIONs in either repository
    releases: list = field(default_factory=list)  # the site's version folders


# A file named by its content's hash, which a client in the middle of an
# update may still fetch: apt's by-hash/ and createrepo_c's repodata/.
HASH_NAMED = re.compile(r".*/by-hash/(?P<algorithm>SHA256|SHA512)/(?P<digest>[0-9a-f]+)"
                        r"|rpm/repodata/(?P<sha256>[0-9a-f]{64})-[^/]+")


def check(previous, fingerprints):
    """PREVIOUS, checked: each of its signature files signed by a key of
    FINGERPRINTS, whose public keys are in GNUPGHOME; every file its
    signed indexes list there with their checksums, and nothing else but
    files named by their hash.  Returns a Previous; raises Refused,
    naming the first file that does not check out."""
    listed = {}  # path in the repository: its SHA-256, by a signed index
    held = set()
    with tempfile.TemporaryDirectory() as scratch:
        # The keys come from GNUPGHOME alone: what the tree holds proves
        # nothing.
        keyring = os.path.join(scratch, "keyring.gpg")
        with open(keyring, "wb") as f:
            for fingerprint in fingerprints:
                f.write(keys.export(fingerprint))

        def verify(*files):
            if not os.path.isfile(files[-1]) or os.path.islink(files[0]):
                raise Refused(f"{files[0]} is missing")
            p = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, *files],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, LC_ALL="C"))
            if not good_signers(p.stdout.decode(errors="replace")) & set(fingerprints):
                raise Refused(f"{files[0]} has no good signature by "
                              f"{', '.join(fingerprints)}: "
                              + p.stderr.decode(errors="replace").strip())

        dists = os.path.join("deb", "dists", SUITE)
        signed = [os.path.join(dists, n) for n in ("InRelease", "Release.gpg", "Release")]
        verify(os.path.join(previous, signed[0]))
        verify(*(os.path.join(previous, n) for n in signed[1:]))
        with open(os.path.join(previous, dists, "Release")) as f:
            release = deb822.Release(f)
        for entry in release.get("SHA256", []):
            path = os.path.join(dists, entry["name"])
            listed[path] = entry["sha256"]
            if path.endswith("/Packages"):
                _expect(previous, path, entry["sha256"])
                for fields in _packages(os.path.join(previous, path)):
                    listed[os.path.join("deb", fields["Filename"])] = fields["SHA256"]
                    if fields["Package"] == names.PACKAGE:
                        held.add(fields["Version"])

        repodata = os.path.join("rpm", "repodata")
        signed += [os.path.join(repodata, n) for n in ("repomd.xml.asc", "repomd.xml")]
        verify(*(os.path.join(previous, n) for n in signed[-2:]))
        repomd = ElementTree.parse(os.path.join(previous, repodata, "repomd.xml"))
        for data in repomd.iterfind("repo:data", XML):
            path = os.path.join("rpm", data.find("repo:location", XML).get("href"))
            listed[path] = data.findtext("repo:checksum", namespaces=XML)
            if data.get("type") == "primary":
                _expect(previous, path, listed[path])
                with gzip.open(os.path.join(previous, path)) as f:
                    for package in ElementTree.parse(f).iterfind("common:package", XML):
                        href = package.find("common:location", XML).get("href")
                        listed[os.path.join("rpm", href)] = package.findtext(
                            "common:checksum", namespaces=XML)
                        if package.findtext("common:name", namespaces=XML) == names.PACKAGE:
                            v = package.find("common:version", XML)
                            held.add(f"{v.get('ver')}-{v.get('rel')}")

    carried = []
    for path in _files(previous, ("deb", "rpm")):
        if path in signed:
            continue
        named = HASH_NAMED.fullmatch(path)
        if path in listed:
            _expect(previous, path, listed[path])
        elif named:
            _expect(previous, path, named["digest"] or named["sha256"],
                    (named["algorithm"] or "SHA256").lower())
        else:
            raise Refused(f"{path} is in no signed index of {previous}")
        if path.endswith((".deb", ".rpm")) or (named and path not in listed):
            carried.append(path)
    missing = sorted(p for p in listed if not os.path.lexists(os.path.join(previous, p)))
    if missing:
        raise Refused(f"{missing[0]} is listed but missing")
    date = email.utils.parsedate_to_datetime(release["Date"]).timestamp()
    return Previous(previous, sorted(carried), int(date),
                    int(repomd.findtext("repo:revision", namespaces=XML)), held)


def good_signers(status):
    """The primary keys with a good signature in gpgv's status lines: a
    VALIDSIG with a GOODSIG, or an EXPKEYSIG (the key has expired since),
    and never a REVKEYSIG.  A signature by a key gpgv lacks is no failure
    (gpgv exits 2 for it): another signature may be good.  A bad one is:
    the file was changed."""
    found = set()
    for signature in status.split("[GNUPG:] NEWSIG")[1:]:
        said = {}
        for line in signature.splitlines():
            words = line.split()
            if words[:1] == ["[GNUPG:]"] and len(words) > 1:
                said[words[1]] = words[2:]
        if "BADSIG" in said:
            return set()
        if "VALIDSIG" in said and ("GOODSIG" in said or "EXPKEYSIG" in said) \
                and "REVKEYSIG" not in said:
            found.add(said["VALIDSIG"][-1])
    return found


def _files(root, folders):
    """Every file under FOLDERS of ROOT, by its path in ROOT; anything
    else, a link among them, is refused."""
    found = []
    for top, dirs, files in (w for folder in folders
                             for w in os.walk(os.path.join(root, folder))):
        for name in dirs + files:
            path = os.path.join(top, name)
            if os.path.islink(path):
                raise Refused(f"{os.path.relpath(path, root)} is a symbolic link")
            if name in files and not os.path.isfile(path):
                raise Refused(f"{os.path.relpath(path, root)} is not a file")
        found += [os.path.relpath(os.path.join(top, n), root) for n in files]
    return sorted(found)


def _expect(root, path, digest, algorithm="sha256"):
    if not os.path.isfile(os.path.join(root, path)):
        raise Refused(f"{path} is listed but missing")
    if project.sha256(os.path.join(root, path), algorithm) != digest:
        raise Refused(f"{path} is not what its index or its name says")


# The namespaces of the RPM repository's metadata.
XML = {"repo": "http://linux.duke.edu/metadata/repo",
       "common": "http://linux.duke.edu/metadata/common"}


def _packages(path):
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
                found |= {p["Version"] for p in _packages(path) if p["Package"] == "draw"}
    return sorted(found)


def make(out, debs, rpms, epoch, signers, previous=None):
    """Writes the repositories into OUT/deb and OUT/rpm, which must not
    exist: PREVIOUS's checked packages and files named by their hash (a
    Previous, if any), and this release's DEBS and RPMS, its indexes
    dated EPOCH, signed by SIGNERS (keys.Signers) if any."""
    os.makedirs(os.path.join(out, "deb"))
    for path in previous.carried if previous else []:
        os.makedirs(os.path.dirname(os.path.join(out, path)), exist_ok=True)
        # createrepo_c records each RPM's time: the earlier ones keep theirs.
        shutil.copy2(os.path.join(previous.root, path), os.path.join(out, path))
    rpm_dir = os.path.join(out, "rpm")
    os.makedirs(rpm_dir, exist_ok=True)
    # This release's take its time.
    for path in debs + rpms:
        # A .deb is named PACKAGE_VERSION_ARCH.deb.
        folder = (os.path.join(out, "deb", pool(os.path.basename(path).split("_")[0]))
                  if path.endswith(".deb") else rpm_dir)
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
    dists = os.path.join(root, "dists", SUITE)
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

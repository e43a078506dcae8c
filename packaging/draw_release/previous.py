"""The audit of the last release's site, as snapshot.py copied it: its
repositories, every file checked against its signed indexes, and every
version's folder, checked against its signed SHA256SUMS and tied to its
name.  What checks out is what the release carries."""

import email.utils
import gzip
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field
from xml.etree import ElementTree

from debian import deb822

from . import keys, manifest, names, project, versions
from .repository import SUITE, XML, packages
from .site import sums, trusted_comment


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
    digests: dict   # {path: SHA-256} of every file of the copy
    releases: list = field(default_factory=list)  # the site's version folders


# A file named by its content's hash, which a client in the middle of an
# update may still fetch: apt's by-hash/ and createrepo_c's repodata/.
HASH_NAMED = re.compile(r".*/by-hash/(?P<algorithm>SHA256|SHA512)/(?P<digest>[0-9a-f]+)"
                        r"|rpm/repodata/(?P<sha256>[0-9a-f]{64})-[^/]+")


def check_repositories(previous, fingerprints, digests):
    """PREVIOUS, checked: each of its signature files signed by a key of
    FINGERPRINTS, whose public keys are in GNUPGHOME; every file its
    signed indexes list there with their checksums, and nothing else but
    files named by their hash.  DIGESTS is {path: SHA-256} of every file
    of PREVIOUS, as snapshot.take hashed them while it copied them.
    Returns a Previous; raises Refused, naming the first file that does
    not check out."""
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
                _expect(previous, path, entry["sha256"], digests)
                for fields in packages(os.path.join(previous, path)):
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
                _expect(previous, path, listed[path], digests)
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
            _expect(previous, path, listed[path], digests)
        elif named:
            _expect(previous, path, named["digest"] or named["sha256"], digests,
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
                    int(repomd.findtext("repo:revision", namespaces=XML)), held, digests)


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


def _expect(root, path, digest, digests, algorithm="sha256"):
    if not os.path.isfile(os.path.join(root, path)):
        raise Refused(f"{path} is listed but missing")
    found = digests[path] if algorithm == "sha256" else project.sha256(
        os.path.join(root, path), algorithm)
    if found != digest:
        raise Refused(f"{path} is not what its index or its name says")


def check_releases(site, public_key, held, digests):
    """The version folders of SITE's releases/, each checked: named as a
    version's folder; its SHA256SUMS signed by PUBLIC_KEY (never by the
    folder's own draw.pub), with a trusted comment that names the folder;
    every file it lists there with its checksum, and no other file but the
    sums and their signature; its files named by its version and
    revision; and draw's packages among them in the repositories, whose
    versions HELD ("VERSION-REVISION") each have their folder.  DIGESTS
    is {path: SHA-256} of SITE's files, as snapshot.take hashed them.  Returns
    their names; raises Refused, naming the first that does not check
    out."""
    top = os.path.join(site, names.RELEASES)
    if not os.path.isdir(top):
        raise Refused(f"{names.RELEASES}/ is missing")
    found = sorted(os.listdir(top), key=versions.key)
    for name in found:
        folder = os.path.join(top, name)
        where = f"{names.RELEASES}/{name}"
        parsed = versions.folder(name)
        if not parsed:
            raise Refused(f"{where} is not named VERSION or VERSION-N, as a version's "
                          "folder is")
        if os.path.islink(folder) or not os.path.isdir(folder):
            raise Refused(f"{where} is not a folder")
        for file in (names.SUMS, names.SIGNATURE):
            path = os.path.join(folder, file)
            if os.path.islink(path) or not os.path.isfile(path):
                raise Refused(f"{where}/{file} is missing")
        comment = _verified(os.path.join(folder, names.SUMS), public_key, where)
        version, revision = parsed
        # Folders signed before the comment named the revision name the
        # version alone: their files' names tie them to their folder.
        if comment not in (trusted_comment(name), trusted_comment(version)):
            raise Refused(f"{where}/{names.SIGNATURE}'s trusted comment is "
                          f"{comment!r}, not {trusted_comment(name)!r}")
        listed = sums(folder)
        for file in sorted(os.listdir(folder)):
            path = os.path.join(folder, file)
            if file in (names.SUMS, names.SIGNATURE):
                continue
            if file not in listed:
                raise Refused(f"{where}/{file} is not in its {names.SUMS}")
            if os.path.islink(path) or not os.path.isfile(path):
                raise Refused(f"{where}/{file} is not a file")
            if digests[f"{where}/{file}"] != listed[file]:
                raise Refused(f"{where}/{file} is not what its {names.SUMS} says")
        missing = sorted(n for n in listed if not os.path.exists(os.path.join(folder, n)))
        if missing:
            raise Refused(f"{where}/{missing[0]} is listed but missing")
        for file in listed:
            own = names.draw_file_version(file.removesuffix(names.SBOM_SUFFIX))
            if own is not None and own[:2] != (version, revision):
                raise Refused(f"{where}/{file} is not a file of draw {name}")
        record = manifest.read(folder)
        if (record["version"], str(record["revision"])) != (version, revision):
            raise Refused(f"{where}/{manifest.NAME} is of draw {record['version']} "
                          f"revision {record['revision']}")
        if {f["name"] for f in record["files"]} != set(listed) - {manifest.NAME,
                                                                 names.FOLDER_PAGE}:
            raise Refused(f"{where}/{manifest.NAME} does not list what its {names.SUMS} does")
        packaged = bool(manifest.of_kind(record, "deb", "rpm"))
        if names.source(version, revision) not in listed:
            raise Refused(f"{where} lacks its source archive, "
                          f"{names.source(version, revision)}")
        if packaged and f"{version}-{revision}" not in held:
            raise Refused(f"{where} holds draw's packages of {version}-{revision}, which "
                          "the repositories do not hold")
    folders = {versions.folder(n) for n in found}
    for held_version in sorted(held):
        version, _, revision = held_version.rpartition("-")
        if (version, revision) not in folders:
            raise Refused(f"the repositories hold draw {held_version}, whose folder "
                          f"{names.release_folder(version, revision)} is missing")
    return found


def _verified(sums_path, public_key, where):
    """The trusted comment of SUMS_PATH's signature, once minisign has
    checked both against PUBLIC_KEY."""
    p = subprocess.run(["minisign", "-V", "-P", public_key, "-m", sums_path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
    said = p.stdout.decode(errors="replace")
    if p.returncode:
        raise Refused(f"{where}/{names.SUMS} is not signed by DRAW_MINISIGN_KEY: "
                      + said.strip())
    for line in said.splitlines():
        if line.startswith("Trusted comment: "):
            return line.removeprefix("Trusted comment: ")
    raise Refused(f"{where}/{names.SIGNATURE} has no trusted comment")



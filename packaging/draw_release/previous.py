"""The audit of the last release's site, taken through what its
signatures name.  First its signed texts are copied into the release's
scratch folder and checked there: each version folder's SHA256SUMS
against its minisign signature, apt's InRelease, Release and Release.gpg
and the RPM repository's repomd.xml against the OpenPGP keys trusted.
Then only the files those texts name are copied, each against its
digest: every version folder's files, and the packages of the
repositories, each of which a version folder's SHA256SUMS must list too.
Every other file of the site's deb/, rpm/ and releases/ is listed by
name and never opened: an earlier index that later ones superseded is
left behind, and anything else stops the release, naming it.

Where the indexes' only good signatures are by revoked keys, they vouch
for nothing: the packages are those the version folders' signed
SHA256SUMS name, and the versions held and the time to go beyond come
from the folders' signed manifests."""

import email.utils
import gzip
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field
from xml.etree import ElementTree

from debian import deb822

from . import kinds, manifest, names, project, versions
from .repository import COMPONENT, SUITE, XML, packages, pool
from .site import sums, trusted_comment
from .oci import SIGSTORE
from .snapshot import Refused, copy, listing

# The most that a signed text of a site may hold (SHA256SUMS, its
# signature, a manifest, a folder's page, InRelease, Release and its
# signature, repomd.xml and its signature), and an index of packages
# (apt's Packages, the RPM metadata's primary.xml.gz, as stored and
# unpacked): a larger file stops the release before it is read.
TEXT_LIMIT = 4 << 20
INDEX_LIMIT = 64 << 20
# A file of a version's folder made before the manifest gave sizes.
FILE_LIMIT = 2 << 30

DISTS = f"deb/dists/{SUITE}"
INRELEASE, RELEASE, RELEASE_SIGNATURE = (f"{DISTS}/{n}" for n in
                                         ("InRelease", "Release", "Release.gpg"))
REPOMD = "rpm/repodata/repomd.xml"
REPOMD_SIGNATURE = REPOMD + ".asc"
SIGNED = (INRELEASE, RELEASE, RELEASE_SIGNATURE, REPOMD, REPOMD_SIGNATURE)
# An earlier index, which a client in the middle of an update may still
# fetch: apt-ftparchive's indexes, by name and in the by-hash folder of
# the suite's own index folders, and createrepo_c's metadata, named by
# its hash.  What the signed indexes name of them is made anew; the rest
# is left behind, never opened.
INDEX = re.compile(
    rf"{DISTS}/{COMPONENT}/binary-[a-z0-9]+/(Packages(\.gz)?"
    r"|by-hash/(MD5Sum|SHA1|SHA256|SHA512)/[0-9a-f]{32,128})"
    r"|rpm/repodata/[0-9a-f]{64}-(primary|filelists|other)\.xml\.(gz|zst|xz|bz2)")


@dataclass
class Trust:
    """The OpenPGP keys a last site is checked against: FINGERPRINTS,
    the primary keys trusted, and KEYRING, their public parts with those
    of the revoked keys, revocations applied, so that gpgv tells a
    revoked key's signature from an unknown key's."""
    fingerprints: list
    keyring: bytes


@dataclass
class Previous:
    """What a checked site holds, as copied into ROOT: the packages to
    carry, by their paths; the times of its indexes, which the release
    must go beyond; draw's VERSION-REVISIONs it holds; {path: SHA-256}
    of every file copied; its version folders' names; how many earlier
    indexes were left behind; whether its indexes were trusted or made
    anew from the folders, their signers revoked; each folder's manifest;
    and the images' signatures in its lookaside, by their paths."""
    root: str
    carried: list
    date: int
    revision: int
    held: set
    digests: dict
    releases: list = field(default_factory=list)
    left_behind: int = 0
    revoked_signers: list = field(default_factory=list)
    records: dict = field(default_factory=dict)
    signatures: list = field(default_factory=list)


def take(site, into, trust, public_key):
    """Checks SITE (a folder) and copies into INTO, which must not exist,
    what checks out, through its signatures: TRUST's OpenPGP keys for the
    repositories, the minisign PUBLIC_KEY (as -P takes it) for the
    version folders.  Returns a Previous; raises Refused, naming the
    first path that does not check out, by its path in SITE."""
    os.mkdir(into, 0o700)
    found = listing(site)
    digests = {}

    def take_file(path, limit, digest=None, what="its index"):
        if path not in found:
            raise Refused(f"{path} is missing")
        digests[path] = copy(site, path, into, limit, digest, what)
        return os.path.join(into, path)

    folders, in_sums, records = _releases(found, take_file, digests, public_key)
    with tempfile.TemporaryDirectory() as scratch:
        keyring = os.path.join(scratch, "keyring.gpg")
        with open(keyring, "wb") as f:
            f.write(trust.keyring)
        checked = {path: take_file(path, TEXT_LIMIT) for path in SIGNED}
        said = [_verify(keyring, trust, checked[INRELEASE], INRELEASE, scratch),
                _verify(keyring, trust, checked[RELEASE_SIGNATURE], RELEASE_SIGNATURE,
                        scratch, checked[RELEASE]),
                _verify(keyring, trust, checked[REPOMD_SIGNATURE], REPOMD_SIGNATURE,
                        scratch, checked[REPOMD])]
        with open(os.path.join(scratch, "InRelease.text"), "rb") as f, \
                open(checked[RELEASE], "rb") as g:
            if f.read() != g.read():
                raise Refused(f"{INRELEASE} and {RELEASE} are not the same text: each "
                              "signature must vouch for the one index")
    revoked = sorted({f for good, signers in said if not good for f in signers})
    if revoked:
        named, held, date, revision = _from_folders(found, records, in_sums)
    else:
        try:
            named, held, date, revision = _from_indexes(checked, take_file)
        except (ElementTree.ParseError, EOFError, ValueError, KeyError, TypeError,
                AttributeError, gzip.BadGzipFile) as e:
            raise Refused(f"an index that {RELEASE} or {REPOMD} names cannot be read "
                          f"({type(e).__name__}: {e})") from e
    _tie(records, held)
    # The images' signatures, each named with its digest by a version's
    # signed manifest.
    signatures = {s["name"]: s for r in records.values() for s in r.get("signatures", [])}
    for path in sorted(p for p in found if p.startswith(SIGSTORE + "/")):
        if path not in signatures:
            raise Refused(f"{path} is in no version's signed manifest")
        take_file(path, TEXT_LIMIT, signatures[path]["sha256"], "its version's manifest")
    left_behind = 0
    for path in sorted(p for p in found if not p.startswith((names.RELEASES + "/",
                                                             SIGSTORE + "/"))):
        if path in SIGNED or path in digests:
            continue
        if path in named:
            digest, size = named[path]
            if os.path.basename(path) not in in_sums or digest not in in_sums[
                    os.path.basename(path)]:
                raise Refused(f"{path} is in no version's signed {names.SUMS}")
            if size is not None and found[path] != size:
                raise Refused(f"{path} is {found[path]} bytes, not the {size} its index says")
            take_file(path, found[path], digest)
        elif INDEX.fullmatch(path):
            left_behind += 1
        else:
            raise Refused(f"{path} is in no signed index")
    missing = sorted(set(named) - set(found))
    if missing:
        raise Refused(f"{missing[0]} is listed but missing")
    return Previous(into, sorted(named), date, revision, held, digests, folders,
                    left_behind, revoked, records,
                    sorted(s for s in signatures if s in digests))


def _releases(found, take_file, digests, public_key):
    """The version folders of the site, each checked and taken whole:
    named as a version's folder; its SHA256SUMS signed by PUBLIC_KEY,
    with a trusted comment that names the folder; every file it lists
    there with its checksum, and nothing else but the sums and their
    signature; its files named by its version and revision.  Returns
    (their names by version, {file name: its SHA-256s in every folder's
    SHA256SUMS}, {name: its manifest})."""
    top = names.RELEASES + "/"
    by_folder = {}
    for path in found:
        if path.startswith(top):
            folder, _, name = path[len(top):].partition("/")
            if not name:
                raise Refused(f"{path} is not a version's folder")
            if "/" in name:
                raise Refused(f"{top}{folder}/{name.split('/')[0]} is a folder, "
                              "not a file of a version")
            by_folder.setdefault(folder, set()).add(name)
    in_sums, records = {}, {}
    folders = sorted(by_folder, key=versions.key)
    for name in folders:
        where = f"{top}{name}"
        parsed = versions.folder(name)
        if not parsed:
            raise Refused(f"{where} is not named VERSION or VERSION-N, as a version's "
                          "folder is")
        version, revision = parsed
        for file in (names.SUMS, names.SIGNATURE):
            if file not in by_folder[name]:
                raise Refused(f"{where}/{file} is missing")
        sums_path = take_file(f"{where}/{names.SUMS}", TEXT_LIMIT)
        take_file(f"{where}/{names.SIGNATURE}", TEXT_LIMIT)
        comment = _minisign(sums_path, public_key, where)
        # Folders signed before the comment named the revision name the
        # version alone: their files' names tie them to their folder.
        if comment not in (trusted_comment(name), trusted_comment(version)):
            raise Refused(f"{where}/{names.SIGNATURE}'s trusted comment is "
                          f"{comment!r}, not {trusted_comment(name)!r}")
        try:
            listed = sums(os.path.dirname(sums_path))
        except ValueError as e:
            raise Refused(f"{where}/{names.SUMS} has a line that is not DIGEST  NAME") from e
        for file in sorted(by_folder[name] - set(listed) - {names.SUMS, names.SIGNATURE}):
            raise Refused(f"{where}/{file} is not in its {names.SUMS}")
        missing = sorted(set(listed) - by_folder[name])
        if missing:
            raise Refused(f"{where}/{missing[0]} is listed in its {names.SUMS} but missing, "
                          "as a publish that did not finish leaves it: publish that "
                          "version's site again")
        for file in listed:
            own = kinds.parse(file.removesuffix(names.SBOM_SUFFIX))
            if own is not None and own[1:3] != (version, revision):
                raise Refused(f"{where}/{file} is not a file of draw {name}")
        # The manifest first, where there is one: it gives the other files'
        # sizes, which bound them before they are read.
        record, sizes = None, {}
        if manifest.NAME in listed:
            take_file(f"{where}/{manifest.NAME}", TEXT_LIMIT, listed[manifest.NAME],
                      f"its {names.SUMS}")
            try:
                record = manifest.read(os.path.dirname(sums_path))
                sizes = {e["name"]: e["size"] for e in record["files"]}
            except (ValueError, KeyError, TypeError) as e:
                raise Refused(f"{where}/{manifest.NAME} is not a manifest") from e
        for file in sorted(listed):
            path = f"{where}/{file}"
            in_sums.setdefault(file, set()).add(listed[file])
            if path in digests:
                continue
            limit = sizes.get(file, TEXT_LIMIT if file == names.FOLDER_PAGE else FILE_LIMIT)
            take_file(path, limit, listed[file], f"its {names.SUMS}")
        # A folder made before the manifest: read from its SHA256SUMS, now
        # that its files are copied.
        record = records[name] = record or manifest.read(os.path.dirname(sums_path))
        if (record["version"], str(record["revision"])) != (version, revision):
            raise Refused(f"{where}/{manifest.NAME} is of draw {record['version']} "
                          f"revision {record['revision']}")
        if {f["name"] for f in record["files"]} != set(listed) - {manifest.NAME,
                                                                 names.FOLDER_PAGE}:
            raise Refused(f"{where}/{manifest.NAME} does not list what its {names.SUMS} does")
        if names.source(version, revision) not in listed:
            raise Refused(f"{where} lacks its source archive, "
                          f"{names.source(version, revision)}")
    return folders, in_sums, records


def _minisign(sums_path, public_key, where):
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


def _verify(keyring, trust, signature, path, scratch, data=None):
    """(True, the trusted keys with a good signature) or (False, the
    revoked keys with one) of SIGNATURE (over DATA, or clearsigned,
    whose text goes to SCRATCH/InRelease.text).  Raises Refused where
    it has neither, or a bad one."""
    output = [] if data else ["--output", os.path.join(scratch, "InRelease.text")]
    p = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, *output,
                        signature, *([data] if data else [])],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, LC_ALL="C"))
    try:
        good, revoked = signers(p.stdout.decode(errors="replace"))
    except Refused as e:
        raise Refused(f"{path}: {e}") from e
    if good & set(trust.fingerprints):
        return True, sorted(good & set(trust.fingerprints))
    if revoked:
        return False, sorted(revoked)
    raise Refused(f"{path} has no good signature by {', '.join(trust.fingerprints)}: "
                  + p.stderr.decode(errors="replace").strip())


def signers(status):
    """(The primary keys with a good signature, those revoked with one)
    in gpgv's status lines.  Good: a VALIDSIG with a GOODSIG, or an
    EXPKEYSIG (the key has expired since).  A signature by a key gpgv
    lacks is no failure (gpgv exits 2 for it): another signature may be
    good.  A bad one is: the file was changed."""
    good, revoked = set(), set()
    for signature in status.split("[GNUPG:] NEWSIG")[1:]:
        said = {}
        for line in signature.splitlines():
            words = line.split()
            if words[:1] == ["[GNUPG:]"] and len(words) > 1:
                said[words[1]] = words[2:]
        if "BADSIG" in said:
            raise Refused("a signature does not match what it signs: the file was changed")
        if "VALIDSIG" in said and "REVKEYSIG" in said:
            revoked.add(said["VALIDSIG"][-1])
        elif "VALIDSIG" in said and ("GOODSIG" in said or "EXPKEYSIG" in said):
            good.add(said["VALIDSIG"][-1])
    return good, revoked


def _from_indexes(checked, take_file):
    """({path: (SHA-256, size)} of the packages the checked indexes
    name, draw's VERSION-REVISIONs among them, Release's Date, the RPM
    metadata's revision)."""
    named, held = {}, set()
    with open(checked[RELEASE]) as f:
        release = deb822.Release(f)
    for entry in release.get("SHA256", []):
        path = f"{DISTS}/{entry['name']}"
        if path.endswith("/Packages"):
            for fields in packages(take_file(path, INDEX_LIMIT, entry["sha256"])):
                named[f"deb/{fields['Filename']}"] = (fields["SHA256"], int(fields["Size"]))
                if fields["Package"] == names.PACKAGE:
                    held.add(fields["Version"])
    repomd = ElementTree.parse(checked[REPOMD])
    for data in repomd.iterfind("repo:data", XML):
        if data.get("type") != "primary":
            continue
        path = "rpm/" + data.find("repo:location", XML).get("href")
        with gzip.open(take_file(path, INDEX_LIMIT,
                                 data.findtext("repo:checksum", namespaces=XML))) as f:
            text = f.read(INDEX_LIMIT + 1)
        if len(text) > INDEX_LIMIT:
            raise Refused(f"{path} unpacks to more than {INDEX_LIMIT} bytes")
        for package in ElementTree.fromstring(text).iterfind("common:package", XML):
            href = package.find("common:location", XML).get("href")
            named["rpm/" + href] = (package.findtext("common:checksum", namespaces=XML),
                                    int(package.find("common:size", XML).get("package")))
            if package.findtext("common:name", namespaces=XML) == names.PACKAGE:
                v = package.find("common:version", XML)
                held.add(f"{v.get('ver')}-{v.get('rel')}")
    try:
        date = int(email.utils.parsedate_to_datetime(release["Date"]).timestamp())
        revision = int(repomd.findtext("repo:revision", namespaces=XML))
    except (KeyError, TypeError, ValueError) as e:
        raise Refused(f"{RELEASE} or {REPOMD} has no time: no Date, or no revision") from e
    return named, held, date, revision


def _from_folders(found, records, in_sums):
    """The same, from the version folders alone: every package of the
    site that a folder's SHA256SUMS lists, at its place in the
    repositories; the versions whose folders hold draw's packages; the
    latest manifest's date, for both times."""
    named = {}
    for path in found:
        name = os.path.basename(path)
        if len(in_sums.get(name, ())) != 1:
            continue
        (digest,) = in_sums[name]
        if path in (f"deb/{pool(name.split('_')[0])}/{name}", f"rpm/{name}"):
            named[path] = (digest, None)
    held = {f"{r['version']}-{r['revision']}" for r in records.values()
            if manifest.of_kind(r, "deb", "rpm")}
    date = max((project.stamped(r["date"])
                for r in records.values() if r["date"]), default=0)
    return named, held, date, date


def _tie(records, held):
    """Every version the repositories hold has its folder, and every
    folder of draw's packages has its version in the repositories."""
    have = {(r["version"], str(r["revision"])): n for n, r in records.items()}
    for name, record in records.items():
        if manifest.of_kind(record, "deb", "rpm") and \
                f"{record['version']}-{record['revision']}" not in held:
            raise Refused(f"{names.RELEASES}/{name} holds draw's packages of "
                          f"{record['version']}-{record['revision']}, which the "
                          "repositories do not hold")
    for held_version in sorted(held):
        version, _, revision = held_version.rpartition("-")
        if (version, revision) not in have:
            raise Refused(f"the repositories hold draw {held_version}, whose folder "
                          f"{names.release_folder(version, revision)} is missing")

"""The site, build/site/: the one tree published at the home page's
address.  releases/VERSION/ (VERSION-N for a later package revision)
holds a version's release files with its SHA256SUMS and their minisign
signature, and never changes once published; deb/ and rpm/ are the
repositories; at the top are the home page (page.py) and the current
keys, the repositories' settings and the keyring packages, under names
that stay.  A release carries every earlier version's folder from the
last release's site, each checked against its own SHA256SUMS, and that
against its signature by the release's minisign key."""

import os
import shutil
import subprocess
import tempfile

from . import names, project, versions
from .repository import Refused


def minisign_public(secret):
    """The public key file of the minisign SECRET key, draw.pub: a comment
    line, then the key as -P takes it."""
    with tempfile.TemporaryDirectory() as scratch:
        public = os.path.join(scratch, "public")
        subprocess.run(["minisign", "-R", "-s", secret, "-p", public], check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        with open(public, "rb") as f:
            return f.read()


def sums(folder):
    """{name: SHA-256} of FOLDER's SHA256SUMS."""
    found = {}
    with open(os.path.join(folder, names.SUMS)) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            found[name] = digest
    return found


def check_releases(site, public_key, held):
    """The version folders of SITE's releases/, each checked: named as a
    version's folder; its SHA256SUMS signed by PUBLIC_KEY (never by the
    folder's own draw.pub), with a trusted comment that names the folder;
    every file it lists there with its checksum, and no other file but the
    sums and their signature; its files named by its version and
    revision; and draw's packages among them in the repositories, whose
    versions HELD ("VERSION-REVISION") each have their folder.  Returns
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
            if project.sha256(path) != listed[file]:
                raise Refused(f"{where}/{file} is not what its {names.SUMS} says")
        missing = sorted(n for n in listed if not os.path.exists(os.path.join(folder, n)))
        if missing:
            raise Refused(f"{where}/{missing[0]} is listed but missing")
        packaged = False
        for file in listed:
            own = names.draw_file_version(file.removesuffix(names.SBOM_SUFFIX))
            if own is None:
                continue
            if own[:2] != (version, revision):
                raise Refused(f"{where}/{file} is not a file of draw {name}")
            packaged = packaged or own[2]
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


def trusted_comment(name):
    """The trusted comment of the signature of a version's SHA256SUMS:
    the folder's name, so that the signature ties the sums to it."""
    return f"draw {name} {names.SUMS}"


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


def carry(previous_site, versions, site):
    """Copies the checked VERSIONS of PREVIOUS_SITE into SITE."""
    for version in versions:
        shutil.copytree(os.path.join(previous_site, names.RELEASES, version),
                        os.path.join(site, names.RELEASES, version), copy_function=shutil.copy2)


def settle_top(site, folder):
    """The current version's keys, settings and keyring packages, from its
    FOLDER, copied to the top of SITE."""
    for name in names.TOP:
        if os.path.exists(os.path.join(folder, name)):
            shutil.copy2(os.path.join(folder, name), os.path.join(site, name))


def settle(site):
    """Every folder of SITE 755 and every file 644, whatever the umask."""
    for top, dirs, files in os.walk(site):
        os.chmod(top, 0o755)
        for name in files:
            os.chmod(os.path.join(top, name), 0o644)

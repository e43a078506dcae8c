"""The site, build/site/: the one tree published at the home page's
address.  releases/VERSION/ (VERSION-N for a later package revision)
holds a version's release files with its SHA256SUMS and their minisign
signature, and never changes once published; deb/ and rpm/ are the
repositories; at the top are the home page (page.py) and the current
keys, the repositories' settings and the keyring packages, under names
that stay.  A release carries every earlier version's folder from the
last release's site, each checked against its own SHA256SUMS, and that
against its signature by the release's minisign key."""

import hashlib
import os
import shutil
import subprocess
import tempfile

from . import names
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


def check_releases(site, public_key):
    """The version folders of SITE's releases/, each checked: its
    SHA256SUMS signed by PUBLIC_KEY (never by the folder's own draw.pub),
    every file it lists there with its checksum, and no other file but
    the sums and their signature.  Returns their names; raises Refused,
    naming the first that does not check out."""
    top = os.path.join(site, names.RELEASES)
    if not os.path.isdir(top):
        raise Refused(f"{names.RELEASES}/ is missing")
    found = sorted(os.listdir(top))
    for version in found:
        folder = os.path.join(top, version)
        where = f"{names.RELEASES}/{version}"
        if os.path.islink(folder) or not os.path.isdir(folder):
            raise Refused(f"{where} is not a folder")
        for name in (names.SUMS, names.SIGNATURE):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                raise Refused(f"{where}/{name} is missing")
        p = subprocess.run(["minisign", "-V", "-q", "-P", public_key, "-m",
                            os.path.join(folder, names.SUMS)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL)
        if p.returncode:
            raise Refused(f"{where}/{names.SUMS} is not signed by DRAW_MINISIGN_KEY: "
                          + p.stdout.decode(errors="replace").strip())
        listed = sums(folder)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name in (names.SUMS, names.SIGNATURE):
                continue
            if name not in listed:
                raise Refused(f"{where}/{name} is not in its {names.SUMS}")
            if os.path.islink(path) or not os.path.isfile(path):
                raise Refused(f"{where}/{name} is not a file")
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != listed[name]:
                    raise Refused(f"{where}/{name} is not what its {names.SUMS} says")
        missing = sorted(n for n in listed if not os.path.exists(os.path.join(folder, n)))
        if missing:
            raise Refused(f"{where}/{missing[0]} is listed but missing")
    return found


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

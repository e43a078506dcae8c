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


def minisign_public(secret):
    """The public key file of the minisign SECRET key, draw.pub: a comment
    line, then the key as -P takes it."""
    if not os.path.isfile(secret) or not os.access(secret, os.R_OK):
        raise project.Stop(f"DRAW_MINISIGN_KEY: {secret}: "
                           + ("cannot be read" if os.path.isfile(secret) else "no such file"))
    with tempfile.TemporaryDirectory() as scratch:
        public = os.path.join(scratch, "public")
        p = subprocess.run(["minisign", "-R", "-s", secret, "-p", public],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, text=True)
        if p.returncode:
            raise project.Stop(f"DRAW_MINISIGN_KEY: {secret}: not a minisign secret key "
                               f"without a password ({p.stdout.strip()})")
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


def trusted_comment(name):
    """The trusted comment of the signature of a version's SHA256SUMS:
    the folder's name, so that the signature ties the sums to it."""
    return f"draw {name} {names.SUMS}"


def write_sums(folder):
    """Writes FOLDER's SHA256SUMS, the checksum of every file there, by
    name; returns the names."""
    listed = sorted(os.listdir(folder))
    with open(os.path.join(folder, names.SUMS), "w") as f:
        for name in listed:
            f.write(f"{project.sha256(os.path.join(folder, name))}  {name}\n")
    return listed


def carry(previous_site, versions, site, signatures=()):
    """Copies the checked VERSIONS of PREVIOUS_SITE into SITE, and the
    images' SIGNATURES, by their paths."""
    for version in versions:
        shutil.copytree(os.path.join(previous_site, names.RELEASES, version),
                        os.path.join(site, names.RELEASES, version), copy_function=shutil.copy2)
    for path in signatures:
        os.makedirs(os.path.dirname(os.path.join(site, path)), exist_ok=True)
        shutil.copy2(os.path.join(previous_site, path), os.path.join(site, path))


def settle_top(site, folder):
    """The current version's keys, settings and keyring packages, from its
    FOLDER, copied to the top of SITE; Scoop's manifest, which only a
    version with Windows files has, from the newest that has it."""
    top = os.path.join(site, names.RELEASES)
    newest = sorted(os.listdir(top), key=versions.key, reverse=True)
    for name in names.TOP:
        found = [os.path.join(folder, name)] + (
            [os.path.join(top, v, name) for v in newest] if name == names.SCOOP else [])
        found = [path for path in found if os.path.exists(path)]
        if found:
            shutil.copy2(found[0], os.path.join(site, name))


def settle(site):
    """Every folder of SITE 755 and every file 644, whatever the umask."""
    for top, dirs, files in os.walk(site):
        os.chmod(top, 0o755)
        for name in files:
            os.chmod(os.path.join(top, name), 0o644)

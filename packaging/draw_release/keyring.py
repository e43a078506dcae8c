"""The keyring packages, which bring the keys that sign the repositories
to users by their package manager, so that a new key arrives as an
update signed by the old one: draw-archive-keyring, one .deb for every
architecture, the keys alone; and draw-release, one noarch RPM, the keys
and the RPM repository's settings.

Each has its own version, DRAW_KEYRING_VERSION, raised by hand when the
keys change.  While they are the same, the package of that version is
copied byte for byte from the last release's repository; under the same
version with other keys or settings, the release stops."""

import email.utils
import os
import shutil
import tempfile
import time

from debian import changelog as debian_changelog

from . import deb, docs, names, project, repository, rpm
from .contents import members

# Where the RPM puts the repository's settings.
RPM_REPO = "etc/yum.repos.d/" + names.RPM_REPO

SUMMARY = "keys that sign draw's repositories"
DESCRIPTION = """\
The OpenPGP public keys that sign draw's package repository, so that the
package manager checks its packages, and takes a new key as an update
signed by the old one."""


def contents(signers, facts):
    """{kind: {path: bytes}} of each package's own files, which decide
    whether a package of the same version may be carried."""
    return {"deb": {names.APT_KEYRING[1:]: signers.binary() + signers.revoked},
            "rpm": {names.RPM_KEY[1:]: signers.public(),
                    RPM_REPO: repository.repo(facts.homepage).encode()}}


def changes(signers, indent):
    """What a changelog says of the keys, a fingerprint a line."""
    return "The repositories are signed by these keys:" + "".join(
        f"\n{indent}{f}" for f in signers.fingerprints) + (
        f"\n{indent}and these are revoked:" + "".join(
            f"\n{indent}{f}" for f in signers.revoked_fingerprints)
        if signers.revoked else "")


def make_deb(out, files, signers, facts, epoch, log):
    package = names.KEYRING_DEB
    date = email.utils.formatdate(epoch, usegmt=True).replace("GMT", "+0000")
    text = debian_changelog.Changelog()
    text.new_block(package=package, version=facts.keyring_version, distributions="unstable",
                   urgency="medium", author=facts.maintainer, date=date,
                   changes=["", *f"  * {changes(signers, '    ')}".splitlines(), ""])
    changelog = str(text).strip() + "\n"
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "changelog")
        with open(path, "w") as f:
            f.write(changelog)
        layout = dict(files, **{
            f"usr/share/doc/{package}/copyright": docs.debian_copyright(
                docs.read("LICENSE"), facts.license),
            # A native package: its version has no revision.
            f"usr/share/doc/{package}/changelog.gz": docs.gzip(path)})
        deb.build(layout, {
            "Package": package, "Version": facts.keyring_version, "Architecture": "all",
            "Maintainer": facts.maintainer, "Multi-Arch": "foreign", "Section": "misc",
            "Priority": "optional", "Homepage": facts.homepage,
            "Description": deb.description(SUMMARY, DESCRIPTION)}, out, epoch, log)


def make_rpm(out, files, signers, facts, epoch, log):
    package = names.KEYRING_RPM
    day = time.strftime("%a %b %d %Y", time.gmtime(epoch))
    changelog = (f"* {day} {facts.maintainer} - {facts.keyring_version}-1\n"
                 f"- {changes(signers, '  ')}")
    layout = dict(files, **{f"usr/share/licenses/{package}/LICENSE": docs.read("LICENSE")})
    rpm.build(package, layout, dict(
        VERSION=facts.keyring_version, RELEASE="1",
        SUMMARY="Keys that sign draw's repositories, and the RPM repository's settings",
        GROUP="System Environment/Base",
        DESCRIPTION=DESCRIPTION + "\nIt holds the RPM repository's settings too.",
        CHANGELOG=changelog), "noarch", out, facts, epoch, log)
    rpm.sign(out, signers.first, log)


# Each package: its name, where the last repository holds it, and what
# makes it.
PACKAGES = {
    "deb": (names.keyring_deb, lambda name: os.path.join(
        "deb", repository.pool(names.KEYRING_DEB), name), make_deb),
    "rpm": (names.keyring_rpm, lambda name: os.path.join("rpm", name), make_rpm),
}
LATEST = {"deb": names.LATEST_KEYRING_DEB, "rpm": names.LATEST_KEYRING_RPM}


def carried(previous, signers, facts):
    """{kind: path} of the packages of this version in PREVIOUS (a
    previous.Previous, if any), to be carried as they are.  Raises
    project.Stop when one holds other keys or settings than this
    release's."""
    found = {}
    own = contents(signers, facts)
    for kind, (name_of, held_at, _) in PACKAGES.items():
        name = name_of(facts.keyring_version)
        if not previous or held_at(name) not in previous.carried:
            continue
        path = os.path.join(previous.root, held_at(name))
        inside = members(path)
        if any(inside.get(p) != data for p, data in own[kind].items()):
            raise project.Stop(
                f"{name} in the last repository holds other keys or settings than this "
                f"release's: raise DRAW_KEYRING_VERSION in cmake/project.cmake")
        found[kind] = path
    return found


def make(out, signers, facts, epoch, carry, log):
    """Writes both packages into OUT, each made anew or, if CARRY (as
    carried() returns it) has it, copied, and their copies under the
    names that stay; returns the paths of those made anew, for the
    repositories."""
    made = []
    own = contents(signers, facts)
    for kind, (name_of, _, maker) in PACKAGES.items():
        path = os.path.join(out, name_of(facts.keyring_version))
        if kind in carry:
            shutil.copyfile(carry[kind], path)
        else:
            maker(path, own[kind], signers, facts, epoch, log)
            made.append(path)
        shutil.copyfile(path, os.path.join(out, LATEST[kind]))
    return made

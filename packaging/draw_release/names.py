"""The name of every file a release holds, in one place: the tests, the
bills of materials, CI and the checks of the docs take them from here,
the release files' through the table of their kinds, kinds.py.

python3 packaging/draw_release/names.py [--kind KIND] [ID...]  prints
the release files of this version for those platforms of
cmake/platforms.txt (every one without an ID), then the source archive, a
name a line; with KIND, a kind of kinds.py (deb, tar, source, ...), only
those.
python3 packaging/draw_release/names.py --folder  prints this version's
folder in the site, releases/VERSION.
python3 packaging/draw_release/names.py --readme WAS NOW  renames the
release files that README.md names, VERSION standing for the version,
from those of revision WAS to those of NOW.
"""

import os
import re
import sys

PACKAGE = "draw"
SUMS = "SHA256SUMS"
SIGNATURE = SUMS + ".minisig"
SBOM_SUFFIX = ".spdx.json"
# The public keys and the repositories' settings beside the release files.
OPENPGP_KEY = "draw.asc"
MINISIGN_KEY = "draw.pub"
APT_SOURCES = "draw.sources"
RPM_REPO = "draw.repo"
# The keyring packages, and their copies beside the keys under names
# that stay the same when the keys change.
KEYRING_DEB = "draw-archive-keyring"
KEYRING_RPM = "draw-release"
LATEST_KEYRING_DEB = KEYRING_DEB + ".deb"
LATEST_KEYRING_RPM = KEYRING_RPM + ".rpm"
# Where they put the keys, which the repositories' settings name.
APT_KEYRING = "/usr/share/keyrings/draw-archive-keyring.pgp"
RPM_KEY = "/etc/pki/rpm-gpg/RPM-GPG-KEY-draw"


# What a version's folder records of the site it was made from: the
# digests of that site's signed indexes, which publish checks.
MADE_FROM = "made-from"

# The site: each version's release files in a folder of its own under
# RELEASES, the repositories in deb/ and rpm/, and at the top the home
# page and the current keys, settings and keyring packages.
RELEASES = "releases"
HOME_PAGE = "index.html"
# Each version's folder has a page of its own, listing its files.
FOLDER_PAGE = "index.html"
# Scoop's manifest of the current version, at the address Scoop's checkver
# reads.
SCOOP = "draw.json"
TOP = [OPENPGP_KEY, MINISIGN_KEY, APT_SOURCES, RPM_REPO, SCOOP, LATEST_KEYRING_DEB,
       LATEST_KEYRING_RPM]


def release_folder(version, revision):
    """A version's folder in the site, by the name its files carry."""
    return f"{RELEASES}/{revised(version, revision)}"


def revised(version, revision):
    """The version a release file other than a package names: VERSION, and
    -REVISION after the first, so that a revision's files never take an
    earlier one's names with other bytes."""
    return version if revision == "1" else f"{version}-{revision}"


def deb(version, revision, arch):
    """Named as Debian names a package of VERSION-REVISION."""
    return f"{PACKAGE}_{version}-{revision}_{arch}.deb"


def rpm(version, revision, arch):
    return f"{PACKAGE}-{version}-{revision}.{arch}.rpm"


def keyring_deb(version):
    """One for every architecture, of a native package's VERSION."""
    return f"{KEYRING_DEB}_{version}_all.deb"


def keyring_rpm(version):
    return f"{KEYRING_RPM}-{version}-1.noarch.rpm"


def keyrings(version):
    """The keyring packages of VERSION and their copies, named as users
    fetch them."""
    return [keyring_deb(version), keyring_rpm(version), LATEST_KEYRING_DEB,
            LATEST_KEYRING_RPM]


def tar(version, revision, arch):
    """The .tar.gz of the program for any Linux, named by the Debian
    architecture, which tells every platform apart."""
    return f"{PACKAGE}-{revised(version, revision)}-linux-{arch}.tar.gz"


def windows_bits(row):
    return "64" if row["format"] == "PE32+" else "32"


def zip_(version, revision, row):
    return f"{PACKAGE}-{revised(version, revision)}-win{windows_bits(row)}.zip"


def msi(version, revision, row):
    """Windows Installer's package, named like the zip."""
    return f"{PACKAGE}-{revised(version, revision)}-win{windows_bits(row)}.msi"


def source(version, revision):
    return f"{PACKAGE}-{revised(version, revision)}.tar.gz"


def oci(version, revision):
    """The container image of every Linux row, an OCI image layout."""
    return f"{PACKAGE}-{revised(version, revision)}-oci.tar"


def renamed(text, was, now):
    """TEXT with README's names of the release files of revision WAS
    those of NOW, in one pass, each name whole."""
    if was == now:
        return text
    from draw_release import kinds
    names = dict(zip(kinds.readme_names(was), kinds.readme_names(now)))
    pattern = re.compile("|".join(re.escape(n) for n in sorted(names, key=len, reverse=True)))
    return pattern.sub(lambda m: names[m.group(0)], text)


def rename_in_readme(was, now):
    """README.md's release files of revision WAS renamed those of NOW."""
    from readme import ROOT, Readme
    text = renamed(Readme().text, was, now)
    with open(os.path.join(ROOT, "README.md"), "w") as f:
        f.write(text)


def main(args):
    from draw_release import kinds, platforms, project
    kind = None
    if args[:1] == ["--readme"] and len(args) == 3:
        rename_in_readme(args[1], args[2])
        return
    if args == ["--folder"]:
        facts = project.load()
        print(release_folder(facts.version, facts.package_release))
        return
    if args[:1] == ["--kind"] and len(args) > 1:
        kind, args = args[1], args[2:]
    try:
        facts = project.load()
        rows = platforms.pick(args)
    except project.Stop as e:
        sys.exit(f"names.py: {e}")
    for row in rows:
        for k, name in kinds.of_platform(row, facts.version, facts.package_release).items():
            if kind in (None, k):
                print(name)
    for k, name in kinds.once(facts.version, facts.package_release).items():
        if kind in (None, k):
            print(name)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    # The package's folder in place of the script's own, whose rpm.py
    # would stand for python3-rpm.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    main(sys.argv[1:])

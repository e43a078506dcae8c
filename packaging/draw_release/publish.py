"""Publishes the site to a folder that its address serves, in an order
that clients survive: what the signed indexes and the home page name
first, the indexes after, the home page last, each file replaced whole by
a rename, and nothing of an earlier release removed.

    packaging/publish DEST

copies build/site/ into DEST.  Its passes, in order:

1. the versions' folders, releases/..., the packages, apt's indexes by
   their hash (by-hash/) and the RPM metadata, whose names are their
   hashes;
2. apt's indexes by their names, then InRelease, Release and
   Release.gpg: an apt client that reads the new InRelease before the
   rest fetches the indexes by hash, which are in place;
3. repomd.xml and repomd.xml.asc, one after the other: a client that
   reads them between the two finds a signature that does not match, and
   tries again later, as it does for any failed refresh;
4. the files at the top, the keys, the settings, the keyring packages
   and the pages, index.html last, once all it links to is there.
"""

import filecmp
import os
import shutil
import sys

from . import names, project

BUILD = os.path.join(project.ROOT, "build")


def passes(site):
    """The files to copy, as (source, path under DEST), in passes."""
    found = [(os.path.join(site, p), p) for top, _, files in os.walk(site)
             for p in (os.path.relpath(os.path.join(top, n), site) for n in files)]
    signed = ("/InRelease", "/Release", "/Release.gpg")

    def kind(path):
        if "/" not in path:
            return 3
        if path.endswith(("/repomd.xml", "/repomd.xml.asc")):
            return 2
        if path.endswith(signed) or (path.startswith("deb/dists/") and "/by-hash/" not in path):
            return 1
        return 0
    # InRelease, Release and Release.gpg after the indexes they name; the
    # home page after the rest.
    order = lambda item: (kind(item[1]), item[1].endswith(signed),
                          item[1] == names.HOME_PAGE, item[1])
    ordered = sorted(found, key=order)
    return [[i for i in ordered if kind(i[1]) == k] for k in range(4)]


def copy(source, dest, path):
    """SOURCE to DEST/PATH, replacing what is there whole, by a rename."""
    target = os.path.join(dest, path)
    if os.path.exists(target) and filecmp.cmp(source, target, shallow=False):
        return
    os.makedirs(os.path.dirname(target), exist_ok=True)
    partial = target + ".partial"
    shutil.copy2(source, partial)
    os.replace(partial, target)


def main(argv):
    if len(argv) != 1 or argv[0].startswith("-"):
        sys.exit(__doc__)
    dest = argv[0]
    site = os.path.join(BUILD, "site")
    if not os.path.isdir(site):
        sys.exit("publish: no build/site: run packaging/release")
    for step in passes(site):
        for source, path in step:
            copy(source, dest, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

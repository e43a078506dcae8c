"""Publishes a release to a folder that its address serves, in an order
that clients survive: what the signed indexes name first, the indexes
after, each file replaced whole by a rename, and nothing of an earlier
release removed.

    packaging/publish DEST

copies build/release-files/ to DEST and build/repository/'s deb/ and
rpm/ to DEST/deb and DEST/rpm.  Its passes, in order:

1. the packages, apt's indexes by their hash (by-hash/) and the RPM
   metadata, whose names are their hashes;
2. apt's indexes by their names, then InRelease, Release and
   Release.gpg: an apt client that reads the new InRelease before the
   rest fetches the indexes by hash, which are in place;
3. repomd.xml and repomd.xml.asc, one after the other: a client that
   reads them between the two finds a signature that does not match, and
   tries again later, as it does for any failed refresh;
4. the release files.
"""

import filecmp
import os
import shutil
import sys

from . import project

BUILD = os.path.join(project.ROOT, "build")


def passes(files, repository):
    """The files to copy, as (source, path under DEST), in passes."""
    found = [(os.path.join(repository, p), p) for top, _, names in
             os.walk(repository) for p in (os.path.relpath(os.path.join(top, n), repository)
                                           for n in names)]
    signed = ("/InRelease", "/Release", "/Release.gpg")

    def kind(path):
        if path.endswith(("/repomd.xml", "/repomd.xml.asc")):
            return 2
        if path.endswith(signed) or (path.startswith("deb/dists/") and "/by-hash/" not in path):
            return 1
        return 0
    # InRelease, Release and Release.gpg after the indexes they name.
    order = lambda item: (kind(item[1]), item[1].endswith(signed), item[1])
    ordered = sorted(found, key=order)
    out = [[i for i in ordered if kind(i[1]) == k] for k in range(3)]
    out.append(sorted((os.path.join(files, n), n) for n in os.listdir(files)))
    return out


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
    files = os.path.join(BUILD, "release-files")
    repository = os.path.join(BUILD, "repository")
    if not os.path.isdir(files) or not os.path.isdir(repository):
        sys.exit("publish: no build/release-files and build/repository: run packaging/release")
    for step in passes(files, repository):
        for source, path in step:
            copy(source, dest, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The record of what a release made: releases/VERSION/index.json, which
users may read too, as download sites offer.

    {"version": "MAJOR.MINOR.PATCH", "revision": N, "date": "YYYY-MM-DDTHH:MM:SSZ",
     "files": [{"name": ..., "size": ..., "sha256": ..., "kind": ...,
                "platform": ID or null, "sbom": NAME or null}, ...]}

It lists every file of the folder that SHA256SUMS lists but itself and the
folder's page; SHA256SUMS, made last, lists it.  Whatever needs a file's
name, kind or checksum asks it: the pages, the checks of the last site,
publish and the tests.  A folder made before it is read from its
SHA256SUMS, each file's kind and platform from its name (kinds.parse).

    PYTHONPATH=packaging /usr/bin/python3 -m draw_release.manifest FOLDER [KIND]
prints the names of FOLDER's files, or those of KIND, a line each."""

import json
import os
import sys

from . import kinds, names, project, site, versions

NAME = "index.json"
# The release files' kinds of kinds.py, then those of the files beside
# them.
KINDS = (*kinds.BY_KIND, "sbom", "keyring", "settings", "key", "record", "winget", "scoop")
# The files the release writes beside the packages, by kind.
FIXED = {names.APT_SOURCES: "settings", names.RPM_REPO: "settings",
         names.OPENPGP_KEY: "key", names.MINISIGN_KEY: "key", names.MADE_FROM: "record"}


def entry(folder, name, kind, platform=None):
    path = os.path.join(folder, name)
    sbom = name + names.SBOM_SUFFIX
    return {"name": name, "size": os.path.getsize(path), "sha256": project.sha256(path),
            "kind": kind, "platform": platform,
            "sbom": sbom if os.path.exists(os.path.join(folder, sbom)) else None}


def write(folder, version, revision, epoch, made, signer=None, extra=None, more=None):
    """Writes FOLDER's manifest: MADE is {name: (kind, platform id or
    None)} of the files the release made there; every other file takes its
    kind from FIXED, an SBOM its file's platform; SIGNER describes the
    certificate that signed its Windows files (authenticode.described),
    which the pages' commands check them against; EXTRA is {name: fields}
    that a file's entry holds beside the rest (the image's digest), MORE
    what the record holds beside its files (the registry the image is
    for, the signatures made).  Raises project.Stop
    for a file of no kind."""
    of = dict(made)
    for name in os.listdir(folder):
        if name.endswith(names.SBOM_SUFFIX):
            of[name] = ("sbom", made.get(name.removesuffix(names.SBOM_SUFFIX),
                                         (None, None))[1])
        elif name in FIXED:
            of[name] = (FIXED[name], None)
    files = []
    for name in sorted(os.listdir(folder)):
        if name in (NAME, names.SUMS, names.SIGNATURE, names.FOLDER_PAGE):
            continue
        if name not in of or of[name][0] not in KINDS:
            raise project.Stop(f"{folder}/{name}: the release made it, but of no kind")
        files.append(entry(folder, name, *of[name]) | (extra or {}).get(name, {}))
    record = {"version": version, "revision": int(revision),
              "date": project.stamp(epoch), "files": files}
    if signer:
        record["authenticode"] = signer
    record |= more or {}
    with open(os.path.join(folder, NAME), "w") as f:
        json.dump(record, f, indent=1)
        f.write("\n")


def _guess(name):
    """(kind, platform) of a file of a folder made before the manifest,
    by its name."""
    if name.endswith(names.SBOM_SUFFIX):
        return "sbom", _guess(name.removesuffix(names.SBOM_SUFFIX))[1]
    if name in FIXED:
        return FIXED[name], None
    parsed = kinds.parse(name)
    if not parsed:
        return "keyring", None
    return parsed[0].kind, parsed[3]


def read(folder):
    """FOLDER's manifest, as write() made it, or as made from its
    SHA256SUMS for a folder made before."""
    path = os.path.join(folder, NAME)
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    version, revision = versions.folder(os.path.basename(folder))
    listed = site.sums(folder)
    files = []
    for name in sorted(listed):
        if name == names.FOLDER_PAGE:
            continue
        kind, platform = _guess(name)
        sbom = name + names.SBOM_SUFFIX
        files.append({"name": name, "size": os.path.getsize(os.path.join(folder, name)),
                      "sha256": listed[name], "kind": kind, "platform": platform,
                      "sbom": sbom if sbom in listed else None})
    return {"version": version, "revision": int(revision), "date": None, "files": files}


def of_kind(record, *kinds):
    return [f for f in record["files"] if f["kind"] in kinds]


def main(args):
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    record = read(args[0])
    for f in of_kind(record, *args[1:]) if args[1:] else record["files"]:
        print(f["name"])


if __name__ == "__main__":
    main(sys.argv[1:])

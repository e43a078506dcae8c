"""publish's side of the container image: the site's newest image pushed
to DRAW_OCI_REGISTRY by its digest, every platform of it, before DEST is
written, then its tags moved forward once the site is published.

The registry's credentials are the containers' auth file's
(REGISTRY_AUTH_FILE, or skopeo's own default): nothing here names one.
TLS is verified, but for a registry on 127.0.0.1, the one taken over
plain HTTP.  Tags move only forward: VERSION (VERSION-N for a revision)
is set once and never moved to another image; MAJOR.MINOR and latest,
for users without draw's policy, take an image only where it holds every
Linux row of the platform table, and never go back to an older version."""

import os
import subprocess
from dataclasses import dataclass

from . import manifest, names, oci, platforms, project, versions


@dataclass
class Image:
    path: str  # the archive in the site
    tag: str  # VERSION or VERSION-N, its version's folder's name too
    digest: str
    registry: str  # the one the release recorded, or None
    complete: bool  # whether it holds every Linux row's platform
    known: dict  # {digest: tag} of every version's image in the site


def newest(site):
    """The Image of SITE's newest version, or None where it has none."""
    top = os.path.join(site, names.RELEASES)
    folders = sorted(os.listdir(top), key=versions.key)
    known, found = {}, None
    for name in folders:
        record = manifest.read(os.path.join(top, name))
        for f in manifest.of_kind(record, "oci"):
            known[f["digest"]] = name
            found = (name, record, f)
    if not found or found[0] != folders[-1]:
        return None
    name, record, f = found
    path = os.path.join(top, name, f["name"])
    held = {(m["platform"]["architecture"], m["platform"].get("variant"))
            for m in oci.index(path)["manifests"]}
    every = {oci.platform(r) for r in oci.image_rows(platforms.rows())}
    return Image(path, name, f["digest"], record.get("registry"), every <= held, known)


def _skopeo(registry, verb, *args):
    plain = (["--src-tls-verify=false", "--dest-tls-verify=false"] if verb == "copy"
             else ["--tls-verify=false"]) if oci.local(registry) else []
    command = ["skopeo", verb, *plain, *args]
    p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode:
        said = (p.stderr.strip().splitlines() or [f"status {p.returncode}"])[-1]
        raise project.Stop(f"skopeo {verb} {args[-1]}: {said}")
    return p.stdout


def tagged(registry, tag):
    """The digest REGISTRY:TAG points at, or None where there is no such
    tag.  Raises project.Stop where the registry cannot say."""
    try:
        return oci.sha256(_skopeo(registry, "inspect", "--raw",
                                  f"docker://{registry}:{tag}").encode())
    except project.Stop as e:
        if "manifest unknown" in str(e):
            return None
        raise


def push(image, registry):
    """Every platform of IMAGE at REGISTRY by its digest, no tag moved."""
    _skopeo(registry, "copy", "--quiet", "--all", "--preserve-digests",
            f"oci-archive:{image.path}:{image.tag}", f"docker://{registry}@{image.digest}")


def _move(image, registry, tag):
    _skopeo(registry, "copy", "--quiet", "--all", "--preserve-digests",
            f"docker://{registry}@{image.digest}", f"docker://{registry}:{tag}")


def move_tags(image, registry, say):
    """IMAGE's VERSION tag, then MAJOR.MINOR and latest where it holds
    every Linux row, each only forward.  Raises project.Stop."""
    now = tagged(registry, image.tag)
    if now not in (None, image.digest):
        raise project.Stop(f"{registry}:{image.tag} is {now}, not this version's image "
                           f"{image.digest}: a version's tag never moves")
    if now is None:
        _move(image, registry, image.tag)
    moved = [image.tag]
    if not image.complete:
        say(f"publish: the image lacks some Linux rows: {registry}:{image.tag} alone, "
            "neither MAJOR.MINOR nor latest")
        return moved
    major_minor = ".".join(versions.folder(image.tag)[0].split(".")[:2])
    for tag in (major_minor, "latest"):
        held = tagged(registry, tag)
        if held == image.digest:
            moved.append(tag)
            continue
        if held is not None and held not in image.known:
            raise project.Stop(f"{registry}:{tag} is {held}, an image of no version this "
                               "site holds: it is left as it is")
        if held is not None and versions.key(image.known[held]) > versions.key(image.tag):
            say(f"publish: {registry}:{tag} is draw {image.known[held]}'s, which is later: "
                "left as it is")
            continue
        _move(image, registry, tag)
        moved.append(tag)
    return moved

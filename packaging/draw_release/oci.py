"""draw's container image: one OCI image per Linux row, each a single
layer from scratch holding /draw, the very bytes of that row's .tar.gz,
and the license, with the entrypoint /draw, gathered into one image index
of every row's platform (the table's oci column) and written as an OCI
image layout archive, draw-VERSION-oci.tar.

buildah makes the images and the index in a storage of its own under the
release's scratch folder, every time the release's (commit --timestamp);
the release packs the layout into the archive itself, its members in one
order with one owner, mode and time, so that the same commit gives the
same bytes and so the same index digest.

The index's digest is signed by containers' simple signing: a JSON claim
that names the image by its VERSION tag and digest, signed by gpg as the
repositories are, at the release's time.  The signatures live in the
site's lookaside, SIGSTORE/PATH@sha256=DIGEST/signature-N, where
containers' tools find them (registries.d's lookaside)."""

import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

from . import contents, keys, kinds, names, project

# The lookaside, under the home page's address.
SIGSTORE = "sigstore"
# The identity a signature claims, by containers' simple signing.
SIGNATURE_TYPE = "atomic container signature"


def platform(row):
    """(architecture, variant or None) of ROW's image."""
    arch, _, variant = row["oci"].partition("/")
    return arch, variant or None


def image_rows(rows):
    return [r for r in rows if r["system"] == "Linux" and r["oci"]]


def tag(version, revision):
    """The tag a version's image is signed and pushed under: VERSION, and
    VERSION-N for a later revision, as the other files carry it."""
    return names.revised(version, revision)


def revision_of(source):
    """The commit the source archive was made from, which git archive
    records in its first header."""
    with tarfile.open(source) as t:
        return t.pax_headers.get("comment", "")


def _stage(out, row, facts, into):
    """ROW's /draw and LICENSE, taken from its .tar.gz in OUT."""
    name = kinds.of_platform(row, facts.version, facts.package_release)["tar"]
    held = contents.members(os.path.join(out, name))
    top = kinds.folder(name)
    os.makedirs(into)
    for member, mode in (("draw", 0o755), ("LICENSE", 0o644)):
        path = os.path.join(into, member)
        with open(path, "wb") as f:
            f.write(held[f"{top}/{member}"])
        os.chmod(path, mode)
    return [os.path.join(into, "draw"), os.path.join(into, "LICENSE")]


def make(out, rows, facts, epoch, scratch, log):
    """Writes the image archive of ROWS' Linux rows into OUT, from their
    .tar.gz there; returns (its path, the index's digest), or None where
    no row is Linux's."""
    rows = image_rows(rows)
    if not rows:
        return None
    # containers' storage takes a runroot of 50 characters at most: one
    # of its own under /tmp, removed when the images are made.
    runroot = tempfile.mkdtemp(prefix="draw-buildah-", dir="/tmp")
    try:
        return _make(out, rows, facts, epoch, scratch, log, runroot)
    finally:
        shutil.rmtree(runroot, ignore_errors=True)


def _make(out, rows, facts, epoch, scratch, log, runroot):
    buildah = ["buildah", "--root", os.path.join(scratch, "buildah"), "--runroot", runroot,
               "--storage-driver", "vfs"]
    env = dict(os.environ, BUILDAH_ISOLATION="chroot")

    def run(*args):
        log.write(f"\n=== {' '.join(args)}\n")
        log.flush()
        return subprocess.run(buildah + list(args), check=True, stdout=subprocess.PIPE,
                              stderr=log, stdin=subprocess.DEVNULL, env=env,
                              text=True).stdout.strip()

    source = os.path.join(out, names.source(facts.version, facts.package_release))
    created = project.stamp(epoch)
    annotations = {"org.opencontainers.image.version": tag(facts.version,
                                                            facts.package_release),
                   "org.opencontainers.image.revision": revision_of(source),
                   "org.opencontainers.image.source": facts.homepage,
                   "org.opencontainers.image.url": facts.homepage,
                   "org.opencontainers.image.licenses": facts.license,
                   "org.opencontainers.image.title": names.PACKAGE,
                   "org.opencontainers.image.description": facts.description,
                   "org.opencontainers.image.created": created}
    index = "localhost/draw-index"
    run("manifest", "create", index)
    for row in rows:
        arch, variant = platform(row)
        files = _stage(out, row, facts, os.path.join(scratch, "oci-" + row["id"]))
        container = run("from", "--quiet", "scratch")
        run("copy", "--quiet", container, *files, "/")
        run("config", "--entrypoint", '["/draw"]', "--cmd", "", "--os", "linux",
            "--arch", arch, *(["--variant", variant] if variant else []),
            "--created-by", "packaging/release",
            *[a for k, v in annotations.items() for a in ("--annotation", f"{k}={v}")],
            container)
        image = f"localhost/draw-{row['id']}"
        run("commit", "--quiet", "--timestamp", str(epoch), "--identity-label=false",
            "--format", "oci", container, image)
        run("manifest", "add", *(["--variant", variant] if variant else []), index,
            f"containers-storage:{image}")
    layout = os.path.join(scratch, "oci-layout")
    run("manifest", "push", "--quiet", "--all", "--format", "oci", index,
        f"oci:{layout}:{tag(facts.version, facts.package_release)}")
    path = os.path.join(out, names.oci(facts.version, facts.package_release))
    pack(layout, path, epoch)
    return path, index_digest(path)


def pack(layout, path, epoch):
    """The layout folder LAYOUT as a tar at PATH: oci-layout, index.json,
    then the blobs by name, owned by root, 644 and 755, at EPOCH."""
    names_ = ["oci-layout", "index.json", "blobs", "blobs/sha256"] + [
        f"blobs/sha256/{n}" for n in sorted(os.listdir(os.path.join(layout, "blobs", "sha256")))]
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
        for name in names_:
            full = os.path.join(layout, name)
            info = tarfile.TarInfo(name)
            info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "", ""
            if os.path.isdir(full):
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                t.addfile(info)
            else:
                with open(full, "rb") as f:
                    data = f.read()
                info.size, info.mode = len(data), 0o644
                t.addfile(info, io.BytesIO(data))


def layout_file(path, name):
    with tarfile.open(path) as t:
        return t.extractfile(name).read()


def index_digest(path):
    """The digest of the image index the archive PATH holds."""
    (top,) = json.loads(layout_file(path, "index.json"))["manifests"]
    return top["digest"]


def index(path):
    """The image index of the archive PATH: one entry an image, with its
    platform."""
    return json.loads(layout_file(path, "blobs/sha256/" + index_digest(path).split(":")[1]))


def signed_digests(path):
    """What a signature of the archive PATH's image must name: its index,
    which a pull of every platform checks, then each platform's image,
    which a pull of one checks."""
    return [index_digest(path)] + [m["digest"] for m in index(path)["manifests"]]


def claim(reference, digest, epoch):
    """The simple signing claim that REFERENCE is the image DIGEST, made
    at EPOCH, in the JSON that containers' tools read."""
    return json.dumps({"critical": {"identity": {"docker-reference": reference},
                                    "image": {"docker-manifest-digest": digest},
                                    "type": SIGNATURE_TYPE},
                       "optional": {"creator": "draw packaging/release",
                                    "timestamp": epoch}}, sort_keys=True).encode()


def signature_path(registry, digest, k):
    """Where the Kth signature of DIGEST is in the site: under the
    lookaside, the registry's repository path (its host left out)."""
    repository = registry.split("/", 1)[1] if "/" in registry else registry
    algorithm, _, value = digest.partition(":")
    return f"{SIGSTORE}/{repository}@{algorithm}={value}/signature-{k}"


def sign(reference, digest, fingerprint, epoch):
    """A simple signing signature of REFERENCE as DIGEST by the OpenPGP
    key FINGERPRINT, at EPOCH: gpg's signed message of the claim."""
    return keys.signed_message(fingerprint, epoch, claim(reference, digest, epoch))


def sign_all(site, registry, images, fingerprint, epoch, carried):
    """Signs each of IMAGES, [(tag, archive)], as REGISTRY:TAG, its index
    and each platform's image, by FINGERPRINT's key, into SITE's
    lookaside, where CARRIED, the earlier signatures' records, has none by
    that key; returns the records of those it wrote: {name, sha256,
    reference, digest, key}."""
    made = []
    for image_tag, digest in [(t, d) for t, archive in images for d in signed_digests(archive)]:
        reference = f"{registry}:{image_tag}"
        mine = [s for s in carried if s["digest"] == digest]
        if any(s["key"] == fingerprint and s["reference"] == reference for s in mine):
            continue
        name = signature_path(registry, digest, len(mine) + 1)
        data = sign(reference, digest, fingerprint, epoch)
        os.makedirs(os.path.dirname(os.path.join(site, name)), exist_ok=True)
        with open(os.path.join(site, name), "wb") as f:
            f.write(data)
        made.append({"name": name, "sha256": hashlib.sha256(data).hexdigest(),
                     "reference": reference, "digest": digest, "key": fingerprint})
    return made


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def registry_value(value):
    """DRAW_OCI_REGISTRY's VALUE checked: HOST[:PORT]/PATH, lower case,
    no tag or digest.  Raises project.Stop."""
    if not re.fullmatch(r"[a-z0-9.-]+(:[0-9]+)?(/[a-z0-9]+([._-][a-z0-9]+)*)+", value):
        raise project.Stop(f"DRAW_OCI_REGISTRY {value!r} is not HOST[:PORT]/PATH, "
                           "lower case, without a tag")
    return value


def local(registry):
    """Whether REGISTRY is on 127.0.0.1, the one place plain HTTP is
    taken."""
    return registry.split("/", 1)[0].split(":")[0] == "127.0.0.1"

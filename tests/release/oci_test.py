"""The container image, draw-VERSION-oci.tar, as containers' own tools
read it: an OCI image layout whose one index holds an image for every
Linux row of the platform table, each on its row's OCI platform, a single
layer of /draw (the bytes of that row's .tar.gz) and the license, with
the entrypoint /draw and the standard annotations; skopeo and podman take
it, and every image's draw prints the line, under qemu where it is not
this machine's.

    /usr/bin/python3 -m pytest tests/release/oci_test.py --files=build/site/releases/VERSION
"""

import io
import json
import os
import platform as host
import shutil
import subprocess
import tarfile
import tempfile

import pytest

from common import LINE, SOURCE
from draw_release import contents, kinds, oci, platforms, project

FACTS = project.load(SOURCE)


@pytest.fixture(scope="module")
def rows(version_folder):
    """The Linux rows that the folder holds a .tar.gz of: those the
    release made, and so those its image is of."""
    return [r for r in oci.image_rows(platforms.rows()) if os.path.exists(os.path.join(
        version_folder, kinds.of_platform(r, FACTS.version, FACTS.package_release)["tar"]))]


@pytest.fixture(scope="module")
def archive(version_folder):
    path = os.path.join(version_folder, kinds.once(FACTS.version, FACTS.package_release)["oci"])
    if not os.path.exists(path):
        pytest.fail(f"{path} is missing: the release makes it with its Linux rows")
    return path


@pytest.fixture(scope="module")
def epoch(request):
    return request.config.getoption("--epoch")


def blob(archive, digest):
    return oci.layout_file(archive, "blobs/sha256/" + digest.removeprefix("sha256:"))


def reference(archive):
    return f"oci-archive:{archive}:{oci.tag(FACTS.version, FACTS.package_release)}"


def tool(*command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, **kwargs).stdout


@pytest.fixture(scope="module")
def images(archive, rows):
    """{row id: (index entry, manifest, config)} of every image."""
    index = json.loads(tool("skopeo", "inspect", "--raw", reference(archive)))
    found = {}
    for entry in index["manifests"]:
        manifest = json.loads(blob(archive, entry["digest"]))
        config = json.loads(blob(archive, manifest["config"]["digest"]))
        arch = entry["platform"]["architecture"]
        variant = entry["platform"].get("variant")
        (row,) = [r for r in rows if oci.platform(r) == (arch, variant)]
        found[row["id"]] = (entry, manifest, config)
    return found


def test_the_layout_is_one_index_of_every_linux_row(archive, images, rows):
    with tarfile.open(archive) as t:
        members = t.getmembers()
    assert [m.name for m in members[:2]] == ["oci-layout", "index.json"]
    assert all((m.uid, m.gid, m.mtime) == (0, 0, members[0].mtime) for m in members)
    assert list(json.loads(oci.layout_file(archive, "oci-layout"))) == ["imageLayoutVersion"]
    (top,) = json.loads(oci.layout_file(archive, "index.json"))["manifests"]
    assert top["mediaType"] == "application/vnd.oci.image.index.v1+json"
    assert top["annotations"]["org.opencontainers.image.ref.name"] == oci.tag(
        FACTS.version, FACTS.package_release)
    # skopeo reads the index through the tag, byte for byte the blob.
    assert oci.sha256(tool("skopeo", "inspect", "--raw", reference(archive))) == top["digest"]
    assert sorted(images) == sorted(r["id"] for r in rows)


def test_each_image_is_one_layer_of_the_program_and_the_license(archive, images, rows,
                                                                version_folder):
    for row in rows:
        entry, manifest, config = images[row["id"]]
        assert config["os"] == "linux" and config["config"]["Entrypoint"] == ["/draw"]
        assert not config["config"].get("Cmd")
        assert (config["architecture"], config.get("variant")) == oci.platform(row)
        (layer,) = manifest["layers"]
        assert layer["mediaType"] == "application/vnd.oci.image.layer.v1.tar+gzip"
        data = blob(archive, layer["digest"])
        assert oci.sha256(data) == layer["digest"]
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            held = {m.name.lstrip("/"): (m.mode & 0o7777, m.uid, t.extractfile(m).read())
                    for m in t.getmembers() if m.isfile()}
        tar = kinds.of_platform(row, FACTS.version, FACTS.package_release)["tar"]
        theirs = contents.members(os.path.join(version_folder, tar))
        top = kinds.folder(tar)
        assert held == {"draw": (0o755, 0, theirs[f"{top}/draw"]),
                        "LICENSE": (0o644, 0, theirs[f"{top}/LICENSE"])}, row["id"]


def test_each_image_carries_the_standard_annotations(archive, images, version_folder, epoch):
    source = os.path.join(version_folder, kinds.once(FACTS.version,
                                                      FACTS.package_release)["source"])
    with tarfile.open(source) as t:
        commit = t.pax_headers["comment"]
    for _, manifest, config in images.values():
        notes = manifest["annotations"]
        assert notes["org.opencontainers.image.version"] == oci.tag(FACTS.version,
                                                                     FACTS.package_release)
        assert notes["org.opencontainers.image.revision"] == commit
        assert notes["org.opencontainers.image.licenses"] == FACTS.license
        assert notes["org.opencontainers.image.source"] == FACTS.homepage
        if epoch is not None:
            created = project.stamp(epoch)
            assert notes["org.opencontainers.image.created"] == created
            assert config["created"] == created


def test_every_images_draw_prints_the_line(archive, rows, tmp_path):
    """Each platform's image as skopeo takes it for that platform."""
    for row in rows:
        arch, variant = oci.platform(row)
        into = tmp_path / row["id"]
        tool("skopeo", "--override-arch", arch, *(["--override-variant", variant] if variant
                                                  else []),
             "copy", "--quiet", reference(archive), f"dir:{into}")
        manifest = json.loads((into / "manifest.json").read_text())
        (layer,) = manifest["layers"]
        with tarfile.open(into / layer["digest"].removeprefix("sha256:")) as t:
            program = t.extractfile([m for m in t.getmembers()
                                     if m.name.lstrip("/") == "draw"][0]).read()
        path = into / "draw"
        path.write_bytes(program)
        path.chmod(0o755)
        native = row["processor"] == host.machine()
        if not native and not shutil.which(f"qemu-{row['qemu']}"):
            pytest.skip(f"needs qemu-{row['qemu']} (qemu-user)")
        # Its oldest processor is the platform's tests' (draw.oldest_cpu).
        command = [str(path)] if native else [f"qemu-{row['qemu']}", str(path)]
        assert tool(*command).decode() == LINE + "\n", row["id"]


@pytest.fixture
def podman(tmp_path):
    """podman with a storage of its own, as CI's machine runs it: runc,
    cgroupfs, vfs.  Its runroot is in /tmp, as podman takes one of 50
    characters at most."""
    if not shutil.which("podman"):
        pytest.skip("needs podman")
    runroot = tempfile.mkdtemp(prefix="draw-podman-", dir="/tmp")
    yield ["podman", "--root", str(tmp_path / "root"), "--runroot", runroot,
           "--storage-driver", "vfs", "--runtime", "runc", "--cgroup-manager", "cgroupfs"]
    shutil.rmtree(runroot, ignore_errors=True)


def test_podman_loads_it(archive, podman):
    p = subprocess.run([*podman, "load", "--quiet", "--input", archive], text=True,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
    assert p.returncode == 0 and "Loaded image" in p.stdout, p.stdout

"""What a release file holds, read by its own system's tool: a .deb by
dpkg-deb, an RPM by rpm2archive, an MSI by msitools' msiextract, the
archives by Python's tarfile and zipfile."""

import gzip
import io
import os
import subprocess
import tarfile
import tempfile
import zipfile


def _msi_members(path):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["msiextract", "-C", scratch, path], check=True,
                       stdout=subprocess.DEVNULL)
        found = {}
        for top, _, files in os.walk(scratch):
            for name in files:
                with open(os.path.join(top, name), "rb") as f:
                    found[os.path.relpath(os.path.join(top, name), scratch)] = f.read()
        return found


def members(path):
    """The regular files that a .deb, .rpm, .tar.gz, .zip or .msi holds:
    {name: bytes}."""
    if path.endswith(".msi"):
        return _msi_members(path)
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
    if path.endswith(".tar.gz"):
        with open(path, "rb") as f:
            tar = gzip.decompress(f.read())
    elif path.endswith(".deb"):
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True,
                             stdout=subprocess.PIPE).stdout
    else:
        with open(path, "rb") as f:
            tar = gzip.decompress(subprocess.run(
                ["rpm2archive", "-"], stdin=f, check=True,
                stdout=subprocess.PIPE).stdout)
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        return {m.name.removeprefix("./"): t.extractfile(m).read()
                for m in t.getmembers() if m.isfile()}

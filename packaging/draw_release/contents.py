"""What a release file holds, by its format, declared once in FORMATS, each
read two ways that do not share code: members() by Python's own readers
(tarfile, zipfile) or the one tool there is (dpkg-deb, rpm2archive,
msiextract), which the SBOMs are made from; and unpack() by the format's
own tool, as a user lists and unpacks it, which the tests compare the
SBOMs with."""

import gzip
import io
import os
import subprocess
import tarfile
import tempfile
import zipfile
from dataclasses import dataclass
from typing import Callable

from . import project


def _tar_members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        return {m.name.removeprefix("./"): t.extractfile(m).read()
                for m in t.getmembers() if m.isfile()}


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _msi_members(path):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["msiextract", "-C", scratch, path], check=True,
                       stdout=subprocess.DEVNULL)
        found = {}
        for top, _, files in os.walk(scratch):
            for name in files:
                found[os.path.relpath(os.path.join(top, name), scratch)] = _read(
                    os.path.join(top, name))
        return found


def _zip_members(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist() if not n.endswith("/")}


def _deb_members(path):
    return _tar_members(subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True,
                                       stdout=subprocess.PIPE).stdout)


def _rpm_archive(path):
    with open(path, "rb") as f:
        return subprocess.run(["rpm2archive", "-"], stdin=f, check=True,
                              stdout=subprocess.PIPE).stdout


def _tool(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True).stdout


def _deb_unpack(path, scratch):
    listed = [l.split(None, 5)[5].removeprefix("./")
              for l in _tool("dpkg-deb", "-c", path).splitlines() if l.startswith("-")]
    subprocess.run(["dpkg-deb", "-x", path, scratch], check=True)
    return listed


def _rpm_unpack(path, scratch):
    listed = [l.split(" ", 1)[1].removeprefix("/") for l in _tool(
        "rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]", path).splitlines()
        if l.startswith("-")]
    subprocess.run(["tar", "-xzf", "-", "-C", scratch], input=_rpm_archive(path), check=True)
    return listed


def _tar_unpack(path, scratch, gzip=True):
    z = "z" if gzip else ""
    listed = [l.split(None, 5)[5] for l in _tool("tar", f"-tv{z}f", path).splitlines()
              if l.startswith("-")]
    subprocess.run(["tar", f"-x{z}f", path, "-C", scratch], check=True)
    return listed


def _zip_unpack(path, scratch):
    listed = [n for n in _tool("unzip", "-Z1", path).splitlines() if not n.endswith("/")]
    subprocess.run(["unzip", "-q", path, "-d", scratch], check=True)
    return listed


def _msi_unpack(path, scratch):
    # msiextract names each file it unpacks.
    return _tool("msiextract", "-C", scratch, path).splitlines()


@dataclass(frozen=True)
class Format:
    suffix: str
    members: Callable  # path -> {name: bytes}
    unpack: Callable  # (path, scratch) -> the regular files' names, as listed


FORMATS = (
    Format(".deb", _deb_members, _deb_unpack),
    Format(".rpm", lambda p: _tar_members(gzip.decompress(_rpm_archive(p))), _rpm_unpack),
    Format(".tar.gz", lambda p: _tar_members(gzip.decompress(_read(p))), _tar_unpack),
    Format(".zip", _zip_members, _zip_unpack),
    Format(".msi", _msi_members, _msi_unpack),
    Format(".tar", lambda p: _tar_members(_read(p)),
           lambda p, scratch: _tar_unpack(p, scratch, gzip=False)),
)


def format_of(path):
    """The Format of the file PATH, by its name.  Raises project.Stop for
    a name of no format."""
    for f in FORMATS:
        if path.endswith(f.suffix):
            return f
    raise project.Stop(f"no kind for {os.path.basename(path)}")


def members(path):
    """The regular files that the release file PATH holds: {name: bytes}."""
    return format_of(path).members(path)

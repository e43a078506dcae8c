"""The archives: the .tar.gz of the program for any Linux and the Windows
zip, each one folder named as the archive, made by Python's tarfile and
zipfile from the installed program and its texts; and the source archive,
by git archive."""

import gzip
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import time
import zipfile

from readme import Readme

from . import docs, names, project, stage


def tar_layout(installed):
    readme = Readme().text
    return {"draw": stage.File(installed.program),
            "draw.1": stage.File(installed.manual),
            "LICENSE": docs.read("LICENSE"),
            "README.md": docs.archive_readme(readme, docs.ARCHIVES["README.md"])}


def zip_layout(installed):
    readme = Readme().text
    return {"draw.exe": stage.File(installed.program),
            "LICENSE.txt": docs.windows_text(docs.read("LICENSE")),
            "README.txt": docs.windows_text(
                docs.archive_readme(readme, docs.ARCHIVES["README.txt"]))}


def _members(installed, layout, out, epoch):
    """The archive's tree, in a scratch folder named as OUT; yields
    (archive path, file path or None for a directory), the folder first,
    then its files by name."""
    from . import kinds
    top = kinds.folder(os.path.basename(out))
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, top)
        stage.tree(folder, layout(installed), epoch)
        yield top + "/", None
        for name in stage.files(folder):
            yield f"{top}/{name}", os.path.join(folder, name)


def make_tar(installed, out, row, project, epoch, log):
    """Owned by root (0/0), modes 755 and 644, every time EPOCH; gzip
    stores no name and no time."""
    with open(out, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                              compresslevel=9, mtime=0) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, path in _members(installed, tar_layout, out, epoch):
            info = tarfile.TarInfo(name.rstrip("/"))
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            if path is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
                continue
            info.mode = stat.S_IMODE(os.stat(path).st_mode)
            info.size = os.path.getsize(path)
            with open(path, "rb") as f:
                tar.addfile(info, f)


def make_zip(installed, out, row, project, epoch, log):
    """Times are the zip's local times, taken in UTC; Unix modes kept for
    the unpackers that read them."""
    when = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(out, "w") as z:
        for name, path in _members(installed, zip_layout, out, epoch):
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3
            if path is None:
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                z.writestr(info, b"")
                continue
            info.external_attr = (stat.S_IFREG | stat.S_IMODE(os.stat(path).st_mode)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


def make_source(root, out, version, revision, epoch):
    """The last commit's tree under draw-VERSION/, with the time for
    builds from it in its SOURCE_DATE_EPOCH file; modes and compression
    set here, not by the builder's git configuration.  A tree without
    history takes the archive as given: DRAW_SOURCE_ARCHIVE, or the one
    beside the tree where it was unpacked."""
    given = os.environ.get("DRAW_SOURCE_ARCHIVE")
    if not given and not os.path.exists(os.path.join(root, ".git")):
        given = os.path.join(os.path.dirname(root), names.source(version, revision))
    if given:
        if not os.path.exists(given):
            raise project.Stop(f"no source archive {given}: set DRAW_SOURCE_ARCHIVE")
        shutil.copyfile(given, out)
        return
    from . import kinds
    top = kinds.folder(names.source(version, revision))
    p = subprocess.run(["git", "-C", root, "-c", "tar.umask=022", "archive",
                        "--format=tar", f"--prefix={top}/",
                        f"--add-virtual-file={top}/SOURCE_DATE_EPOCH:{epoch}", "HEAD"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode:
        raise project.Stop("git archive failed: "
                           + p.stderr.decode(errors="replace").strip())
    with open(out, "wb") as f:
        f.write(subprocess.run(["gzip", "-9n"], input=p.stdout, check=True,
                               stdout=subprocess.PIPE).stdout)

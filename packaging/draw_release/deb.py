"""The Debian package, made by dpkg-deb from the build's deb component
installed under /usr."""

import hashlib
import os
import subprocess
import tempfile

from . import stage


def control(project, arch, root):
    """The control file: the fields dpkg-gencontrol would write, with
    Installed-Size in KiB as it counts it (each file rounded up, one for
    each directory)."""
    size = 0
    for top, dirs, files in os.walk(root):
        size += len(dirs) + sum(-(-os.lstat(os.path.join(top, n)).st_size // 1024)
                                for n in files)
    summary = project.description
    extended = "\n".join(" " + line if line else " ." for line in
                         stage.LONG_DESCRIPTION.splitlines())
    return (f"Package: draw\nVersion: {project.version}\n"
            f"Architecture: {arch}\nMaintainer: {project.maintainer}\n"
            f"Installed-Size: {size}\nSection: utils\nPriority: optional\n"
            f"Homepage: {project.homepage}\nDescription: {summary}\n{extended}\n")


def make(build_dir, out, row, project, epoch, log):
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "root")
        stage.install(build_dir, "deb", root, "/usr", epoch, log)
        meta = os.path.join(root, "DEBIAN")
        text = control(project, row["deb"], root)
        os.mkdir(meta)
        with open(os.path.join(meta, "control"), "w") as f:
            f.write(text)
        with open(os.path.join(meta, "md5sums"), "w") as f:
            for name in stage.files(root):
                if not name.startswith("DEBIAN/"):
                    with open(os.path.join(root, name), "rb") as g:
                        f.write(f"{hashlib.md5(g.read()).hexdigest()}  {name}\n")
        for path in (meta, *(os.path.join(meta, n) for n in os.listdir(meta))):
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
            os.utime(path, (epoch, epoch))
        # dpkg-deb takes the ar members' times from SOURCE_DATE_EPOCH.
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, out],
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)),
                       check=True, stdout=log, stderr=subprocess.STDOUT)

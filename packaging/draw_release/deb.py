"""The Debian package, made by dpkg-deb: the installed program and its
manual under /usr, with the copyright, changelog and lintian overrides
that Debian's policy asks for."""

import hashlib
import os
import subprocess
import tempfile

from . import docs, stage
from .project import ROOT

OVERRIDES = os.path.join(ROOT, "packaging", "draw.lintian-overrides")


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
    return (f"Package: draw\nVersion: {project.version}-{project.package_release}\n"
            f"Architecture: {arch}\nMaintainer: {project.maintainer}\n"
            f"Installed-Size: {size}\nSection: utils\nPriority: optional\n"
            f"Homepage: {project.homepage}\nDescription: {summary}\n{extended}\n")


def layout(installed, project, scratch):
    changelog = os.path.join(scratch, "changelog")
    with open(changelog, "w") as f:
        f.write(docs.debian_changelog(docs.entries(docs.read("CHANGELOG.md")),
                                      project.maintainer))
    return {
        "usr/bin/draw": stage.File(installed.program),
        "usr/share/man/man1/draw.1.gz": docs.gzip(installed.manual),
        "usr/share/doc/draw/copyright": docs.debian_copyright(
            docs.read("LICENSE"), project.license),
        # Not a native package: the version has a Debian revision.
        "usr/share/doc/draw/changelog.Debian.gz": docs.gzip(changelog),
        "usr/share/lintian/overrides/draw": stage.File(OVERRIDES),
    }


def make(installed, out, row, project, epoch, log):
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "root")
        stage.tree(root, layout(installed, project, scratch), epoch)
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
                       check=True, stdout=log, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)

"""The Debian packages, made by dpkg-deb: draw's, the installed program
and its manual under /usr, with the copyright, changelog and lintian
overrides that Debian's policy asks for; and keyring.py's."""

import hashlib
import os
import subprocess
import tempfile

from debian import deb822

from . import docs, stage
from .project import ROOT

OVERRIDES = os.path.join(ROOT, "packaging", "draw.lintian-overrides")


def installed_size(root):
    """Installed-Size in KiB as dpkg-gencontrol counts it: each file
    rounded up, one for each directory."""
    size = 0
    for top, dirs, files in os.walk(root):
        size += len(dirs) + sum(-(-os.lstat(os.path.join(top, n)).st_size // 1024)
                                for n in files)
    return size


def description(summary, text):
    """A Description field: the summary, then TEXT indented."""
    return f"{summary}\n" + "\n".join(" " + line if line else " ." for line in
                                       text.splitlines())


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
    """draw's package of the platform of ROW."""
    with tempfile.TemporaryDirectory() as scratch:
        build(layout(installed, project, scratch), {
            "Package": "draw", "Version": f"{project.version}-{project.package_release}",
            "Architecture": row["deb"], "Maintainer": project.maintainer,
            "Section": "utils", "Priority": "optional", "Homepage": project.homepage,
            "Description": description(project.description, stage.LONG_DESCRIPTION)},
              out, epoch, log)


def build(files, fields, out, epoch, log):
    """Builds the package of FILES (a layout as stage.tree takes it) into
    OUT, its control file FIELDS, in that order, with Installed-Size after
    Maintainer, as dpkg-gencontrol writes them, written by python3-debian."""
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "root")
        stage.tree(root, files, epoch)
        meta = os.path.join(root, "DEBIAN")
        control = deb822.Deb822()
        for k, v in fields.items():
            control[k] = v
            if k == "Maintainer":
                control["Installed-Size"] = str(installed_size(root))
        os.mkdir(meta)
        with open(os.path.join(meta, "control"), "wb") as f:
            control.dump(f)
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

"""The RPMs, made by rpmbuild from packaging/draw.rpmbuild.in: draw's, the
installed program and its manual under /usr, with the license, and the
changelog in its header; and keyring.py's.  rpmbuild cannot work in a
path with a space: it works in a scratch directory of its own, which has
none."""

import os
import shutil
import subprocess
import tempfile

from . import docs, stage
from . import project as project_facts

TEMPLATE = os.path.join(project_facts.ROOT, "packaging", "draw.rpmbuild.in")


def file_list(root, name):
    """The %files section: every file, the license marked as such, what
    is under /etc as settings that an update replaces unless the user
    changed them, and the directories that are NAME's own (named after
    it)."""
    lines = []
    for top, dirs, files in os.walk(root):
        path = "/" + os.path.relpath(top, root)
        if os.path.basename(top) == name:
            lines.append(f"%dir {path}")
        for file in files:
            mark = ("%license " if path.startswith("/usr/share/licenses/") else
                    "%config(noreplace) " if path.startswith("/etc/") else "")
            lines.append(f"{mark}{path}/{file}")
    return "\n".join(sorted(lines, key=lambda l: l.split()[-1]))


def scratch_dir():
    base = tempfile.gettempdir()
    return tempfile.mkdtemp(prefix="draw-rpm-", dir=base if project_facts.plain(base) else "/tmp")


def make(installed, out, row, project, epoch, log):
    """draw's RPM of the platform of ROW."""
    summary = project.description[:1].upper() + project.description[1:]
    build("draw", {
        "usr/bin/draw": stage.File(installed.program),
        "usr/share/man/man1/draw.1.gz": docs.gzip(installed.manual),
        "usr/share/licenses/draw/LICENSE": docs.read("LICENSE"),
    }, dict(VERSION=project.version, RELEASE=project.package_release, SUMMARY=summary,
            GROUP="Applications/Text", DESCRIPTION=stage.LONG_DESCRIPTION,
            CHANGELOG=docs.rpm_changelog(docs.entries(docs.read("CHANGELOG.md")),
                                         project.maintainer)),
          row["rpm"], out, project, epoch, log)


def build(name, layout, texts, target, out, project, epoch, log):
    """Builds the RPM NAME for the architecture TARGET into OUT: LAYOUT as
    stage.tree takes it, TEXTS the recipe's own (VERSION, RELEASE,
    SUMMARY, GROUP, DESCRIPTION, CHANGELOG), the rest the project's."""
    scratch = scratch_dir()
    try:
        staged = os.path.join(scratch, "root")
        stage.tree(staged, layout, epoch)
        with open(TEMPLATE) as f:
            recipe = f.read()
        texts = dict(texts, NAME=name, LICENSE=project.license, HOMEPAGE=project.homepage,
                     VENDOR=project.vendor, MAINTAINER=project.maintainer)
        # rpmbuild expands every % of the texts: each stands for itself.
        values = {key: text.replace("%", "%%") for key, text in texts.items()}
        values.update(STAGED=staged, FILES=file_list(staged, name))
        for key, value in values.items():
            recipe = recipe.replace(f"@{key}@", value)
        recipe_path = os.path.join(scratch, f"{name}.rpmbuild")
        with open(recipe_path, "w") as f:
            f.write(recipe)
        rpms = os.path.join(scratch, "rpms")
        subprocess.run(["rpmbuild", "-bb", "--target", target,
                        "--define", f"_topdir {scratch}/top",
                        "--define", f"_rpmdir {rpms}",
                        "--define", "_rpmfilename %{NAME}.rpm", recipe_path],
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ="UTC"),
                       check=True, stdout=log, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
        shutil.move(os.path.join(rpms, f"{name}.rpm"), out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def sign(path, key, log):
    """Signs the RPM at PATH in place with KEY, by rpmsign."""
    subprocess.run(["rpmsign", "--addsign", *key.rpm_defines(), path],
                   check=True, stdout=log, stderr=subprocess.STDOUT,
                   stdin=subprocess.DEVNULL)

"""The RPM, made by rpmbuild from packaging/draw.rpmbuild.in: the installed
program and its manual under /usr, with the license, and the changelog in
its header.  rpmbuild cannot work in a path with a space: it works in a
scratch directory of its own, which has none."""

import os
import shutil
import subprocess
import tempfile

from . import docs, stage
from . import project as project_facts

TEMPLATE = os.path.join(project_facts.ROOT, "packaging", "draw.rpmbuild.in")


def file_list(root):
    """The %files section: every file, the license marked as such, and the
    directories that are draw's own (named after it)."""
    lines = []
    for top, dirs, files in os.walk(root):
        path = "/" + os.path.relpath(top, root)
        if os.path.basename(top) == "draw":
            lines.append(f"%dir {path}")
        for name in files:
            mark = "%license " if path.startswith("/usr/share/licenses/") else ""
            lines.append(f"{mark}{path}/{name}")
    return "\n".join(sorted(lines, key=lambda l: l.split()[-1]))


def scratch_dir():
    base = tempfile.gettempdir()
    return tempfile.mkdtemp(prefix="draw-rpm-", dir="/tmp" if " " in base else base)


def make(installed, out, row, project, epoch, log):
    scratch = scratch_dir()
    try:
        staged = os.path.join(scratch, "root")
        stage.tree(staged, {
            "usr/bin/draw": stage.File(installed.program),
            "usr/share/man/man1/draw.1.gz": docs.gzip(installed.manual),
            "usr/share/licenses/draw/LICENSE": docs.read("LICENSE"),
        }, epoch)
        changelog = docs.rpm_changelog(docs.entries(docs.read("CHANGELOG.md")),
                                       project.maintainer)
        with open(TEMPLATE) as f:
            recipe = f.read()
        summary = project.description[:1].upper() + project.description[1:]
        texts = {"VERSION": project.version, "RELEASE": project.package_release,
                 "SUMMARY": summary, "LICENSE": project.license,
                 "HOMEPAGE": project.homepage, "VENDOR": project.vendor,
                 "MAINTAINER": project.maintainer,
                 "DESCRIPTION": stage.LONG_DESCRIPTION, "CHANGELOG": changelog}
        # rpmbuild expands every % of the texts: each stands for itself.
        values = {name: text.replace("%", "%%") for name, text in texts.items()}
        values.update(STAGED=staged, FILES=file_list(staged))
        for name, value in values.items():
            recipe = recipe.replace(f"@{name}@", value)
        recipe_path = os.path.join(scratch, "draw.rpmbuild")
        with open(recipe_path, "w") as f:
            f.write(recipe)
        rpms = os.path.join(scratch, "rpms")
        subprocess.run(["rpmbuild", "-bb", "--target", row["rpm"], "--define", f"_topdir {scratch}/top",
                        "--define", f"_rpmdir {rpms}",
                        "--define", "_rpmfilename %{NAME}.rpm", recipe_path],
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ="UTC"),
                       check=True, stdout=log, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
        shutil.move(os.path.join(rpms, "draw.rpm"), out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def sign(path, key, log):
    """Signs the RPM at PATH in place with KEY, by rpmsign."""
    subprocess.run(["rpmsign", "--addsign", *key.rpm_defines(), path],
                   check=True, stdout=log, stderr=subprocess.STDOUT,
                   stdin=subprocess.DEVNULL)

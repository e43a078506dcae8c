#!/usr/bin/env python3
"""Runs README.md's install and remove lines for x86-64, each by its own
tool, on the release folder's files, as root but touching nothing of the
system: dnf and zypper into scratch roots (--installroot, --root), the
.tar.gz lines with a scratch HOME and over a scratch /usr/local in a
mount namespace of their own.  Each installs, runs the installed draw,
removes it and checks that nothing of it is left.  apt's lines are
.ci/deb-install's; the zip's, zip_test.py's.  "sudo " is left out: the
test is root already.

usage: install_lines_test.py RELEASE_DIR   (as root)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from draw_test import LINE
from report import Report

README = os.path.join(os.path.dirname(__file__), "..", "README.md")


def install_rows():
    """{system: (install, remove)} from README's install table."""
    with open(README) as f:
        text = f.read()
    rows = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[1].startswith("`") and cells[2].startswith("`"):
            rows[cells[0]] = tuple(c.strip("`").replace("sudo ", "") for c in cells[1:])
    return rows


def sh(command, cwd, env=None):
    p = subprocess.run(command, shell=True, cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def prints_line(program):
    p = subprocess.run([program], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return [] if (p.returncode, p.stdout) == (0, f"{LINE}\n".encode()) else [
        f"{program}: status {p.returncode}, out {p.stdout!r}"]


def package_problems(release, tool, install, remove):
    """An RPM line of dnf or zypper, into a scratch root."""
    root_option = {"dnf": "-y --installroot", "zypper": "--non-interactive --root"}[tool]
    files = ["/usr/bin/draw", "/usr/share/man/man1/draw.1.gz",
             "/usr/share/licenses/draw/LICENSE"]
    with tempfile.TemporaryDirectory() as root:
        into = lambda line: line.replace(f"{tool} ", f"{tool} {root_option} {root} ", 1)
        rc, out = sh(into(install), release)
        if rc:
            return [f"{into(install)!r} exited {rc}: {out[-400:]}"]
        found = prints_line(root + "/usr/bin/draw")
        rc, out = sh(into(remove), release)
        # zypper then caches the scratch root's rpm database, empty as no
        # system's is, which Debian's rpmdb2solv cannot do: the removal
        # itself is done.
        if rc and not (tool == "zypper" and rc == 8
                       and "Failed to cache rpm database" in out):
            found.append(f"{into(remove)!r} exited {rc}: {out[-400:]}")
        found += [f"{path} is left" for path in files if os.path.lexists(root + path)]
        if subprocess.run(["rpm", "--root", root, "-q", "draw"],
                          stdout=subprocess.DEVNULL).returncode == 0:
            found.append("rpm still knows draw")
    return found


def tar_problems(release, install, remove, prefix):
    """A .tar.gz line, installing under PREFIX: a scratch HOME's ~/.local,
    or /usr/local over a scratch file system of its own."""
    tar = re.search(r"draw-\*-linux-\w+\.tar\.gz", install).group(0)
    with tempfile.TemporaryDirectory() as scratch:
        for name in os.listdir(release):
            if re.fullmatch(tar.replace(".", r"\.").replace("*", ".*"), name):
                shutil.copy(os.path.join(release, name), scratch)
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home)
        check = (f"{prefix}/bin/draw > out && test -f {prefix}/share/man/man1/draw.1"
                 f" && {remove} && ! ls {prefix}/bin/draw {prefix}/share/man/man1/draw.1"
                 " 2>/dev/null")
        script = f"{install} && {check}"
        if prefix == "/usr/local":
            script = f"mount -t tmpfs scratch /usr/local && {script}"
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]
        else:
            command = ["sh", "-c", script]
        p = subprocess.run(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode:
            return [f"{script!r} exited {p.returncode}: {p.stdout[-400:]}"]
        with open(os.path.join(scratch, "out")) as f:
            out = f.read()
    return [] if out == f"{LINE}\n" else [f"the installed draw printed {out!r}"]


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    release = os.path.abspath(argv[0])
    rows = install_rows()
    report = Report()
    for system, (install, remove) in rows.items():
        tool = install.split()[0]
        name = f"{system}: {install}, then {remove}"
        if tool in ("dnf", "zypper"):
            if not shutil.which(tool):
                report.skip(name, f"no {tool}")
                continue
            report.check(name, package_problems(release, tool, install, remove))
        elif tool == "tar":
            prefix = "$HOME/.local" if "~/.local" in install else "/usr/local"
            report.check(name, tar_problems(release, install, remove,
                                            prefix.replace("$HOME", "~")))
        else:
            report.skip(name, "run by .ci/deb-install or zip_test.py")
    return report.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Checks the .tar.gz of the program for any Linux: one folder named as
the archive holding draw, draw.1, LICENSE and README.md, owned by 0/0,
with modes 755 and 644 and the release's time; the texts as the source
has them, the README linking only to what the archive holds; and its
draw run, under the emulator if any, and with none, alone in an empty
root (no /etc, /dev or /proc), which is what "any Linux" claims.

usage: tar_test.py --platform KEY --dir DIR --build-dir DIR --source-dir DIR
                   [-- EMULATOR...]
"""

import os
import re
import subprocess
import sys
import tarfile
import tempfile

from draw_test import LINE
from report import names, release_file_args, unstripped_sections

MODES = {"draw": 0o755, "draw.1": 0o644, "LICENSE": 0o644, "README.md": 0o644}


def member_problems(tar, top, epoch):
    found = []
    files = sorted(m.name for m in tar.getmembers() if not m.isdir())
    want = sorted(f"{top}/{name}" for name in MODES)
    if files != want:
        found.append(f"members {files}, want {want}")
    folders = [(m.name, m.mode) for m in tar.getmembers() if m.isdir()]
    if folders != [(top, 0o755)]:
        found.append(f"folders {folders}, want {top} 755 first")
    for m in tar.getmembers():
        if (m.uid, m.gid) != (0, 0):
            found.append(f"{m.name} is owned by {m.uid}/{m.gid}")
        if m.mtime != epoch:
            found.append(f"{m.name}'s time is {m.mtime}, not {epoch}")
        name = m.name.removeprefix(top + "/")
        if not m.isdir() and (not m.isfile() or m.mode != MODES.get(name)):
            found.append(f"{m.name} is {oct(m.mode)}, type {m.type!r}")
    return found


def text_problems(tar, top, source_dir):
    found = []
    for name in ("draw.1", "LICENSE"):
        with open(os.path.join(source_dir, name), "rb") as f:
            if tar.extractfile(f"{top}/{name}").read() != f.read():
                found.append(f"{name} is not the source's")
    readme = tar.extractfile(f"{top}/README.md").read().decode()
    links = [t for t in re.findall(r"\]\(([^)]+)\)", readme)
             if not re.match(r"[a-z]+:", t)]
    found += [f"README.md links to {t}, which the archive does not hold"
              for t in links if t not in MODES]
    return found


def run_problems(program, emulator):
    found = []
    p = subprocess.run(emulator + [program], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, timeout=60)
    if (p.returncode, p.stdout) != (0, f"{LINE}\n".encode()):
        found.append(f"draw: status {p.returncode}, out {p.stdout!r}")
    return found


def empty_root_problems(program):
    """draw as the only file of its root."""
    with tempfile.TemporaryDirectory() as root:
        with open(program, "rb") as f, open(os.path.join(root, "draw"), "wb") as g:
            g.write(f.read())
        os.chmod(os.path.join(root, "draw"), 0o755)
        p = subprocess.run(["chroot", root, "/draw"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        left = sorted(os.listdir(root))
    found = []
    if (p.returncode, p.stdout, p.stderr) != (0, f"{LINE}\n".encode(), b""):
        found.append(f"status {p.returncode}, out {p.stdout!r}, err {p.stderr!r}")
    if left != ["draw"]:
        found.append(f"the root holds {left} after the run")
    return found


def main():
    a, emulator, report = release_file_args(sys.argv[1:], "tar")
    top = names.folder(os.path.basename(a.file))
    epoch = a.epoch
    with tarfile.open(a.file) as tar, tempfile.TemporaryDirectory() as scratch:
        report.check("one folder of four files, 0/0, 755 and 644, the release's time",
                     member_problems(tar, top, epoch))
        report.check("the texts, and links only to what it holds",
                     text_problems(tar, top, a.source_dir))
        tar.extractall(scratch, filter="data")
        program = os.path.join(scratch, top, "draw")
        report.check("its draw is stripped", unstripped_sections(program, "draw"))
        report.check("its draw prints the line", run_problems(program, emulator))
        if emulator:
            report.skip("its draw alone in an empty root", "not this machine's processor")
        elif os.geteuid() != 0:
            report.skip("its draw alone in an empty root", "chroot needs root")
        else:
            report.check("its draw alone in an empty root",
                         empty_root_problems(program))
    return report.close()


if __name__ == "__main__":
    sys.exit(main())

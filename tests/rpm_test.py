#!/usr/bin/env python3
"""Checks the RPM: its header's fields, its files, their modes and flags,
rpmlint's verdict, its signature by the release's key (DRAW_SIGNING_KEY,
in GNUPGHOME) where it has one, and the package installed into a scratch
root by rpm itself, run there, and erased.

usage: rpm_test.py --platform KEY --dir DIR --build-dir DIR --source-dir DIR
                   --rpmlint-config FILE [-- EMULATOR...]

EMULATOR runs the installed draw where it is for another processor.
"""

import gzip
import os
import subprocess
import sys
import tempfile

from draw_test import LINE
from report import release_file_args, unstripped_sections

FILES = {  # path: (mode, rpm's file flags)
    "/usr/bin/draw": ("-rwxr-xr-x", ""),
    "/usr/share/licenses/draw": ("drwxr-xr-x", ""),
    "/usr/share/licenses/draw/LICENSE": ("-rw-r--r--", "l"),
    "/usr/share/man/man1/draw.1.gz": ("-rw-r--r--", "d"),
}


def rpm(*args, root=None):
    extra = ["--root", root] if root else []
    p = subprocess.run(["rpm", *extra, *args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def query(package, fmt):
    return rpm("-qp", "--qf", fmt, package)[1]


def field_problems(package, facts, arch):
    version, release = facts.version, facts.package_release
    want = {"NAME": "draw", "VERSION": version, "RELEASE": release,
            "ARCH": arch, "LICENSE": facts.license, "OS": "linux"}
    found = [f"{tag} is {got!r}, want {value!r}"
             for tag, value in want.items()
             if (got := query(package, f"%{{{tag}}}")) != value]
    summary = query(package, "%{SUMMARY}")
    if not summary[:1].isupper():
        found.append(f"Summary {summary!r} is not capitalised")
    if "@" not in query(package, "%{PACKAGER}"):
        found.append("Packager has no address")
    if not query(package, "%{URL}").startswith("https://"):
        found.append("no URL")
    description = query(package, "%{DESCRIPTION}")
    if not description.startswith("draw prints") or "CPack" in description:
        found.append(f"Description is {description[:60]!r}")
    changelog = rpm("-qp", "--changelog", package)[1]
    if f" - {version}-{release}\n- " not in changelog.split("\n\n")[0] + "\n":
        found.append(f"changelog starts {changelog[:80]!r}")
    requires = [r for r in query(package, "[%{REQUIRES}\n]").split()
                if not r.startswith("rpmlib(")]
    if requires:
        found.append(f"a static program requires nothing, not {requires}")
    return found


def file_problems(package):
    found, seen = [], {}
    rows = query(package, "[%{FILEMODES:perms} %{FILEUSERNAME}:"
                 "%{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\n]")
    for row in rows.splitlines():
        mode, owner, rest = row.split(" ", 2)
        flags, path = rest.split(" ", 1) if not rest.startswith(" ") else (
            "", rest[1:])
        if owner != "root:root":
            found.append(f"{path} is owned by {owner}")
        seen[path] = (mode, flags)
    if seen != FILES:
        found.append(f"files {seen}, want {FILES}")
    return found


def rpmlint_problems(config, package):
    p = subprocess.run(["rpmlint", "-c", config, package],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.decode()
    if p.returncode or " 0 errors, 0 warnings" not in out:
        return [f"rpmlint exited {p.returncode}: {out[-800:]}"]
    return []


def signature_problems(package, fingerprint):
    """The package is signed by FINGERPRINT's key and by no other."""
    with tempfile.TemporaryDirectory() as scratch:
        key = os.path.join(scratch, "key.asc")
        with open(key, "wb") as f:
            f.write(subprocess.run(["gpg", "--batch", "--armor", "--export", fingerprint],
                                   check=True, stdout=subprocess.PIPE).stdout)
        db = ["--dbpath", scratch]
        rc, _, err = rpm(*db, "--import", key)
        if rc:
            return [f"rpm --import exited {rc}: {err}"]
        rc, out, err = rpm(*db, "-K", "-v", package)
    if rc or "Signature, key ID" not in out or "NOKEY" in out or "BAD" in out:
        return [f"rpm -K exited {rc}: {out}{err}"]
    return []


def install_problems(package, arch, source_dir, emulator):
    """Installs the package as a user's system would, checks what is in
    place and runs it, then erases it; returns what is wrong."""
    found = []
    with tempfile.TemporaryDirectory() as root:
        rpm("--initdb", root=root)
        options = [] if arch == os.uname().machine else ["--ignorearch"]
        rc, _, err = rpm("-i", *options, package, root=root)
        if rc:
            return [f"rpm -i exited {rc}: {err}"]

        def read(path):
            with open(root + path, "rb") as f:
                return f.read()

        with open(os.path.join(source_dir, "draw.1"), "rb") as f:
            if gzip.decompress(read("/usr/share/man/man1/draw.1.gz")) != f.read():
                found.append("the manual page is not draw.1")
        with open(os.path.join(source_dir, "LICENSE"), "rb") as f:
            if read("/usr/share/licenses/draw/LICENSE") != f.read():
                found.append("the license is not LICENSE")
        found += unstripped_sections(root + "/usr/bin/draw", "/usr/bin/draw")
        p = subprocess.run(emulator + [root + "/usr/bin/draw"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           timeout=60)
        if (p.returncode, p.stdout) != (0, f"{LINE}\n".encode()):
            found.append(f"installed draw: status {p.returncode}, "
                         f"out {p.stdout!r}")
        rc, _, err = rpm("-e", "draw", root=root)
        if rc:
            found.append(f"rpm -e exited {rc}: {err}")
        left = [path for path in FILES if os.path.lexists(root + path)]
        if left:
            found.append(f"left after rpm -e: {left}")
        if rpm("-q", "draw", root=root)[0] == 0:
            found.append("rpm still knows draw")
    return found


def main():
    a, emulator, report = release_file_args(
        sys.argv[1:], "rpm", ("rpmlint-config", True))
    arch = a.row["rpm"]
    report.check("header fields", field_problems(a.file, a.facts, arch))
    report.check("files, owners, modes and flags", file_problems(a.file))
    report.check("rpmlint passes", rpmlint_problems(a.rpmlint_config, a.file))
    fingerprint = os.environ.get("DRAW_SIGNING_KEY")
    if fingerprint:
        report.check("signed by the release's key", signature_problems(a.file, fingerprint))
    else:
        report.skip("signed by the release's key", "DRAW_SIGNING_KEY is not set")
    report.check("installed by rpm, run and erased",
                 install_problems(a.file, arch, a.source_dir, emulator))
    return report.close()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the Debian package: its control fields, its files and their
modes, what the files hold, and lintian's verdict.

usage: deb_test.py --platform KEY --dir DIR --build-dir DIR --source-dir DIR
                   --lintian PATH
"""

import gzip
import os
import subprocess
import sys
import tempfile

from report import release_file_args, unstripped_sections

FILES = {  # path in the package: mode
    "usr/bin/draw": 0o755,
    "usr/share/man/man1/draw.1.gz": 0o644,
    "usr/share/doc/draw/copyright": 0o644,
    "usr/share/doc/draw/changelog.gz": 0o644,
    "usr/share/lintian/overrides/draw": 0o644,
}


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], check=True,
                          stdout=subprocess.PIPE).stdout.decode()


def field_problems(deb, version, arch):
    want = {"Package": "draw", "Version": version, "Architecture": arch,
            "Section": "utils", "Priority": "optional"}
    found = []
    for name, value in want.items():
        got = dpkg_deb("-f", deb, name).strip()
        if got != value:
            found.append(f"{name} is {got!r}, want {value!r}")
    if "@" not in dpkg_deb("-f", deb, "Maintainer"):
        found.append("Maintainer has no address")
    if dpkg_deb("-f", deb, "Depends").strip():
        found.append("a static program depends on nothing")
    summary, *extended = dpkg_deb("-f", deb, "Description").splitlines()
    if not summary or not extended or not all(l.startswith(" ")
                                             for l in extended):
        found.append("Description has no summary and extended text")
    return found


def file_problems(deb):
    found, seen = [], {}
    for line in dpkg_deb("-c", deb).splitlines():
        perms, owner, _size, _date, _time, path = line.split(None, 5)
        path = path.removeprefix("./")
        if owner != "root/root":
            found.append(f"{path} is owned by {owner}")
        if not perms.startswith("d"):
            seen[path] = perms
    if sorted(seen) != sorted(FILES):
        found.append(f"files {sorted(seen)}, want {sorted(FILES)}")
    for path, mode in FILES.items():
        want = "-" + "".join(c if mode >> (8 - k) & 1 else "-"
                             for k, c in enumerate("rwxrwxrwx"))
        if path in seen and seen[path] != want:
            found.append(f"{path} is {seen[path]}, want {want}")
    return found


def content_problems(deb, version, source_dir):
    found = []
    with tempfile.TemporaryDirectory() as root:
        dpkg_deb("-x", deb, root)

        def read(path):
            with open(os.path.join(root, path), "rb") as f:
                return f.read()

        for path in ("usr/share/man/man1/draw.1.gz",
                     "usr/share/doc/draw/changelog.gz"):
            head = read(path)[:10]
            # gzip's flags and time: no stored name or time (gzip -n).
            if head[3] != 0 or head[4:8] != b"\0\0\0\0":
                found.append(f"{path} stores a name or a time")
        with open(os.path.join(source_dir, "draw.1"), "rb") as f:
            if gzip.decompress(read("usr/share/man/man1/draw.1.gz")) != f.read():
                found.append("the manual page is not draw.1")
        changelog = gzip.decompress(read("usr/share/doc/draw/changelog.gz"))
        first = f"draw ({version}) unstable; urgency=medium\n".encode()
        if not changelog.startswith(first):
            found.append(f"changelog starts {changelog[:60]!r}")
        copyright_ = read("usr/share/doc/draw/copyright").decode()
        if not (copyright_.startswith("Format: https://www.debian.org/doc/"
                                      "packaging-manuals/copyright-format/1.0/")
                and "\nLicense: Expat\n" in copyright_):
            found.append("copyright is not DEP-5 with the Expat license")
        found += unstripped_sections(os.path.join(root, "usr/bin/draw"),
                                     "usr/bin/draw")
    return found


def lintian_problems(lintian, deb):
    p = subprocess.run([lintian, "--fail-on", "error,warning", deb],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # As root it says that it would rather not be; that is no finding.
    out = [l for l in p.stdout.decode().splitlines()
           if "running with root privileges" not in l]
    return [f"lintian: {l}" for l in out] + (
        [f"lintian exited {p.returncode}"] if p.returncode else [])


def main():
    a, _, report = release_file_args(sys.argv[1:], "deb", ("lintian", True))
    report.check("control fields", field_problems(a.file, a.version, a.row["deb"]))
    report.check("files, owners and modes", file_problems(a.file))
    report.check("what the files hold",
                 content_problems(a.file, a.version, a.source_dir))
    report.check("lintian passes", lintian_problems(a.lintian, a.file))
    return report.close()

if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks the Windows zip: its files, their line endings, draw.exe's
version resource, and the draw.exe taken out of it run under Wine.

usage: zip_test.py --platform KEY --dir DIR --build-dir DIR --source-dir DIR
                   -- EMULATOR...

Needs Debian's python3-pefile, which belongs to /usr/bin/python3.
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

import pefile

from draw_test import LINE
from report import names, release_file_args


def member_problems(z, top):
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    want = sorted(f"{top}/{n}" for n in ("draw.exe", "LICENSE.txt", "README.txt"))
    return [] if names == want else [f"files {names}, want {want}"]


def text_problems(z, top, source_dir):
    with open(os.path.join(source_dir, "LICENSE"), "rb") as f:
        license_text = f.read().replace(b"\n", b"\r\n")
    found = []
    if z.read(f"{top}/LICENSE.txt") != license_text:
        found.append("LICENSE.txt is not LICENSE with CR LF line endings")
    readme = z.read(f"{top}/README.txt")
    if readme.count(b"\n") != readme.count(b"\r\n") or b"\n" not in readme:
        found.append("README.txt's lines do not end in CR LF")
    with open(os.path.join(source_dir, "README.md"), "rb") as f:
        if not readme.startswith(f.readline().replace(b"\n", b"\r\n")):
            found.append("README.txt is not README.md's")
    links = [t for t in re.findall(rb"\]\(([^)]+)\)", readme)
             if not re.match(rb"[a-z]+:", t)]
    found += [f"README.txt links to {t.decode()}, which the zip does not hold"
              for t in links if t not in (b"LICENSE.txt", b"README.txt")]
    return found


def resource_problems(exe, version, copyright_):
    if not exe:
        return ["no draw.exe"]
    pe = pefile.PE(data=exe)
    found = []
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode()
                                for k, v in table.entries.items()})
    want = {"FileVersion": version, "ProductVersion": version,
            "ProductName": "draw", "OriginalFilename": "draw.exe",
            "InternalName": "draw"}
    for key, value in want.items():
        if strings.get(key) != value:
            found.append(f"{key} is {strings.get(key)!r}, want {value!r}")
    if not strings.get("FileDescription"):
        found.append("no FileDescription")
    if copyright_ not in strings.get("LegalCopyright", ""):
        found.append(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    major, minor, patch = (int(v) for v in version.split("."))
    if not fixed or (fixed.FileVersionMS, fixed.FileVersionLS) != (
            major << 16 | minor, patch << 16):
        found.append("the fixed file version is not " + version)
    return found


def run_problems(exe, emulator):
    if not exe:
        return ["no draw.exe"]
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "draw.exe")
        with open(path, "wb") as f:
            f.write(exe)
        p = subprocess.run(emulator + [path], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
    if (p.returncode, p.stdout, p.stderr) != (0, f"{LINE}\r\n".encode(), b""):
        return [f"status {p.returncode}, out {p.stdout!r}, err {p.stderr!r}"]
    return []


def main():
    a, emulator, report = release_file_args(sys.argv[1:], "zip")
    top = names.folder(os.path.basename(a.file))
    copyright_ = a.facts.copyright

    with zipfile.ZipFile(a.file) as z:
        exe_name = f"{top}/draw.exe"
        exe = z.read(exe_name) if exe_name in z.namelist() else b""
        report.check("files", member_problems(z, top))
        report.check("texts with CR LF", text_problems(z, top, a.source_dir))
    report.check("draw.exe's version resource",
                 resource_problems(exe, a.version, copyright_))
    report.check("draw.exe from the zip prints the line",
                 run_problems(exe, emulator))
    return report.close()

if __name__ == "__main__":
    sys.exit(main())

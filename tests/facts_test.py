#!/usr/bin/env python3
"""Checks that each fact written in one place is the same wherever the
texts show it again: the version, the description, the license
(cmake/project.cmake) and the line in the manual and the documents, and
the platform table (cmake/platforms.txt) and the release files' names
in README.md.

usage: facts_test.py --source-dir DIR
"""

import argparse
import os
import re
import sys

from report import Report, names, platforms, project


def read(source, name):
    with open(os.path.join(source, name)) as f:
        return f.read()


def version_problems(source, version):
    found = []
    th = re.search(r"^\.TH .*$", read(source, "draw.1"), re.M)
    if not th or f'"draw {version}"' not in th.group(0):
        found.append(f"draw.1's header is not of draw {version}")
    newest = re.search(r"^## (\S+) \(", read(source, "CHANGELOG.md"), re.M)
    if not newest or newest.group(1) != version:
        found.append(f"CHANGELOG.md's newest entry is not {version}")
    # Elsewhere the version is not written at all, so that a new one is
    # project(), CHANGELOG.md and draw.1 alone.
    for name in ("README.md", "HACKING.md"):
        if re.search(rf"(?<![\d.]){re.escape(version)}(?![\d.])",
                     read(source, name)):
            found.append(f"{name} names the version {version}")
    return found


def text_problems(source, description, license_id):
    found = []
    name = re.search(r"^\.SH NAME\n(.*)$", read(source, "draw.1"), re.M)
    if not name or name.group(1) != f"draw \\- {description}":
        found.append(f"draw.1's NAME is not 'draw \\- {description}'")
    if read(source, "LICENSE").splitlines()[0] != f"{license_id} License":
        found.append(f"LICENSE is not the {license_id} License")
    section = re.search(r"^## License\n\n(.*)$", read(source, "README.md"), re.M)
    if not section or not section.group(1).startswith(license_id):
        found.append(f"README.md's License does not name {license_id}")
    return found


def line_problems(source):
    """Every line of 20 numbers in the texts is the one draw prints."""
    with open(os.path.join(os.path.dirname(__file__), "draw.expected")) as f:
        want = f.read().rstrip("\n")
    found = []
    for name in ("README.md", "HACKING.md", "draw.1"):
        for m in re.finditer(r"(?:\d+ ){19}\d+ ?", read(source, name)):
            if m.group(0).rstrip() != want.rstrip():
                found.append(f"{name} shows the line {m.group(0)!r}")
    return found


def release_files(row, facts):
    """The release files of a row, with VERSION for the version, as README
    names them."""
    return [f"`{name}`" for name in
            names.of_platform(row, "VERSION", facts.package_release).values()]


def readme_problems(readme, table, facts):
    section = re.search(r"^## Platforms\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not section:
        return ["README.md has no Platforms section"]
    rows = [[c.strip() for c in line.strip().strip("|").split("|")]
            for line in section.group(1).splitlines()
            if line.startswith("|")][2:]
    want = [[row["name"], row["uname"] or "", row["floor"],
             ", ".join(release_files(row, facts))] for row in table]
    want.append(["any, from source", "", "any", f"`{names.source('VERSION')}`"])
    found = []
    for k in range(max(len(rows), len(want))):
        got = rows[k] if k < len(rows) else None
        wanted = want[k] if k < len(want) else None
        if got != wanted:
            found.append(f"row {k + 1} is {got}, the table gives {wanted}")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-dir", required=True)
    a = ap.parse_args()
    table = platforms.rows()
    facts = project.load(a.source_dir)
    report = Report()
    report.check("the version in draw.1 and CHANGELOG.md, and nowhere else",
                 version_problems(a.source_dir, facts.version))
    report.check("the description and the license",
                 text_problems(a.source_dir, facts.description, facts.license))
    report.check("the line in README.md, HACKING.md and draw.1",
                 line_problems(a.source_dir))
    report.check("README.md's platform table",
                 readme_problems(read(a.source_dir, "README.md"), table, facts))
    return report.close()


if __name__ == "__main__":
    sys.exit(main())

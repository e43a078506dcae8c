#!/usr/bin/env python3
"""Writes what the packages add to the program and its manual, from the
sources users read: draw.1.gz; changelog.gz and rpm-changelog, Debian's
and rpm's forms of CHANGELOG.md; copyright, Debian's machine-readable
form of LICENSE; README.md for the Linux archives, and README.txt and
LICENSE.txt, with Windows' line endings, for the zips, the READMEs linking
only to what each archive holds.  The build runs it (cmake/install.cmake).

usage: docs.py SOURCE_DIR OUT_DIR MAINTAINER PACKAGE_RELEASE
"""

import datetime
import os
import re
import subprocess
import sys


def gzip_to(source, target):
    # -n leaves out the name and time that would make each build's file
    # differ.
    with open(target, "wb") as out:
        subprocess.run(["gzip", "-9n", "-c", source], stdout=out, check=True)


def entries(changelog):
    """CHANGELOG.md's entries, newest first: (version, date, [item lines]).
    A "## VERSION (YYYY-MM-DD)" heading for each, then items that start
    with "- " and go on in lines indented by two spaces."""
    found = []
    for line in changelog.splitlines():
        m = re.fullmatch(r"## (\S+) \((\d{4}-\d{2}-\d{2})\)", line)
        if m:
            found.append((m.group(1), datetime.date.fromisoformat(m.group(2)), []))
        elif found and re.match(r"- |  ", line):
            found[-1][2].append(line)
        elif found and line:
            sys.exit(f"CHANGELOG.md: not an item: {line}")
    if not found:
        sys.exit('CHANGELOG.md has no "## VERSION (DATE)" heading')
    return found


def debian_changelog(found, maintainer):
    """Each entry is dated at midnight, and a version released on the same
    day as the one before it a second later for each such version, as
    lintian wants each entry's time later than the last."""
    text = []
    for k, (version, date, items) in enumerate(found):
        same_day = sum(1 for _, older, _ in found[k + 1:] if older == date)
        text.append(f"draw ({version}) unstable; urgency=medium\n\n")
        text += ["  * " + l[2:] + "\n" if l.startswith("- ") else "  " + l + "\n"
                 for l in items]
        text.append(f"\n -- {maintainer}  {date:%a}, {date.day} {date:%b %Y}"
                    f" 00:00:{same_day:02} +0000\n\n")
    return "".join(text).strip() + "\n"


def rpm_changelog(found, maintainer, release):
    return "\n".join(
        f"* {date:%a %b %d %Y} {maintainer} - {version}-{release}\n"
        + "".join(l + "\n" for l in items)
        for version, date, items in found)


def debian_copyright(license_text):
    """Debian calls the MIT license Expat.  Its text goes in indented by
    one space, each empty line as " ."."""
    m = re.match(r"[^\n]*\n\nCopyright \(c\) ([^\n]*)\n\n(.*)", license_text, re.S)
    if not m:
        sys.exit('LICENSE: no title and "Copyright (c) ..." line')
    body = m.group(2).strip().replace("\n\n", "\n.\n").replace("\n", "\n ")
    return ("Format: https://www.debian.org/doc/packaging-manuals/"
            "copyright-format/1.0/\nUpstream-Name: draw\n\n"
            f"Files: *\nCopyright: {m.group(1)}\nLicense: Expat\n {body}\n")


# What each archive holds beside its README, by the name a link in
# README.md gives it.
ARCHIVES = {"README.md": {"LICENSE": "LICENSE", "draw.1": "draw.1"},
            "README.txt": {"LICENSE": "LICENSE.txt"}}


def archive_readme(readme, held):
    """README.md with each link to a file the archive does not hold made
    plain text that says where it is, and the others renamed as HELD
    names them."""
    def link(m):
        text, target = m.group(1), m.group(2)
        if re.match(r"[a-z]+:", target):
            return m.group(0)
        if target in held:
            return f"[{text.replace(target, held[target])}]({held[target]})"
        return f"{text} (in the source archive)"
    return re.sub(r"\[([^]]+)\]\(([^)]+)\)", link, readme)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    source, out, maintainer, release = argv
    os.makedirs(out, exist_ok=True)
    gzip_to(os.path.join(source, "draw.1"), os.path.join(out, "draw.1.gz"))
    with open(os.path.join(source, "CHANGELOG.md")) as f:
        found = entries(f.read())
    with open(os.path.join(out, "changelog"), "w") as f:
        f.write(debian_changelog(found, maintainer))
    gzip_to(os.path.join(out, "changelog"), os.path.join(out, "changelog.gz"))
    with open(os.path.join(out, "rpm-changelog"), "w") as f:
        f.write(rpm_changelog(found, maintainer, release))
    with open(os.path.join(source, "LICENSE")) as f:
        text = debian_copyright(f.read())
    with open(os.path.join(out, "copyright"), "w") as f:
        f.write(text)
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    for name, held in ARCHIVES.items():
        newline = "\r\n" if name.endswith(".txt") else "\n"
        with open(os.path.join(out, name), "w", newline=newline) as f:
            f.write(archive_readme(readme, held))
    with open(os.path.join(source, "LICENSE")) as f, open(
            os.path.join(out, "LICENSE.txt"), "w", newline="\r\n") as g:
        g.write(f.read())


if __name__ == "__main__":
    main(sys.argv[1:])

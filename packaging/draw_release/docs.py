"""What the release files add to the program and its manual, made from
the texts users read: the manual compressed; Debian's changelog and
machine-readable copyright; rpm's changelog; README.md for the Linux
archives, and README.txt and LICENSE.txt, with Windows' line endings, for
the zips, each README linking only to what its archive holds."""

import datetime
import io
import os
import re
import subprocess

from debian import changelog, copyright
from readme import links as markdown_links

from . import project as project_facts

# Debian's copyright format names some licenses otherwise than SPDX does.
DEBIAN_LICENSE = {"MIT": "Expat"}


def read(name, root=project_facts.ROOT):
    with open(os.path.join(root, name)) as f:
        return f.read()


def gzip(path):
    """PATH compressed by gzip -9n: no stored name or time, which would
    make each build's file differ."""
    return subprocess.run(["gzip", "-9n", "-c", path], check=True,
                          stdout=subprocess.PIPE).stdout


def package_version(heading):
    """The packages' VERSION-REVISION of a CHANGELOG.md heading: "2.3.4"
    is the version's first package, "2.3.4-2" a packaging fix of it."""
    return heading if "-" in heading else f"{heading}-1"


def entries(changelog):
    """CHANGELOG.md's entries, newest first: (heading's version, date,
    [item lines]).  A "## VERSION (YYYY-MM-DD)" heading for each, or
    "## VERSION-REVISION (...)" for a packaging fix of the same version,
    then items that start with "- " and go on in lines indented by two
    spaces."""
    found = []
    for line in changelog.splitlines():
        m = re.fullmatch(r"## (\S+) \((\d{4}-\d{2}-\d{2})\)", line)
        if m:
            found.append((m.group(1), datetime.date.fromisoformat(m.group(2)), []))
        elif found and re.match(r"- |  ", line):
            found[-1][2].append(line)
        elif found and line:
            raise project_facts.Stop(f"CHANGELOG.md: not an item: {line}")
    if not found:
        raise project_facts.Stop('CHANGELOG.md has no "## VERSION (DATE)" heading')
    return found


def debian_changelog(found, maintainer, package="draw"):
    """FOUND's entries as Debian's changelog, written by python3-debian.
    Each entry is dated at midnight, and a version released on the same
    day as the one before it a second later for each such version, as
    lintian wants each entry's time later than the last."""
    text = changelog.Changelog()
    # new_block() puts each entry before those it was given: oldest first.
    for k, (version, date, items) in reversed(list(enumerate(found))):
        same_day = sum(1 for _, older, _ in found[k + 1:] if older == date)
        text.new_block(
            package=package, version=package_version(version), distributions="unstable",
            urgency="medium", author=maintainer,
            date=f"{date:%a}, {date.day} {date:%b %Y} 00:00:{same_day:02} +0000",
            changes=["", *("  * " + l[2:] if l.startswith("- ") else "  " + l
                           for l in items), ""])
    return str(text).strip() + "\n"


def rpm_changelog(found, maintainer):
    return "\n".join(
        f"* {date:%a %b %d %Y} {maintainer} - {package_version(version)}\n"
        + "".join(l + "\n" for l in items)
        for version, date, items in found).strip()


def debian_copyright(license_text, license_id):
    """LICENSE in Debian's machine-readable form, written by
    python3-debian."""
    m = re.match(r"[^\n]*\n\nCopyright \(c\) ([^\n]*)\n\n(.*)", license_text, re.S)
    if not m:
        raise project_facts.Stop('LICENSE: no title and "Copyright (c) ..." line')
    text = copyright.Copyright()
    text.header.upstream_name = "draw"
    text.add_files_paragraph(copyright.FilesParagraph.create(
        ["*"], m.group(1), copyright.License(DEBIAN_LICENSE.get(license_id, license_id),
                                             m.group(2).strip())))
    out = io.StringIO()
    text.dump(out)
    return out.getvalue()


# What each archive holds beside its README, by the name a link in
# README.md gives it.
ARCHIVES = {"README.md": {"LICENSE": "LICENSE", "draw.1": "draw.1"},
            "README.txt": {"LICENSE": "LICENSE.txt"}}


def archive_readme(readme, held, labels=True):
    """README.md (or any Markdown text) with each link to a file that HELD
    does not name made plain text that says where it is, and the others
    pointed where HELD names them, their LABELS too; links to other
    addresses stay.  The links are the Markdown parser's."""
    for text, target in dict.fromkeys(markdown_links(readme)):
        if re.match(r"[a-z]+:", target):
            continue
        if target in held:
            label = text.replace(target, held[target]) if labels else text
            new = f"[{label}]({held[target]})"
        else:
            new = f"{text} (in the source archive)"
        readme = readme.replace(f"[{text}]({target})", new)
    return readme


def windows_text(text):
    return text.replace("\n", "\r\n")

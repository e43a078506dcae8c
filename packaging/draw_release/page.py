"""The site's pages, made from the project's own texts and the release
itself.  index.html, the home page, opens with what draw is, the current
version and its date, and one complete command for each family of
systems, filled in from the release; then a table of contents, this
version's files with their sizes and SHA-256, README's Check a download,
the keys, and the rest of README, every block of commands filled in
(the version, the revision, the minisign key, the RPM keys' IDs); then
every earlier version's files.  changelog.html is CHANGELOG.md word for
word, license.html LICENSE; each version's folder made from now on has
a page of its own, releases/VERSION/index.html.  Static HTML and CSS,
no script, every link relative, every text escaped (markup.py), the same
bytes from the same site."""

import html.parser
import os
import re
import subprocess

from readme import Readme

from . import docs, keys, kinds, manifest, markup, msi, names, platforms, project, site, versions
from .markup import esc

# README's links to the tree's files: pages of the site, or plain text
# for those a user of the site has no use for.
PAGES = {"CHANGELOG.md": "changelog.html", "LICENSE": "license.html"}
# The site's icon, which spares every visit a request for /favicon.ico.
ICON = "icon.svg"
ICON_TEXT = ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">'
             '<rect width="16" height="16" rx="3" fill="#234"/>'
             '<text x="8" y="12" font-size="10" text-anchor="middle" fill="#fff" '
             'font-family="monospace">20</text></svg>\n')

# The families of systems the first screen serves: (id, name, README's
# heading of their lines).
FAMILIES = [
    ("debian", "Debian and Ubuntu", "Debian, Ubuntu and other Debian-based Linux"),
    ("fedora", "Fedora and RHEL", "Fedora, RHEL, Rocky, Alma"),
    ("opensuse", "openSUSE", "openSUSE"),
    ("linux", "Any Linux", "Any Linux, for yourself"),
    ("windows", "Windows", "Windows"),
]

STYLE = """\
:root { color-scheme: light dark; }
body { font: 1rem/1.5 sans-serif; margin: 0 auto; max-width: 72rem; padding: 0 1rem 2rem;
       color: #111; background: #fff; }
a { color: #0645ad; }
a:visited { color: #5a2d91; }
h1, h2, h3, h4 { line-height: 1.2; }
h1 { margin: 0.5rem 0 0; }
pre, code { font-family: monospace; font-size: 0.9rem; }
pre { background: #f4f4f4; padding: 0.5rem; white-space: pre-wrap; overflow-wrap: normal;
      word-break: normal; overflow-x: auto; }
code { overflow-wrap: break-word; }
pre .w { white-space: nowrap; }
/* A line that wraps goes on further in than README's own continuation
   lines, which are indented by two. */
pre .l { display: block; padding-left: 4ch; text-indent: -4ch; }
table { border-collapse: collapse; width: 100%; margin: 0.5rem 0; }
th, td { border-bottom: 1px solid #ddd; padding: 0.25rem 0.5rem; text-align: left;
         vertical-align: top; overflow-wrap: break-word; }
td.size { white-space: nowrap; }
td.sha256 code { overflow-wrap: anywhere; }
tr.sbom td { font-size: 0.85rem; color: #444; }
summary { cursor: pointer; font-weight: bold; }
.version { font-size: 1.1rem; margin: 0.25rem 0; }
.ways a { margin-right: 0.75rem; white-space: nowrap; }
.families { display: grid; gap: 0 1rem;
            grid-template-columns: repeat(auto-fit, minmax(min(20rem, 100%), 1fr)); }
/* Wide enough for three: Debian's box, the longest, beside two rows of
   the others, so that every box begins on the first screen. */
@media (min-width: 62rem) {
  .families { grid-template-columns: repeat(3, minmax(0, 1fr));
              grid-template-areas: "debian fedora opensuse" "debian linux windows"; }
  #get-debian { grid-area: debian; } #get-fedora { grid-area: fedora; }
  #get-opensuse { grid-area: opensuse; } #get-linux { grid-area: linux; }
  #get-windows { grid-area: windows; }
}
h2#get { margin: 0.5rem 0 0; font-size: 1.2rem; }
.intro pre { margin: 0.25rem 0; padding: 0.3rem 0.5rem; }
.family h3 { margin: 0.5rem 0 0.25rem; font-size: 1rem; }
.family pre, .family pre code { font-size: 0.875rem; line-height: 1.3; }
.family pre { margin: 0 0 0.2rem; padding: 0.3rem; }
.family p { margin: 0.2rem 0; font-size: 0.8rem; }
.family ul { margin: 0.2rem 0; padding-left: 1rem; font-size: 0.75rem; line-height: 1.3; }
.family ul code { font-size: 0.62rem; display: block; }
.intro p { margin: 0.25rem 0; }
nav ul { columns: 2 16rem; padding-left: 1.25rem; }
nav li.h3 { margin-left: 1rem; font-size: 0.9rem; }
@media (max-width: 40rem) {
  table, thead, tbody, tr, th, td { display: block; }
  /* Out of sight, not out of the accessibility tree: each table's roles
     are in its tags, as display: block takes a table's away. */
  thead tr { position: absolute; width: 1px; height: 1px; overflow: hidden;
             clip-path: inset(50%); white-space: nowrap; }
  tr { border-bottom: 1px solid #ddd; padding: 0.25rem 0; }
  th, td { border: none; padding: 0 0.25rem; }
  td[data-label]::before { content: attr(data-label) ": "; font-weight: bold; }
}
@media (prefers-color-scheme: dark) {
  body { color: #e8e8e8; background: #121212; }
  a { color: #8ab4f8; }
  a:visited { color: #c9a6ff; }
  pre { background: #1f1f1f; }
  th, td { border-color: #3a3a3a; }
  tr.sbom td { color: #bdbdbd; }
}
@media print {
  .families { display: block; }
  pre { overflow: visible; white-space: pre-wrap; }
  pre .w { white-space: pre-wrap; overflow-wrap: anywhere; }
}
"""


def document(title, body, top="", home=True):
    """A page: TITLE, BODY, and TOP, the way from it to the site's top;
    with HOME, a link back to the home page."""
    home = f'<p><a href="{top}{names.HOME_PAGE}">draw\'s home page</a></p>\n' if home else ""
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{esc(title)}</title>\n"
            f'<link rel="icon" href="{top}{ICON}" type="image/svg+xml">\n'
            f"<style>\n{STYLE}</style>\n</head>\n"
            f"<body>\n<main>\n{markup.table_roles(body)}{home}</main>\n</body>\n</html>\n")


def render(text):
    """README's TEXT as HTML, its links to the tree's files the site's
    pages, or plain text."""
    return markup.render(docs.archive_readme(text, PAGES, labels=False))


class Release:
    """What the pages fill in: the current version's folder, its
    manifest, the release's facts and keys."""

    def __init__(self, site_root, current, certificate=None):
        self.root = site_root
        self.current = current
        self.folder = os.path.join(site_root, names.RELEASES, current)
        self.record = manifest.read(self.folder)
        self.version, self.revision = versions.folder(current)
        self.facts = project.load()
        self.fingerprints = []
        asc = os.path.join(site_root, names.OPENPGP_KEY)
        if os.path.exists(asc):
            with open(asc, "rb") as f:
                self.fingerprints = keys.fingerprints(f.read())
        self.minisign = None
        pub = os.path.join(site_root, names.MINISIGN_KEY)
        if os.path.exists(pub):
            with open(pub) as f:
                self.minisign = f.read().splitlines()[-1]
        # A release without keys has nothing to check against: its
        # commands say so, and fail (in words that are no placeholder).
        self.words = {"VERSION": self.version, "REVISION": self.revision,
                      "KEY": self.minisign or NO_KEY,
                      "FINGERPRINTS": " ".join(self.fingerprints) or NO_OPENPGP_KEY,
                      "THUMBPRINT": certificate["sha1"] if certificate else NO_CERTIFICATE}
        self.key_ids = [f[-8:].lower() for f in self.fingerprints]
        # The newest version with each system's files, whose files that
        # system's commands name: the current one's or an earlier one's.
        self.latest = {system: self._latest(kinds) for system, kinds in SYSTEM_KINDS.items()}
        # The newest image, which the container lines name by its
        # registry, tag and digest.
        self.latest[CONTAINERS] = self._latest(("oci",))
        image = self.latest[CONTAINERS]
        (oci_file,) = manifest.of_kind(image[1], "oci") if image else [{}]
        self.words["REGISTRY"] = (image and image[1].get("registry")) or NO_REGISTRY
        self.words["DIGEST"] = oci_file.get("digest") or NO_IMAGE

    def _latest(self, kinds):
        """(folder name, manifest) of the newest version with files of
        KINDS, or None."""
        top = os.path.join(self.root, names.RELEASES)
        for name in sorted(os.listdir(top), key=versions.key, reverse=True):
            record = self.record if name == self.current else manifest.read(
                os.path.join(top, name))
            if manifest.of_kind(record, *kinds):
                return name, record
        return None

    def words_for(self, system):
        """The words of SYSTEM's commands: its newest version's, with the
        certificate that signed its Windows files, as its manifest
        records it."""
        found = self.latest.get(system)
        if not found or found[0] == self.current:
            return self.words
        version, revision = versions.folder(found[0])
        words = dict(self.words, VERSION=version, REVISION=revision)
        if system == "Windows" and found[1].get("authenticode"):
            words["THUMBPRINT"] = found[1]["authenticode"]["sha1"]
        return words

    def date(self):
        """The date of the current version's CHANGELOG entry, which its
        packages' changelogs carry too; the release's day for a version
        the changelog lacks."""
        dated = {v: d.isoformat() for v, d, _ in docs.entries(docs.read("CHANGELOG.md"))}
        return dated.get(self.current) or (self.record.get("date") or "")[:10]

    def fill(self, html, system=None):
        """HTML's blocks filled in, with SYSTEM's words where given, and
        README's names of the release files those of that version's
        revision."""
        found = self.latest.get(system)
        if found and found[0] != self.current:
            html = names.renamed(html, self.revision, versions.folder(found[0])[1])
        return markup.fill_blocks(html, self.words_for(system), self.key_ids)

    def block(self, lines, system=None):
        """LINES, commands, as a filled-in block."""
        return self.fill("<pre><code>" + esc("\n".join(lines)) + "</code></pre>\n", system)

    def url(self, name, folder=None):
        return f"{self.facts.homepage}/{names.RELEASES}/{folder or self.current}/{name}"

    def elsewhere(self, system):
        """What the first screen says of SYSTEM's files where the current
        version has none."""
        found = self.latest[system]
        if not found:
            return f"<p>No version of draw has {system} files yet.</p>\n"
        if found[0] == self.current:
            return ""
        return (f"<p>draw {esc(self.current)} has no {system} files: these are draw "
                f"{esc(found[0])}'s, the latest that has them.</p>\n")


# What a command names in place of a key or a certificate the release
# lacks.
NO_KEY, NO_OPENPGP_KEY, NO_CERTIFICATE = "no-minisign-key", "no-openpgp-key", "no-certificate"
NO_REGISTRY, NO_IMAGE = "no-registry.invalid/draw", "sha256:no-image"
# The container lines' part of the Install section, filled in as a
# system's.
CONTAINERS = "Containers"


# The kinds of release file of each system, whose commands name the
# newest version that has them.
SYSTEM_KINDS = {system: tuple(k.kind for k in kinds.of_system(system))
                for system in sorted({k.system for k in kinds.KINDS} - {None})}


def of_kind(record, kind, platform):
    found = [f for f in record["files"] if f["kind"] == kind and f["platform"] == platform]
    return found[0] if found else None


def first_screen(release, readme):
    """What draw is, the version and its date, and a complete command for
    each family of systems."""
    ways = readme.install_ways()
    date = release.date()
    text = [p for p in readme.sections()[0][1].split("\n\n") if p.strip()
            and not p.lstrip().startswith("#")]
    intro = [p for p in text if not p.startswith("    ")]
    # README's example line, which its first paragraph leads to.
    example = [p for p in text if p.startswith("    ")][:1]
    fingerprints = ", ".join(f"<code>{esc(f)}</code>" for f in release.fingerprints)
    parts = [f'<h1 id="draw">{esc(readme.title())}</h1>\n<div class="intro">\n',
             render(intro[0]), *(release.fill(render(e)) for e in example),
             f'</div>\n<p class="version" id="version">draw {esc(release.current)}'
             + (f", released {esc(date)}" if date else "") + "</p>\n",
             '<p class="ways">Install on: '
             + " ".join(f'<a href="#get-{k}">{esc(name)}</a>' for k, name, _ in FAMILIES)
             + ' <a href="#install">every way</a></p>\n'
             + (f"<p>Each of the first three fetches draw's keys and goes on only if "
                f"their fingerprints are {fingerprints}, as this page shows them.</p>\n"
                if fingerprints else "")
             + '<h2 id="get">Install draw</h2>\n<div class="families">\n']
    for k, name, heading in FAMILIES:
        parts.append(f'<section class="family" id="get-{k}">\n<h3>{esc(name)}</h3>\n')
        if k in ("debian", "fedora", "opensuse"):
            parts.append(release.block(ways[heading][0]))
        elif k == "linux":
            found = release.latest["Linux"]
            tar = found and of_kind(found[1], "tar", "linux-amd64")
            if tar:
                fetch = [f"curl -fsSLO {release.url(names.SUMS, found[0])} -O "
                         f"{release.url(names.SIGNATURE, found[0])} -O "
                         f"{release.url(tar['name'], found[0])} && \\"]
                parts.append(release.block(fetch + ways[heading][0], "Linux"))
                parts.append(release.elsewhere("Linux")
                             + "<p>For x86-64; another processor's file is in the table "
                             "below.</p>\n")
            else:
                parts.append(release.elsewhere("Linux"))
        else:
            found = release.latest["Windows"]
            if found:
                files = manifest.of_kind(found[1], "msi", "zip")
                # README's ways, each a block: winget, Scoop, the MSI.
                parts.append("".join(release.block(b, "Windows")
                                     for b in readme.blocks(heading)))
                rows = {r["id"]: r for r in platforms.rows()}
                version, revision = versions.folder(found[0])
                # What removes it whatever version is installed.
                code = lambda f: (f', ProductCode <code class="product-code">'
                                  f'{esc(msi.product_code(rows[f["platform"]], version, revision))}'
                                  "</code>" if f["kind"] == "msi" else "")
                parts.append(release.elsewhere("Windows") + "<ul>\n" + "".join(
                    f'<li><a href="{names.RELEASES}/{esc(found[0])}/{esc(f["name"])}">'
                    f'{esc(f["name"])}</a>, SHA-256 <code>{esc(f["sha256"])}</code>{code(f)}'
                    "</li>\n" for f in sorted(files, key=lambda f: (f["kind"], f["name"])))
                    + "</ul>\n<p>win32 runs on every Windows, win64 on 64-bit Windows; the "
                    "MSI puts draw on PATH, the zip is draw.exe to unpack anywhere.</p>\n")
            else:
                parts.append(release.elsewhere("Windows"))
        parts.append("</section>\n")
    parts.append("</div>\n")
    return "".join(parts)


def windows_section(certificate):
    """The certificate that signs the Windows files, as Windows shows it:
    its subject, its SHA-1 thumbprint, and its SHA-256 fingerprint."""
    if not certificate:
        return ""
    return ('<h3 id="windows-signature">The Windows files\' signature</h3>\n'
            "<p>Every <code>draw.exe</code> and MSI is signed (Authenticode) by the "
            f'certificate <code class="signer">{esc(certificate["subject"])}</code>, whose '
            "SHA-1 thumbprint, as Windows' certificate dialog and "
            "<code>Get-AuthenticodeSignature</code> show it, is "
            f'<code class="thumbprint">{esc(certificate["sha1"])}</code> and whose SHA-256 '
            f'fingerprint is <code class="sha256">{esc(certificate["sha256"])}</code>.</p>\n')


def keys_section(release):
    """The keys users check before they trust them: every OpenPGP key's
    fingerprint and the minisign public key."""
    parts = ['<h2 id="keys">Keys</h2>\n']
    if release.fingerprints:
        parts.append(f'<p>The OpenPGP keys of <a href="{names.OPENPGP_KEY}">'
                     f"{names.OPENPGP_KEY}</a>, which sign the repositories, by their "
                     "fingerprints, as <code>gpg --show-keys draw.asc</code> prints them:</p>\n"
                     '<ul class="fingerprints">\n'
                     + "".join(f'<li><code class="fingerprint">{esc(f)}</code></li>\n'
                               for f in release.fingerprints) + "</ul>\n")
    if release.minisign:
        parts.append(f'<p>The minisign public key, which signs each version\'s '
                     f"{names.SUMS}, in full, as <code>minisign -P</code> takes it "
                     f'(also in <a href="{names.MINISIGN_KEY}">{names.MINISIGN_KEY}</a>):</p>\n'
                     f'<pre class="minisign"><code>{markup.words_whole(esc(release.minisign))}'
                     "</code></pre>\n")
    return "".join(parts)


def groups(folder, listed):
    """The files of FOLDER that LISTED names, in groups: [(heading,
    [name])], each platform's files with each one's SBOM after it, then
    the source archive, then the rest.  Every file listed is in one
    group."""
    record = manifest.read(folder)
    left = set(listed)
    found = []

    def take(name):
        taken = [n for n in (name, name + names.SBOM_SUFFIX) if n in left]
        left.difference_update(taken)
        return taken

    for row in platforms.rows():
        files = [n for f in record["files"] if f["platform"] == row["id"]
                 and f["kind"] != "sbom" for n in take(f["name"])]
        if files:
            found.append((row["name"], files))
    source = [n for f in manifest.of_kind(record, "source") for n in take(f["name"])]
    if source:
        found.append(("Source", source))
    if left:
        found.append(("Keys, settings, keyring packages and records", sorted(left)))
    return found


def files_table(folder, listed, prefix, label):
    """The table of a version's files, LISTED {name: SHA-256}: a link
    (PREFIX before the name), the size and the SHA-256 of each."""
    rows = []
    for heading, files in groups(folder, listed):
        rows.append(f'<tr><th colspan="3" scope="rowgroup">{esc(heading)}</th></tr>\n')
        for name in files:
            size = os.path.getsize(os.path.join(folder, name))
            kind = ' class="sbom"' if name.endswith(names.SBOM_SUFFIX) else ""
            rows.append(f'<tr{kind}><td class="name" data-label="file">'
                        f'<a href="{esc(prefix + name)}">{esc(name)}</a></td>'
                        f'<td class="size" data-label="size">{size:,} bytes</td>'
                        f'<td class="sha256" data-label="SHA-256"><code>{esc(listed[name])}'
                        "</code></td></tr>\n")
    return (f'<p><a href="{esc(prefix + names.SUMS)}">{names.SUMS}</a> and its signature '
            f'<a href="{esc(prefix + names.SIGNATURE)}">{names.SIGNATURE}</a></p>\n'
            f'<table class="files" data-version="{esc(label)}">\n'
            "<thead><tr><th>file</th><th>size</th><th>SHA-256</th></tr></thead>\n"
            "<tbody>\n" + "".join(rows) + "</tbody>\n</table>\n")


def version_table(site_root, name):
    folder = os.path.join(site_root, names.RELEASES, name)
    prefix = f"{names.RELEASES}/{name}/"
    table = files_table(folder, site.sums(folder), prefix, name)
    if os.path.exists(os.path.join(folder, names.FOLDER_PAGE)):
        table = (f'<p><a href="{esc(prefix + names.FOLDER_PAGE)}">draw {esc(name)}\'s folder '
                 "page</a></p>\n" + table)
    return table


def earlier_section(site_root, current):
    earlier = sorted((v for v in os.listdir(os.path.join(site_root, names.RELEASES))
                      if v != current), key=versions.key, reverse=True)
    if not earlier:
        return ""
    return '<h2 id="earlier">Earlier versions</h2>\n' + "".join(
        f"<details>\n<summary>draw {esc(v)}</summary>\n" + version_table(site_root, v)
        + "</details>\n" for v in earlier)


def install_section(release, text):
    """README's Install section, each system's one-file commands naming
    the files of its newest version that has them."""
    one_file = text.index("\n### One release file\n")
    windows = text.index("\n#### Windows\n", one_file)
    after = re.search(r"\n#{2,4} ", text[windows + 1:])
    end = windows + 1 + after.start() if after else len(text)
    containers = text.index(f"\n### {CONTAINERS}\n", windows)
    from_source = text.index("\n### ", containers + 1)
    def part(text, system):
        # Where no version has the system's files, their commands would
        # name files that are not there: the heading says so instead.
        if release.latest[system]:
            return release.fill(render(text), system)
        return render(text.strip().split("\n")[0]) + release.elsewhere(system)
    return (release.fill(render(text[:one_file])) + part(text[one_file:windows], "Linux")
            + part(text[windows:end], "Windows") + release.fill(render(text[end:containers]))
            + part(text[containers:from_source], CONTAINERS)
            + release.fill(render(text[from_source:])))


def home_page(site_root, current, certificate=None):
    readme = Readme()
    release = Release(site_root, current, certificate)
    sections = dict(readme.sections()[1:])
    first = first_screen(release, readme)
    rest = (f'<h2 id="files">draw {esc(current)}: the files</h2>\n'
            + version_table(site_root, current)
            + release.fill(render(sections["Check a download"])) + keys_section(release)
            + windows_section(certificate)
            + install_section(release, sections["Install"])
            + "".join(release.fill(render(text)) for title, text in sections.items()
                      if title not in ("Install", "Check a download"))
            + earlier_section(site_root, current))
    # Every heading, the first screen's too, has its id and its line in
    # the contents, which stand after the first screen.
    return document(f"draw {current}: {release.facts.description}",
                    markup.contents(first + markup.CONTENTS_HERE + rest), home=False)


def changelog_text(text):
    """CHANGELOG.md as Markdown that keeps its words: a line inside an
    item that starts with a number and a dot is text, not a new list."""
    return re.sub(r"^(\s+)(\d+)\.(\s)", r"\1\2\\.\3", text, flags=re.M)


def folder_page(folder, current, description):
    """The page of a version's FOLDER: every file there but itself, with
    its size and SHA-256, by platform with the SBOMs, and the links to
    SHA256SUMS and its signature."""
    listed = {n: project.sha256(os.path.join(folder, n)) for n in os.listdir(folder)
              if n not in (names.FOLDER_PAGE, names.SUMS, names.SIGNATURE)}
    body = (f"<h1>draw {esc(current)}: the files</h1>\n"
            + files_table(folder, listed, "", current))
    return document(f"draw {current}: {description}", body, top="../../")


def write_folder_page(folder, description):
    """Writes FOLDER's page, before its SHA256SUMS, which lists it."""
    current = os.path.basename(folder)
    with open(os.path.join(folder, names.FOLDER_PAGE), "w") as f:
        f.write(folder_page(folder, current, description))


def write(site_root, current, certificate=None):
    """Writes the pages into SITE_ROOT, whose top holds the keys and whose
    releases/ the versions, CURRENT's among them; CERTIFICATE describes
    the one that signs the Windows files, if any (authenticode.described)."""
    description = project.load().description
    pages = {names.HOME_PAGE: home_page(site_root, current, certificate),
             PAGES["CHANGELOG.md"]: document(
                 f"draw {current}: what changed",
                 render(changelog_text(docs.read("CHANGELOG.md")))),
             PAGES["LICENSE"]: document(f"draw {current}: {description}: license",
                                        "<pre><code>" + markup.words_whole(esc(
                                            docs.read("LICENSE"))) + "</code></pre>\n"),
             ICON: ICON_TEXT}
    for name, text in pages.items():
        with open(os.path.join(site_root, name), "w") as f:
            f.write(text)


class _Tags(html.parser.HTMLParser):
    """What a page's tags hold: scripts, handlers, and every target."""

    def __init__(self):
        super().__init__()
        self.scripts, self.targets, self.commands, self.in_pre = [], [], [], False

    def handle_starttag(self, tag, attrs):
        self.scripts += [tag] if tag == "script" else [
            f"{tag} {k}" for k, _ in attrs if k.lower().startswith("on")]
        self.targets += [v or "" for k, v in attrs if k in ("href", "src", "action")]
        if tag == "pre":
            self.in_pre = True
            self.commands.append("")

    def handle_endtag(self, tag):
        self.in_pre &= tag != "pre"

    def handle_data(self, data):
        if self.in_pre:
            self.commands[-1] += data


def commands(text):
    """The text of every block of commands (a pre) of the page TEXT, as
    a user selects and copies it."""
    tags = _Tags()
    tags.feed(text)
    return tags.commands


def problems(path):
    """What is wrong with the page at PATH: tidy's errors and warnings, a
    script or an event handler, a link or source of another scheme than
    http, https or a relative one, a command (a block) that still holds
    a placeholder."""
    found = []
    p = subprocess.run(["tidy", "-q", "-e", path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if p.returncode:
        found.append("tidy: " + " ".join(p.stdout.split())[:300])
    tags = _Tags()
    with open(path) as f:
        tags.feed(f.read())
    found += [f"a script ({s})" for s in tags.scripts]
    found += [f"a link to {t}" for t in tags.targets if not markup.safe_target(t)]
    found += [f"a command that still holds {', '.join(markup.unfilled(c))}: "
              + " ".join(c.split())[:120] for c in tags.commands if markup.unfilled(c)]
    return found


def check(site_root):
    """Raises project.Stop, naming the page and what is wrong, where a page
    of SITE_ROOT (the top's and each version folder's) breaks problems()."""
    pages = [os.path.join(site_root, n) for n in (names.HOME_PAGE, *PAGES.values())]
    top = os.path.join(site_root, names.RELEASES)
    pages += [os.path.join(top, v, names.FOLDER_PAGE) for v in sorted(os.listdir(top))
              if os.path.exists(os.path.join(top, v, names.FOLDER_PAGE))]
    for path in pages:
        found = problems(path)
        if found:
            raise project.Stop(f"{os.path.relpath(path, site_root)}: " + "; ".join(found))

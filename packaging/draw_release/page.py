"""The site's pages, made from the project's own texts: index.html, the
home page, is README.md's words, with the keys' fingerprints and the
minisign public key after its Install section, then the current version's
files and every earlier version's, each with its size and SHA-256 as its
SHA256SUMS lists them; changelog.html is CHANGELOG.md and license.html
LICENSE, where README's links to them point.  Static HTML and CSS, every
link relative, nothing fetched from elsewhere, the same bytes from the
same site."""

import html
import os

import markdown
from readme import Readme

from . import docs, keys, manifest, names, platforms, site, versions

# README's links to the tree's files: pages of the site, or plain text
# for those a user of the site has no use for.
PAGES = {"CHANGELOG.md": "changelog.html", "LICENSE": "license.html"}

STYLE = """\
body { font: 1rem/1.5 sans-serif; margin: 0 auto; max-width: 56rem; padding: 0 1rem 2rem;
       color: #111; background: #fff; }
h1, h2, h3, h4 { line-height: 1.2; }
pre, code { font-family: monospace; font-size: 0.9rem; }
pre { background: #f4f4f4; padding: 0.5rem; white-space: pre-wrap; overflow-wrap: anywhere; }
code { overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; margin: 0.5rem 0; }
th, td { border-bottom: 1px solid #ddd; padding: 0.25rem 0.5rem; text-align: left;
         vertical-align: top; overflow-wrap: anywhere; }
td.size { white-space: nowrap; }
tr.sbom td { font-size: 0.85rem; color: #444; }
summary { cursor: pointer; font-weight: bold; }
@media (max-width: 40rem) {
  table, thead, tbody, tr, th, td { display: block; }
  thead { display: none; }
  tr { border-bottom: 1px solid #ddd; padding: 0.25rem 0; }
  th, td { border: none; padding: 0 0.25rem; }
}
"""


def document(title, body):
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{html.escape(title)}</title>\n<style>\n{STYLE}</style>\n</head>\n"
            f"<body>\n<main>\n{body}</main>\n</body>\n</html>\n")


def render(text):
    """TEXT as HTML, its links to the tree's files the site's pages, or
    plain text."""
    return markdown.markdown(docs.archive_readme(text, PAGES, labels=False),
                             extensions=["tables"], output_format="html") + "\n"


def keys_section(top):
    """The keys users check before they trust them, from the site's
    top: every OpenPGP key's fingerprint and the minisign public key."""
    parts = ['<h2 id="keys">Keys</h2>\n']
    asc = os.path.join(top, names.OPENPGP_KEY)
    if os.path.exists(asc):
        with open(asc, "rb") as f:
            found = keys.fingerprints(f.read())
        parts.append(f'<p>The OpenPGP keys of <a href="{names.OPENPGP_KEY}">'
                     f"{names.OPENPGP_KEY}</a>, which sign the repositories, by their "
                     "fingerprints, as <code>gpg --show-keys draw.asc</code> prints them:</p>\n"
                     '<ul class="fingerprints">\n'
                     + "".join(f'<li><code class="fingerprint">{f}</code></li>\n' for f in found)
                     + "</ul>\n")
    pub = os.path.join(top, names.MINISIGN_KEY)
    if os.path.exists(pub):
        with open(pub) as f:
            key = f.read().splitlines()[-1]
        parts.append(f'<p>The minisign public key, which signs each version\'s '
                     f"{names.SUMS}, in full, as <code>minisign -P</code> takes it "
                     f'(also in <a href="{names.MINISIGN_KEY}">{names.MINISIGN_KEY}</a>):</p>\n'
                     f'<pre class="minisign">{html.escape(key)}</pre>\n')
    return "".join(parts)


def groups(folder, listed):
    """The files of FOLDER that its SHA256SUMS LISTED, in groups:
    [(heading, [name])], each platform's files with each one's SBOM after
    it, then the source archive, then the rest.  Every file listed is in
    one group."""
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
        found.append(("Keys, settings and keyring packages", sorted(left)))
    return found


def files_table(site_root, folder_name):
    """The table of a version's files: a link, the size and the SHA-256
    of each."""
    folder = os.path.join(site_root, names.RELEASES, folder_name)
    listed = site.sums(folder)
    href = lambda n: f"{names.RELEASES}/{folder_name}/{n}"
    rows = []
    for heading, files in groups(folder, listed):
        rows.append(f'<tr><th colspan="3" scope="rowgroup">{html.escape(heading)}</th></tr>\n')
        for name in files:
            size = os.path.getsize(os.path.join(folder, name))
            kind = ' class="sbom"' if name.endswith(names.SBOM_SUFFIX) else ""
            rows.append(f'<tr{kind}><td class="name"><a href="{href(name)}">{html.escape(name)}'
                        f'</a></td><td class="size">{size:,} bytes</td>'
                        f'<td class="sha256"><code>{listed[name]}</code></td></tr>\n')
    return (f'<p><a href="{href(names.SUMS)}">{names.SUMS}</a> and its signature '
            f'<a href="{href(names.SIGNATURE)}">{names.SIGNATURE}</a></p>\n'
            f'<table class="files" data-version="{folder_name}">\n'
            "<thead><tr><th>file</th><th>size</th><th>SHA-256</th></tr></thead>\n"
            "<tbody>\n" + "".join(rows) + "</tbody>\n</table>\n")


def versions_sections(site_root, current):
    """The current version's files, then every earlier version's, newest
    first."""
    earlier = sorted((v for v in os.listdir(os.path.join(site_root, names.RELEASES))
                      if v != current), key=versions.key, reverse=True)
    parts = [f'<h2 id="files">draw {html.escape(current)}: the files</h2>\n',
             files_table(site_root, current)]
    if earlier:
        parts.append('<h2 id="earlier">Earlier versions</h2>\n')
        for version in earlier:
            parts.append(f"<details>\n<summary>draw {html.escape(version)}</summary>\n"
                         + files_table(site_root, version) + "</details>\n")
    return "".join(parts)


def write(site_root, current):
    """Writes the pages into SITE_ROOT, whose top holds the keys and whose
    releases/ the versions, CURRENT's among them."""
    sections = Readme().sections()
    intro = sections[0][1]
    install = next(text for title, text in sections if title == "Install")
    others = [text for title, text in sections[1:] if title != "Install"]
    body = (render(intro) + render(install) + keys_section(site_root)
            + versions_sections(site_root, current) + "".join(render(s) for s in others))
    pages = {names.HOME_PAGE: document("draw", body),
             PAGES["CHANGELOG.md"]: document("draw: what changed",
                                             render(docs.read("CHANGELOG.md"))),
             PAGES["LICENSE"]: document("draw: license", "<pre>" + html.escape(
                 docs.read("LICENSE")) + "</pre>\n")}
    for name, text in pages.items():
        with open(os.path.join(site_root, name), "w") as f:
            f.write(text)

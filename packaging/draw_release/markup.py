"""Markdown made HTML for the site's pages, as text and nothing more: raw
HTML in README.md or CHANGELOG.md is escaped, a link or an image whose
target is not http, https, relative or # is made plain text, each header
cell's name goes to every cell of its column (data-label, which the
narrow layout shows), and every h2 and h3 gets an id for the table of
contents.  Every other value a page carries passes esc()."""

import html
import re
import urllib.parse
import xml.etree.ElementTree as etree

import markdown
from markdown.treeprocessors import Treeprocessor

SAFE_SCHEMES = {"", "http", "https"}


def esc(value):
    return html.escape(str(value), quote=True)


def safe_target(target):
    """Whether TARGET is an http or https address, a relative one or a #."""
    scheme = urllib.parse.urlsplit(target.strip()).scheme.lower()
    return scheme in SAFE_SCHEMES and not target.strip().startswith("//")


class _Sanitize(Treeprocessor):
    def run(self, root):
        for parent in root.iter():
            for k, el in enumerate(list(parent)):
                if el.tag in ("a", "img"):
                    attribute = "href" if el.tag == "a" else "src"
                    if not safe_target(el.get(attribute, "")):
                        text = el.text if el.tag == "a" else el.get("alt", "")
                        span = etree.Element("span")
                        span.text, span.tail = text, el.tail
                        span.extend(list(el))
                        parent.remove(el)
                        parent.insert(k, span)
                if el.tag == "table":
                    names = [th.text or "" for th in el.iter("th")]
                    for tr in el.iter("tr"):
                        for n, td in enumerate(tr.findall("td")):
                            if n < len(names):
                                td.set("data-label", names[n])


class _Text(markdown.Extension):
    def extendMarkdown(self, md):
        # Raw HTML is text here: neither a block nor inline.
        md.preprocessors.deregister("html_block")
        md.inlinePatterns.deregister("html")
        md.treeprocessors.register(_Sanitize(md), "draw_sanitize", 0)


def render(text):
    """The Markdown TEXT as HTML, as text alone."""
    return markdown.markdown(text, extensions=["tables", _Text()], output_format="html") + "\n"


def slug(text, taken):
    base = re.sub(r"[^a-z0-9]+", "-", html.unescape(re.sub(r"<[^>]+>", "", text)).lower())
    base = base.strip("-") or "section"
    found, n = base, 2
    while found in taken:
        found, n = f"{base}-{n}", n + 1
    taken.add(found)
    return found


# Where contents() is to stand in a body it is given.
CONTENTS_HERE = "<!-- contents -->\n"
HEADING = re.compile(r"<h([23])(?: id=\"([^\"]*)\")?>(.*?)</h\1>", re.S)


def contents(body, title="Contents"):
    """BODY with an id on every h2 and h3, and at CONTENTS_HERE a table of
    contents of them all, in their order, its own heading among them."""
    taken = set()
    found = []
    here = f'<h2 id="contents">{esc(title)}</h2>'

    def named(m):
        level, given, text = m.group(1), m.group(2), m.group(3)
        name = given if given and given not in taken else slug(text, taken)
        taken.add(name)
        found.append((level, name, text))
        return f'<h{level} id="{name}">{text}</h{level}>'
    body = HEADING.sub(named, body.replace(CONTENTS_HERE, here + "\n"))
    toc = ['<nav aria-labelledby="contents">\n' + here + "\n<ul>\n"]
    for level, name, text in found:
        plain = re.sub(r"<[^>]+>", "", text)
        toc.append(f'<li class="h{level}"><a href="#{name}">{plain}</a></li>\n')
    toc.append("</ul>\n</nav>\n")
    return body.replace(here + "\n", "".join(toc), 1)


# The words that stand for a release's values in README's commands:
# FINGERPRINTS the OpenPGP keys' fingerprints, separated by spaces; KEY
# the minisign public key; KEYID the last 8 digits of a key's
# fingerprint, in lower case, its word once for each key; THUMBPRINT the
# SHA-1 thumbprint of the certificate that signs the Windows files.
PLACEHOLDERS = ("VERSION", "REVISION", "KEY", "KEYID", "FINGERPRINTS", "THUMBPRINT", "REGISTRY",
                "DIGEST")


def placeholder(word):
    """WORD where it stands for a value in a command: with no letter or
    digit next to it, so that _, - and . bound it, as in
    draw_VERSION-1_amd64.deb, and KEY inside KEYID stays apart."""
    return re.compile(rf"(?<![A-Za-z0-9]){word}(?![A-Za-z0-9])")


def unfilled(text):
    """The placeholders that TEXT, a command, still holds."""
    return [word for word in PLACEHOLDERS if placeholder(word).search(text)]


def fill(block, words, key_ids):
    """A block of commands, escaped HTML, with the placeholders of WORDS
    filled in, and each word that holds KEYID once for each of KEY_IDS."""
    for word, value in words.items():
        block = placeholder(word).sub(lambda m, v=esc(value): v, block)
    keyid = placeholder("KEYID")
    return re.sub(r"[^\s;&|]+", lambda m: " ".join(
        keyid.sub(k, m.group(0)) for k in key_ids) if keyid.search(m.group(0))
        else m.group(0), block)


TABLE_TAG = re.compile(r"<(/?)(table|thead|tbody|tr|th|td)\b([^>]*)>")


def table_roles(body):
    """BODY with each table's parts' roles in their tags: a table that a
    narrow screen restyles as blocks keeps its rows, column headers and
    cells in the accessibility tree."""
    in_head = False

    def role(m):
        nonlocal in_head
        end, tag, rest = m.groups()
        if tag == "thead":
            in_head = not end
        if end or "role=" in rest:
            return m.group(0)
        name = {"table": "table", "thead": "rowgroup", "tbody": "rowgroup", "tr": "row",
                "td": "cell"}.get(tag) or ("columnheader" if in_head else "rowheader")
        return f'<{tag} role="{name}"{rest}>'
    return TABLE_TAG.sub(role, body)


PRE = re.compile(r"(<pre[^>]*><code[^>]*>)(.*?)(</code></pre>)", re.S)


# A word of a block: a run of anything but white space, its entities
# whole.
WORD = re.compile(r"(?:[^\s<&]|&#?\w+;)+")


def words_whole(block):
    """A block, escaped HTML, each word in a span that does not break: a
    browser then wraps a line at its spaces alone, never after a hyphen,
    and what is copied is the same text."""
    return WORD.sub(lambda m: f'<span class="w">{m.group(0)}</span>', block)


def lines_hang(block):
    """A block, escaped HTML, each line in a span of its own, its newline
    within, which the style indents where the line wraps: a reader tells
    a wrapped line from the next command, and what is copied is the same
    text."""
    lines = block.split("\n")
    return "".join(f'<span class="l">{line}\n</span>' for line in lines[:-1]) + (
        f'<span class="l">{lines[-1]}</span>' if lines[-1] else "")


def fill_blocks(body, words, key_ids):
    """Every block of code in BODY filled in (fill()), its words whole and
    its lines hanging."""
    return PRE.sub(lambda m: m.group(1) + lines_hang(words_whole(fill(m.group(2), words,
                                                                      key_ids)))
                   + m.group(3), body)

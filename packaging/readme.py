"""README.md, read by a Markdown parser (Debian's python3-markdown-it):
the one place that knows its structure.  The release, its tests, the
program's tests and .ci/source-build ask it for README's sections, the
blocks of code under a heading, the install ways, the inline commands,
the tables and the links, and never read README.md themselves.

    python3 packaging/readme.py lines HEADING   each line of the blocks of
                                                code under HEADING
    python3 packaging/readme.py inline HEADING  each inline code span there
"""

import os
import re
import sys

from markdown_it import MarkdownIt

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Readme:
    def __init__(self, root=ROOT):
        with open(os.path.join(root, "README.md")) as f:
            self.text = f.read()
        self.lines = self.text.splitlines(keepends=True)
        self.tokens = parse(self.text)
        # Each heading: (level, title, index of its token, first line).
        self.headings = [(int(t.tag[1]), self.tokens[k + 1].content, k, t.map[0])
                         for k, t in enumerate(self.tokens) if t.type == "heading_open"]

    def _span(self, title):
        """(first token, end token, first line, end line) of the part under
        the heading TITLE, up to the next heading of its level or above."""
        for n, (level, found, k, line) in enumerate(self.headings):
            if found == title:
                later = [h for h in self.headings[n + 1:] if h[0] <= level]
                end = later[0] if later else (0, "", len(self.tokens), len(self.lines))
                return k, end[2], line, end[3]
        raise KeyError(f"README.md has no heading {title!r}")

    def title(self):
        return self.headings[0][1]

    def sections(self):
        """[(title, text)] of the part before the first ## heading (under
        the title None) and each ## section, heading included, as written."""
        starts = [(t, line) for level, t, _, line in self.headings if level == 2]
        bounds = [(None, 0)] + starts + [("", len(self.lines))]
        return [(t, "".join(self.lines[a:bounds[n + 1][1]]))
                for n, (t, a) in enumerate(bounds[:-1])]

    def section(self, title):
        _, _, a, b = self._span(title)
        return "".join(self.lines[a:b])

    def subheadings(self, title):
        """The headings within the part under TITLE, as (level, title)."""
        k, end, _, _ = self._span(title)
        return [(level, t) for level, t, j, _ in self.headings if k < j < end]

    def blocks(self, title):
        """The blocks of code directly under the heading TITLE, before any
        heading within it: each a list of its lines."""
        k, end, _, _ = self._span(title)
        inner = [j for _, _, j, _ in self.headings if k < j < end]
        stop = inner[0] if inner else end
        return [t.content.rstrip("\n").split("\n") for t in self.tokens[k:stop]
                if t.type in ("code_block", "fence")]

    def lines_under(self, title):
        """Every line of every block of code in the part under TITLE."""
        k, end, _, _ = self._span(title)
        return [line for t in self.tokens[k:end] if t.type in ("code_block", "fence")
                for line in t.content.rstrip("\n").split("\n")]

    def inline_code(self, title):
        """Every inline code span in the part under TITLE, in order."""
        k, end, _, _ = self._span(title)
        return [c.content for t in self.tokens[k:end] if t.type == "inline"
                for c in t.children or [] if c.type == "code_inline"]

    def install_ways(self, section="Install"):
        """{heading: (install lines, remove lines)} for each way to install
        under SECTION: a #### heading, or a ### one with a block of code
        of its own; the lines of its blocks before "To remove it", and
        what that says, the block after it or else its inline commands."""
        found = {}
        for level, title in self.subheadings(section):
            k, end, _, _ = self._span(title)
            inner = [j for _, _, j, _ in self.headings if k < j < end]
            part = self.tokens[k:inner[0] if inner else end]
            install, remove, inline, removing = [], [], [], False
            for t in part:
                if t.type == "inline" and "To remove it" in t.content and not removing:
                    removing = True
                    after = " ".join(t.content.split("To remove it", 1)[1].split())
                    inline = [c.content for c in t.children if c.type == "code_inline"
                              and c.content in after]
                elif t.type in ("code_block", "fence"):
                    lines = t.content.rstrip("\n").split("\n")
                    if not removing:
                        install += lines
                    elif not remove:
                        remove = lines
            remove = remove or inline
            if level == 4 or install:
                found[title] = (install, remove)
        return found

    def table(self, title):
        """The rows of the first table under TITLE, header first, each a
        list of its cells' text as written."""
        k, end, _, _ = self._span(title)
        rows, row = [], None
        for t in self.tokens[k:end]:
            if t.type == "tr_open":
                row = []
            elif t.type == "inline" and row is not None:
                row.append(t.content)
            elif t.type == "tr_close":
                rows.append(row)
                row = None
            elif t.type == "table_close":
                break
        return rows

    def links(self):
        """Every link of README, as (its text as written, its target)."""
        return links(self.text)

    def addresses(self):
        """Every http or https address README names, in its links, its
        blocks of code, its inline code or its text."""
        return sorted(set(re.findall(r"https?://[^\s`'\"()<>]+", self.text))
                      | {t for _, t in self.links() if re.match(r"https?://", t)})


def parse(text):
    return MarkdownIt("commonmark").enable("table").parse(text)


def links(text):
    """Every link of the Markdown TEXT, as (its text as written, its
    target), in order."""
    found = []
    for t in parse(text):
        children = t.children or []
        for n, c in enumerate(children):
            if c.type == "link_open":
                close = next(j for j in range(n, len(children))
                             if children[j].type == "link_close")
                label = "".join(x.markup + x.content + x.markup
                                if x.type == "code_inline" else x.content
                                for x in children[n + 1:close])
                found.append((label, c.attrs["href"]))
    return found


def main(args):
    if len(args) != 2 or args[0] not in ("lines", "inline"):
        sys.exit(__doc__)
    readme = Readme()
    try:
        found = (readme.lines_under if args[0] == "lines" else readme.inline_code)(args[1])
    except KeyError as e:
        sys.exit(f"readme.py: {e.args[0]}")
    for item in found:
        print(item)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    main(sys.argv[1:])

"""The site as users open it: served on 127.0.0.1 and loaded in headless
Chromium at 360 and 1280 pixels wide.  The home page is valid HTML
(tidy), runs no script and fetches nothing from another address; it is
no wider than a 360-pixel phone; the fingerprints and the minisign key
it shows are the site's draw.asc's and draw.pub's; each version's table
lists exactly what that version's SHA256SUMS lists, with its checksums;
and every link answers 200.

    /usr/bin/python3 -m pytest tests/release/site_test.py --site=build/site

best with a site of two releases or more (.ci/next-version's); it keeps
the screenshots in its temporary folder, whose path it prints.
"""

import base64
import html.parser
import os
import re
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest

from common import SOURCE, required
from draw_release import contents, docs, keys, kinds, markup, names, oci, page, project, site, versions
from readme import Readme
from roots import serve

browser_module = pytest.importorskip("browser")
PAGES = [names.HOME_PAGE, *page.PAGES.values()]


@pytest.fixture(scope="module")
def root(request):
    return os.path.abspath(required(request, "--site"))


@pytest.fixture(scope="module")
def url(root):
    httpd, address = serve(root)
    yield address + "/"
    httpd.shutdown()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    if not browser_module.CHROMIUM:
        pytest.skip("no chromium")
    opened = browser_module.Browser(str(tmp_path_factory.mktemp("chromium-profile")))
    yield opened
    opened.close()


class Links(html.parser.HTMLParser):
    """Every address a page names, and the scripts it has."""

    def __init__(self):
        super().__init__()
        self.addresses, self.scripts = [], 0

    def handle_starttag(self, tag, attrs):
        self.scripts += tag == "script"
        self.addresses += [v for k, v in attrs if k in ("href", "src", "action") and v]


def parsed(root, name):
    links = Links()
    with open(os.path.join(root, name)) as f:
        links.feed(f.read())
    return links


@pytest.mark.parametrize("name", PAGES)
def test_valid_html_without_scripts_or_addresses_elsewhere(root, name):
    p = subprocess.run(["tidy", "-q", "-e", os.path.join(root, name)],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert p.returncode == 0, p.stdout
    links = parsed(root, name)
    assert links.scripts == 0
    absolute = [a for a in links.addresses if urllib.parse.urlsplit(a).scheme
                or a.startswith(("/", "//"))]
    assert absolute == [], "links that are not relative"


# Where the screenshots stay, for a person to look at.
SHOTS = os.path.join(SOURCE, "build", "screenshots")
SCREENS = {360: 740, 1280: 800}


# (width, the text's size): phones to wide screens, and a phone whose
# reader has the text at twice its size.
SIZES = [(360, 100), (768, 100), (1280, 100), (1920, 100), (360, 200)]
# How wide the page is, and which family's box is wider than its column.
WIDTHS = """(() => ({page: Math.max(document.documentElement.scrollWidth,
                                 document.body.scrollWidth),
  over: [...document.querySelectorAll('.family')].filter(e =>
    e.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5
    || e.scrollWidth > e.clientWidth + 1).map(e => e.id)}))()"""


@pytest.mark.parametrize("width, text", SIZES, ids=[f"{w}-{t}%" for w, t in SIZES])
def test_readable_without_scrolling_sideways(width, text, browser, url):
    """The page never scrolls sideways and each family's box fits its
    column; a block may scroll within itself, where one word is wider."""
    browser.load(url, width, SCREENS.get(width, 900))
    if text != 100:
        browser.evaluate(f"document.documentElement.style.fontSize = '{text}%'")
    os.makedirs(SHOTS, exist_ok=True)
    for whole in (True, False):
        shot = os.path.join(SHOTS, f"home-{width}-{text}{'' if whole else '-first-screen'}.png")
        browser.screenshot(shot, whole=whole)
        print(f"screenshot: {shot}")
    shown = browser.evaluate(WIDTHS)
    assert shown["page"] <= width, f"the page is {shown['page']} pixels wide at {width}"
    assert shown["over"] == []


def luminance(color):
    """The relative luminance of a CSS rgb() or rgba() colour (WCAG 2.1)."""
    values = [float(v) for v in re.findall(r"[\d.]+", color)[:3]]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
              for c in (v / 255 for v in values)]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


# Each kind of text the page shows, with the background it stands on.
COLOURS = """(() => {
  const bg = e => { for (; e; e = e.parentElement) { const c = getComputedStyle(e)
    .backgroundColor; if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') return c; }
    return 'rgb(255, 255, 255)'; };
  return ['body', 'p', 'a', 'p code', 'pre code', 'td', 'tr.sbom td', 'h2', 'summary']
    .map(s => document.querySelector(s)).filter(e => e)
    .map(e => [e.tagName, getComputedStyle(e).color, bg(e)]);
})()"""


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_every_text_stands_out_in_either_colour_scheme(scheme, browser, url):
    """WCAG 2.1 AA: 4.5:1 for every text against its background; in dark
    mode the page is dark."""
    browser.call("Emulation.setEmulatedMedia",
                 features=[{"name": "prefers-color-scheme", "value": scheme}])
    try:
        browser.load(url, 1280)
        found = browser.evaluate(COLOURS)
        background = browser.evaluate("getComputedStyle(document.body).backgroundColor")
    finally:
        browser.call("Emulation.setEmulatedMedia", features=[])
    assert (luminance(background) < 0.1) == (scheme == "dark"), background
    low = [(tag, fg, bg, round(contrast(fg, bg), 2)) for tag, fg, bg in found
           if contrast(fg, bg) < 4.5]
    assert low == []


@pytest.mark.parametrize("width", [360, 1280])
def test_tables_keep_their_headers_for_a_screen_reader(width, browser, url):
    """However narrow screens restyle them, the tables' column headers
    stay in the accessibility tree."""
    browser.load(url, width)
    tree = browser.call("Accessibility.getFullAXTree")["nodes"]
    roles = [n.get("role", {}).get("value") for n in tree if not n.get("ignored")]
    # Those of earlier versions are in folded details, out of the tree.
    shown = lambda s: browser.evaluate(f"[...document.querySelectorAll('{s}')]"
                                       ".filter(e => e.checkVisibility()).length")
    assert shown("thead th") and roles.count("columnheader") == shown("thead th")
    assert roles.count("table") == shown("table")


def test_printed_every_command_is_whole(browser, url, root, tmp_path):
    """Printed to PDF, every block of commands is there whole: wrapped, not
    cut off at the edge of the page."""
    browser.load(url, 1280)
    data = browser.call("Page.printToPDF", printBackground=False)["data"]
    pdf = tmp_path / "page.pdf"
    pdf.write_bytes(base64.b64decode(data))
    text = subprocess.run(["pdftotext", str(pdf), "-"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    # Without the white space where lines wrap, and without hyphens, which
    # pdftotext takes out where a line ends in one.
    bare = lambda t: re.sub(r"[\s-]+", "", t)
    missing = [b for b in blocks_of(root, names.HOME_PAGE).blocks
               if bare(html.unescape(b)) not in bare(text)]
    assert missing == []


FIRST_SCREEN = """(() => {
  const seen = s => [...document.querySelectorAll(s)].map(e => {
    const r = e.getBoundingClientRect();
    return [e.id || e.textContent.trim().slice(0, 30), r.top >= 0 && r.bottom <= innerHeight];
  });
  // A family's box: its heading, and the first three lines of what
  // follows it; the rest may continue below the fold.
  const begun = [...document.querySelectorAll('.family')].map(e => {
    const heading = e.querySelector('h3'), next = heading.nextElementSibling;
    const line = parseFloat(getComputedStyle(next).lineHeight) || 20;
    return [e.id, heading.getBoundingClientRect().top >= 0 &&
            next.getBoundingClientRect().top + 3 * line <= innerHeight];
  });
  return {title: seen('h1'), version: seen('#version'), families: begun,
          ways: seen('.ways a[href^="#get-"]'), text: document.querySelector('#version')
          .textContent};
})()"""


def test_the_first_screen(browser, url, root):
    """At 1280x800: what draw is, the version and, for each family of
    systems, its box with its heading and the first lines of its command;
    at 360x740 the version and the way to each family's lines."""
    current = max(os.listdir(os.path.join(root, names.RELEASES)), key=versions.key)
    for width, wanted in ((1280, ("title", "version", "families")),
                          (360, ("title", "version", "ways"))):
        browser.load(url, width, SCREENS[width])
        shown = browser.evaluate(FIRST_SCREEN)
        assert shown["text"].startswith(f"draw {current}")
        for what in wanted:
            assert shown[what] and all(v for _, v in shown[what]), (width, what, shown[what])
        assert len(shown["ways"]) == len(page.FAMILIES)


def pages_of(root):
    found = list(PAGES)
    top = os.path.join(root, names.RELEASES)
    found += [f"{names.RELEASES}/{v}/{names.FOLDER_PAGE}" for v in sorted(os.listdir(top))
              if os.path.exists(os.path.join(top, v, names.FOLDER_PAGE))]
    return found


class Blocks(html.parser.HTMLParser):
    """The text of every pre, the headings' levels and ids, and the
    targets of the table of contents."""

    def __init__(self):
        super().__init__()
        self.blocks, self.headings, self.contents = [], [], []
        self.in_pre = self.in_nav = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "pre":
            self.in_pre = True
            self.blocks.append("")
        elif tag in ("h2", "h3"):
            self.headings.append((tag, attrs.get("id")))
        elif tag == "nav":
            self.in_nav = True
        elif tag == "a" and self.in_nav:
            self.contents.append(attrs.get("href"))

    def handle_endtag(self, tag):
        self.in_pre &= tag != "pre"
        self.in_nav &= tag != "nav"

    def handle_data(self, data):
        if self.in_pre:
            self.blocks[-1] += data


def blocks_of(root, name):
    found = Blocks()
    with open(os.path.join(root, name)) as f:
        found.feed(f.read())
    return found


def test_no_command_is_left_to_fill_in(root):
    for name in pages_of(root):
        for block in blocks_of(root, name).blocks:
            assert not markup.unfilled(block), (name, block)


def test_every_heading_has_an_id_and_a_line_in_the_contents(root):
    found = blocks_of(root, names.HOME_PAGE)
    ids = [i for _, i in found.headings]
    assert None not in ids and len(set(ids)) == len(ids)
    assert found.contents == [f"#{i}" for i in ids]
    assert "contents" in ids


WRAPPING = """[...document.querySelectorAll('pre')].map(pre => {
  const style = getComputedStyle(pre);
  const walk = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
  const loose = [];
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const holder = getComputedStyle(n.parentElement).whiteSpace;
    if (/\\S/.test(n.data) && !['nowrap', 'pre'].includes(holder)) loose.push(n.data);
  }
  return [style.whiteSpace, style.overflowX, loose.slice(0, 3)];
})"""


@pytest.mark.parametrize("width", sorted(SCREENS))
def test_commands_wrap_at_spaces_alone(width, browser, url, root):
    """Every pre breaks a line only between words, and scrolls within
    itself where one word is wider than the screen."""
    for name in pages_of(root):
        browser.load(url + name, width, SCREENS[width])
        for white_space, overflow, loose in browser.evaluate(WRAPPING):
            assert white_space in ("pre", "pre-wrap") and overflow in ("auto", "scroll"), name
            assert loose == [], f"{name}: words that may break: {loose}"


def test_each_folder_page_lists_its_sha256sums(browser, url, root):
    top = os.path.join(root, names.RELEASES)
    folders = [v for v in os.listdir(top)
               if os.path.exists(os.path.join(top, v, names.FOLDER_PAGE))]
    assert folders, "no version's folder has its page"
    for version in folders:
        browser.load(f"{url}{names.RELEASES}/{version}/{names.FOLDER_PAGE}", 1280)
        rows = browser.evaluate("""[...document.querySelectorAll('table.files tbody tr')]
            .filter(r => r.querySelector('td.name')).map(r =>
              [r.querySelector('td.name').textContent, r.querySelector('td.sha256').textContent])""")
        listed = site.sums(os.path.join(top, version))
        del listed[names.FOLDER_PAGE]
        assert sorted(map(tuple, rows)) == sorted(listed.items()), version
        links = browser.evaluate("[...document.querySelectorAll('a')].map(a => "
                                 "a.getAttribute('href'))")
        assert {names.SUMS, names.SIGNATURE, f"../../{names.HOME_PAGE}"} <= set(links)


def words(text):
    return re.findall(r"[A-Za-z0-9]+", text)


def test_the_changelog_is_whole_and_its_markup_text(browser, url, root):
    """Each item's words on changelog.html are CHANGELOG.md's, a line that
    starts with a number and a dot among them; markup in an item is text:
    no script, image or javascript: link comes of it."""
    browser.load(url + page.PAGES["CHANGELOG.md"], 1280)
    shown = browser.evaluate("[...document.querySelectorAll('li')].map(li => li.textContent)")
    # The CHANGELOG.md of the tree that made the site.
    tree = os.path.dirname(os.path.dirname(root))
    items = []
    for _, _, lines in docs.entries(docs.read("CHANGELOG.md", tree)):
        for line in lines:
            if line.startswith("- "):
                items.append(line[2:])
            else:
                items[-1] += " " + line
    # A link's target is not shown, only its text.
    items = [re.sub(r"\]\([^)]*\)", "]", i) for i in items]
    assert [words(t) for t in shown[:len(items)]] == [words(i) for i in items]
    assert browser.evaluate("document.querySelectorAll('script, img, a[href^=\"javascript\"]')"
                            ".length") == 0
    for item, text in zip(items, shown):
        for tag in ("<script>", "onerror", "<stdin>"):
            assert (tag in item) == (tag in text), (tag, text)


def test_the_keys_shown_are_the_sites(browser, url, root):
    browser.load(url, 1280)
    shown = browser.evaluate(
        "[...document.querySelectorAll('.fingerprint')].map(e => e.textContent)")
    with open(os.path.join(root, names.OPENPGP_KEY), "rb") as f:
        keyring = f.read()
    printed = subprocess.run(["gpg", "--batch", "--show-keys"], input=keyring,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    assert shown and shown == [l.strip() for l in printed.splitlines()
                               if l.strip() in keys.fingerprints(keyring)]
    minisign = browser.evaluate("document.querySelector('.minisign').textContent")
    with open(os.path.join(root, names.MINISIGN_KEY)) as f:
        assert minisign == f.read().splitlines()[-1]


def test_each_versions_table_is_its_sha256sums(browser, url, root):
    browser.load(url, 1280)
    tables = browser.evaluate("""
        Object.fromEntries([...document.querySelectorAll('table.files')].map(t =>
          [t.dataset.version, [...t.querySelectorAll('tbody tr')].filter(r =>
            r.querySelector('td.name')).map(r => [r.querySelector('td.name').textContent,
              r.querySelector('td.sha256').textContent])]))""")
    versions = sorted(os.listdir(os.path.join(root, names.RELEASES)))
    assert sorted(tables) == versions
    for version in versions:
        listed = site.sums(os.path.join(root, names.RELEASES, version))
        assert sorted(map(tuple, tables[version])) == sorted(listed.items()), version


def test_every_link_answers_200(browser, url, root):
    found = set()
    for name in PAGES:
        browser.load(url + name, 1280)
        found |= set(browser.evaluate("[...document.querySelectorAll('a[href]')]"
                                      ".map(a => a.href)"))
    assert found
    failed = []
    for address in sorted(found):
        try:
            with urllib.request.urlopen(urllib.request.Request(address, method="HEAD")) as r:
                status = r.status
        except urllib.error.HTTPError as e:
            status = e.code
        if status != 200:
            failed.append(f"{address}: {status}")
    assert failed == []


# (a command as README writes it, as the page fills it in): a
# placeholder is bounded by anything but a letter or a digit.
FILLED = [
    ("./draw_VERSION-1_amd64.deb", "./draw_1.2.3-1_amd64.deb"),
    ("draw-VERSION-REVISION.x86_64.rpm", "draw-1.2.3-4.x86_64.rpm"),
    ("minisign -P KEY", "minisign -P RWkey"),
    ("sudo rpm -e gpg-pubkey-KEYID && echo KEYIDS",
     "sudo rpm -e gpg-pubkey-aaaa gpg-pubkey-bbbb && echo KEYIDS"),
    ("awk -v want='FINGERPRINTS'", "awk -v want='F1 F2'"),
    ("VERSIONS KEYRING", "VERSIONS KEYRING"),
]


@pytest.mark.parametrize("written, shown", FILLED)
def test_placeholders_are_filled_wherever_they_stand(written, shown):
    assert markup.fill(written, {"VERSION": "1.2.3", "REVISION": "4", "KEY": "RWkey",
                                 "FINGERPRINTS": "F1 F2"}, ["aaaa", "bbbb"]) == shown


def test_the_pages_check_refuses_a_command_left_to_fill_in(tmp_path):
    page_path = tmp_path / "index.html"
    page_path.write_text('<!DOCTYPE html>\n<html lang="en"><head><title>t</title></head>'
                         "<body><p>VERSION in prose</p><pre><code>sudo apt-get install "
                         "./draw_VERSION-1_amd64.deb</code></pre></body></html>\n")
    (found,) = page.problems(str(page_path))
    assert "still holds VERSION" in found and "draw_VERSION-1_amd64.deb" in found


def test_headings_go_down_one_level_at_a_time(root):
    """h1, then h2s, each h3 under an h2: a screen reader's outline of
    the page, the first screen's families under a heading of their own."""
    with open(os.path.join(root, names.HOME_PAGE)) as f:
        levels = [int(n) for n in re.findall(r"<h([1-6])[ >]", f.read())]
    assert levels[0] == 1 and levels.count(1) == 1
    assert [(a, b) for a, b in zip(levels, levels[1:]) if b > a + 1] == []


def test_the_first_screen_says_what_readme_says_and_dates_the_version_by_its_changelog(
        browser, url, root):
    """README's example line follows its first paragraph; the version's
    date is its CHANGELOG entry's, which the packages' changelogs show,
    and each earlier version's folder page is named by its version."""
    current = max(os.listdir(os.path.join(root, names.RELEASES)), key=versions.key)
    browser.load(url, 1280)
    example = browser.evaluate("document.querySelector('.intro pre').textContent")
    readme = Readme(SOURCE)
    block = readme.blocks(readme.title())[0]
    assert example.strip() == "\n".join(block).strip()
    # The CHANGELOG.md of the tree that made the site.
    tree = os.path.dirname(os.path.dirname(root))
    dated = {v: d.isoformat() for v, d, _ in docs.entries(docs.read("CHANGELOG.md", tree))}
    shown = browser.evaluate("document.querySelector('#version').textContent")
    assert shown == f"draw {current}, released {dated[current]}"
    links = browser.evaluate("[...document.querySelectorAll('a')].filter(a => "
                             "a.getAttribute('href').endsWith('/index.html') && "
                             "!a.closest('table')).map(a => [a.getAttribute('href'), "
                             "a.textContent])")
    assert links and all(href.split("/")[1] in text for href, text in links), links


# A block's line that wraps at 360 pixels: where its first word and the
# first word of its next visual line begin, and the block's text as
# copied.
WRAPPED = """(() => {
  for (const line of document.querySelectorAll('pre .l')) {
    const words = [...line.querySelectorAll('.w')].map(w => w.getBoundingClientRect());
    const next = words.find(r => r.top > words[0].top + 1);
    if (!next) continue;
    const block = line.closest('pre'), range = document.createRange();
    range.selectNodeContents(block);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return {first: words[0].left, next: next.left, copied: getSelection().toString(),
            text: block.textContent};
  }
  return null;
})()"""


def test_a_wrapped_line_hangs_and_is_copied_as_written(browser, url):
    """At 360 pixels a long command wraps: its next visual line begins
    further in than its first, and what a user copies is the block's
    text, without the indent."""
    browser.load(url, 360)
    shown = browser.evaluate(WRAPPED)
    assert shown, "no line wraps at 360 pixels"
    assert shown["next"] > shown["first"]
    assert shown["copied"].rstrip("\n") == shown["text"].rstrip("\n")


# One of draw's release files, of any format, by its name in a command.
# The longest suffix first, so that .tar.gz is not read as .tar.
RELEASE_FILE = re.compile(r"draw[-_][0-9]+\.[0-9]+\.[0-9]+[-\w.]*?(?:%s)\b" % "|".join(
    re.escape(s) for s in sorted((f.suffix for f in contents.FORMATS), key=len, reverse=True)))


def test_every_name_on_the_pages_is_a_file_the_site_holds(root):
    """Every link of every page, every address under the home page in a
    command and every release file a command names (in its version's
    folder) is a file of the site: after a release of some systems' rows,
    each system's commands name the newest version that has its files."""
    homepage = project.load(os.path.dirname(os.path.dirname(root))).homepage
    missing = []
    for name in pages_of(root):
        with open(os.path.join(root, name)) as f:
            text = f.read()
        for href in re.findall(r'href="([^"#]+)"', text):
            if not urllib.parse.urlsplit(href).scheme and not os.path.isfile(
                    os.path.join(root, os.path.dirname(name), html.unescape(href))):
                missing.append(f"{name}: a link to {href}")
        for block in page.commands(text):
            for address in re.findall(re.escape(homepage) + r"/([^\s'\"]+)", block):
                # printf's text ends where its escapes begin; the
                # lookaside is a folder of the site.
                address = address.split("\\")[0]
                if not (os.path.isfile(os.path.join(root, address)) or (
                        address == oci.SIGSTORE and os.path.isdir(os.path.join(root, address)))):
                    missing.append(f"{name}: a command names {homepage}/{address}")
            for file in RELEASE_FILE.findall(block):
                parsed = kinds.parse(file)
                if not parsed or not os.path.isfile(os.path.join(
                        root, names.release_folder(*parsed[1:3]), file)):
                    missing.append(f"{name}: a command names {file}")
    assert missing == []


def test_check_a_download_leaves_no_key_to_fill_in(root):
    """Its words point to the line that shows draw's key, which the page
    fills in, rather than naming a placeholder."""
    with open(os.path.join(root, names.HOME_PAGE)) as f:
        text = f.read()
    section = re.search(r'<h2 id="check-a-download">.*?(?=<h2 )', text, re.S).group(0)
    words = re.sub(r"<pre>.*?</pre>", "", section, flags=re.S)
    assert not markup.placeholder("KEY").search(words), words


def test_each_msi_is_shown_with_its_product_code(root):
    """An administrator removes draw by the ProductCode of the MSI that
    installed it, which the first screen shows beside each MSI."""
    with open(os.path.join(root, names.HOME_PAGE)) as f:
        shown = re.findall(r'<a href="([^"]+\.msi)">[^<]*</a>, SHA-256 <code>[0-9a-f]+</code>, '
                           r'ProductCode <code class="product-code">([^<]+)</code>', f.read())
    for href, code in shown:
        properties = subprocess.run(["msiinfo", "export", os.path.join(root, href), "Property"],
                                    check=True, stdout=subprocess.PIPE, text=True).stdout
        assert f"ProductCode\t{code}" in properties, href
    msis = [n for v in os.listdir(os.path.join(root, names.RELEASES))
            for n in os.listdir(os.path.join(root, names.RELEASES, v)) if n.endswith(".msi")]
    assert bool(shown) == bool(msis)


def test_a_release_without_keys_fills_in_words_that_are_no_placeholder(tmp_path):
    """A test release without keys or a certificate: its commands name
    none, in words that the pages' own check takes, so that the release
    makes its site."""
    # A version of no release, so that no text but its homes names one.
    folder = tmp_path / names.RELEASES / "0.0.0"
    folder.mkdir(parents=True)
    (folder / "index.json").write_text(
        '{"version": "0.0.0", "revision": 1, "date": null, "files": []}\n')
    words = page.Release(str(tmp_path), "0.0.0").words
    assert markup.unfilled(" ".join(words.values())) == []

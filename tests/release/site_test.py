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

import functools
import html.parser
import http.server
import os
import subprocess
import threading
import urllib.error
import urllib.parse
import urllib.request

import pytest

from common import required
from draw_release import keys, names, page, site
from roots import Quiet

browser_module = pytest.importorskip("browser")
PAGES = [names.HOME_PAGE, *page.PAGES.values()]


@pytest.fixture(scope="module")
def root(request):
    return os.path.abspath(required(request, "--site"))


@pytest.fixture(scope="module")
def url(root):
    handler = functools.partial(Quiet, directory=root)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{httpd.server_port}/"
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


@pytest.mark.parametrize("width", [360, 1280])
def test_readable_without_scrolling_sideways(width, browser, url, tmp_path):
    browser.load(url, width)
    shot = tmp_path / f"home-{width}.png"
    browser.screenshot(str(shot))
    print(f"screenshot: {shot}")
    wide = browser.evaluate("Math.max(document.documentElement.scrollWidth,"
                            " document.body.scrollWidth)")
    assert wide <= width, f"the page is {wide} pixels wide at {width}"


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

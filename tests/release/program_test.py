"""packaging/release refuses, at once and naming why in one line with
status 1, what it must not release from: an unknown platform, a version
or revision that is not one (a leading zero, a part an MSI cannot hold,
a release candidate's), placeholders outside a test release, a home page
that is not https://, a working tree that differs from HEAD, a checkout
that git refuses (another user's, one with no commits), a signing key
that is missing, weak, locked, signed with SHA-1, younger than the
release, revoked, expired or expiring within 30 days, or named twice, a
signing subkey that is weak or expiring under a primary key that only
certifies, a previous key that GNUPGHOME lacks, a last site that holds a
link, a FIFO, a folder deeper than any a release makes or any file that
no signed text names (a page named by its hash, a 20 GiB file, left
unread), a last repository that is tampered with, has no good signature
by a key trusted, an InRelease whose text is not its Release, is newer
than the release or holds this version or a later one, a version's
folder that its signed SHA256SUMS does not account for, that is named
after another version or no version, that a publish did not finish, or
that is missing for a version the repositories hold, keyring packages of
this version there with other keys, a revocation certificate of a key
that signs or of none, a release time that is no number or is ahead of
the clock, and a minisign key that is missing or none.  A revoked key
vouches for nothing, even where DRAW_PREVIOUS_KEYS names it: a package
forged with it stops the release by name, and without it the indexes
are made anew.  Superseded indexes are left behind unread.
Each case stops before anything is built or removed.  The last
repository's signatures are checked against the keys trusted, and each
key signs every signature file, the first last.  A release stopped
by a signal, or its supervisor killed outright, ends every process it
started and leaves the outputs as they were; two in one checkout build
one at a time.  A package swapped into the last site and links to the secret
keys planted there while the release runs reach nothing: the release
reads the copy it made, and refuses a file that changes while it copies
it.  Versions go forward as dpkg and rpm order them.

    python3 -m pytest tests/release/program_test.py --site=build/site

with the site's keys, DRAW_SIGNING_KEY's in GNUPGHOME and
DRAW_MINISIGN_KEY.
"""

import email.utils
import gzip
import hashlib
import http.server
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import pytest

from common import SOURCE, required
from draw_release import keys as signing_keys
from draw_release import authenticode, kinds, names, platforms, project, site as sites, snapshot, versions
from draw_release import previous as audit
from draw_release.previous import Refused
from draw_release.repository import make as make_repositories
from draw_release.repository import sign as sign_repositories

RELEASE = os.path.join(SOURCE, "packaging", "release")
POOL = os.path.join("deb", "pool", "main", "d", "draw")


@pytest.fixture(scope="module")
def repository(request):
    if "DRAW_SIGNING_KEY" not in os.environ:
        pytest.fail("no DRAW_SIGNING_KEY, the key that signed --site")
    return os.path.abspath(required(request, "--site"))


def flip(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        data[len(data) // 2] ^= 1
        f.seek(0)
        f.write(data)


def copied(repository, scratch):
    target = os.path.join(scratch, "site")
    shutil.copytree(repository, target, symlinks=True)
    return target


def checked(site, fingerprints, scratch):
    """SITE checked and taken as the release takes it, into SCRATCH, its
    repositories against the keys of FINGERPRINTS in GNUPGHOME and its
    folders against DRAW_MINISIGN_KEY."""
    trust = audit.Trust(fingerprints, b"".join(signing_keys.export(f) for f in fingerprints))
    public = sites.minisign_public(os.environ["DRAW_MINISIGN_KEY"]).decode().splitlines()[-1]
    os.makedirs(scratch, exist_ok=True)
    return audit.take(site, os.path.join(scratch, "snapshot"), trust, public)


def a_package(root):
    pool = os.path.join(root, POOL)
    return os.path.join(POOL, sorted(os.listdir(pool))[0])


def tampered(repository, scratch, path):
    """A copy of REPOSITORY in SCRATCH with a byte of PATH changed."""
    target = copied(repository, scratch)
    flip(os.path.join(target, a_package(target) if path == "a package" else path))
    return target


def planted(repository, scratch, what):
    """A copy of REPOSITORY in SCRATCH with a file its indexes do not
    list: a package, an index, a link, or a file that claims to be named
    by its hash."""
    target = copied(repository, scratch)
    package = os.path.join(target, a_package(target))
    if what == "deb":
        shutil.copy(package, os.path.join(target, POOL, "draw_9.9.9_amd64.deb"))
    elif what == "rpm":
        shutil.copy(package, os.path.join(target, "rpm", "foreign-1.0-1.x86_64.rpm"))
    elif what == "index":
        shutil.copy(os.path.join(target, "deb/dists/stable/main/binary-amd64/Packages"),
                    os.path.join(target, "deb/dists/stable/main/binary-amd64/Packages.xz"))
    elif what == "link":
        os.symlink(os.path.basename(package), os.path.join(target, POOL, "draw_link.deb"))
    elif what in PAGES:
        # A page named by its own hash where no index lives, which a web
        # server would serve as HTML from the site's own address.
        page = b"<script>alert(document.domain)</script>\n"
        algorithm = "sha512" if "SHA512" in PAGES[what] else "sha256"
        path = os.path.join(target, PAGES[what].format(hashlib.new(algorithm, page).hexdigest()))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(page)
    elif what == "deep":
        path = os.path.join(target, "deb")
        for _ in range(1100):
            path = os.path.join(path, "d")
            os.mkdir(path)
    elif what == "signature":
        # A signature in the lookaside that no version's manifest names.
        path = os.path.join(target, "sigstore", f"draw@sha256={'0' * 64}", "signature-1")
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(b"not a signature of draw's\n")
    elif what == "huge":
        with open(os.path.join(target, "rpm", "huge.iso"), "wb") as f:
            f.truncate(20 << 30)
    return target


# Files named by their hash outside the folders where the indexes keep
# theirs, and in the pool.
PAGES = {"repodata page": "rpm/repodata/{}-index.html",
         "download page": "deb/download.html/by-hash/SHA512/{}",
         "pool file": "deb/pool/main/d/draw/{}"}


def changed_release(site, scratch, how):
    """A copy of SITE whose first version's folder is changed HOW: a file
    its SHA256SUMS does not list, a file changed, SHA256SUMS changed or
    signed by another key, or its signature gone; copied under another
    version's name or as latest; removed; with a FIFO, or a link in
    place of a file."""
    target = copied(site, scratch)
    top = os.path.join(target, "releases")
    folder = os.path.join(top, sorted(os.listdir(top))[0])
    sums = os.path.join(folder, "SHA256SUMS")
    if how == "unlisted":
        with open(os.path.join(folder, "extra.txt"), "w") as f:
            f.write("not in SHA256SUMS\n")
    elif how == "file":
        flip(os.path.join(folder, sorted(n for n in os.listdir(folder)
                                         if n.endswith(".tar.gz"))[0]))
    elif how == "sums":
        with open(sums, "a") as f:
            f.write(f"{'0' * 64}  draw-0.tar.gz\n")
    elif how == "resigned":
        key = os.path.join(scratch, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", key + ".pub", "-s", key],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", key, "-m", sums], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        shutil.copy(key + ".pub", os.path.join(folder, "draw.pub"))
    elif how == "unsigned":
        os.remove(sums + ".minisig")
    elif how in ("another version", "latest"):
        shutil.copytree(folder, os.path.join(top, NEXT if how == "another version" else how))
    elif how == "missing":
        shutil.rmtree(folder)
    elif how == "fifo":
        os.mkfifo(os.path.join(folder, "fifo"))
    elif how == "link":
        os.remove(os.path.join(folder, "draw.asc"))
        os.symlink(os.environ["DRAW_MINISIGN_KEY"], os.path.join(folder, "draw.asc"))
    elif how == "unfinished":
        # As a publish killed before the folder's last file leaves it.
        os.remove(os.path.join(folder, "draw.asc"))
    return target


def unlike_release(site, scratch):
    """A copy of SITE whose Release differs from InRelease's text, each
    signed by the release's key: Release says another Date."""
    target = copied(site, scratch)
    release = os.path.join(target, "deb/dists/stable/Release")
    with open(release) as f:
        text = f.read()
    with open(release, "w") as f:
        f.write(re.sub(r"^Date: .*$", "Date: Thu, 01 Jan 2026 00:00:00 +0000", text, flags=re.M))
    first = os.environ["DRAW_SIGNING_KEY"].split(",")[0]
    signing_keys.Signers([signing_keys.Key(first, 0, dated(site))]).detach_sign(
        release, release + ".gpg")
    return target


def linked(site, scratch):
    link = os.path.join(scratch, "link-to-site")
    os.symlink(site, link)
    return link


def dated(root):
    """The time of the repository's Release, for a release against it."""
    with open(os.path.join(root, "deb/dists/stable/Release")) as f:
        for line in f:
            if line.startswith("Date: "):
                return int(email.utils.parsedate_to_datetime(line[6:].strip()).timestamp())
    raise AssertionError("no Date in Release")


def own(keys, **env):
    return dict(env, GNUPGHOME=keys.home, DRAW_TEST_RELEASE="1")


def clone(scratch, change=None, commit=True):
    """A clone of the tree, with CHANGE(tree) made and committed, or left
    in the working tree."""
    tree = os.path.join(scratch, "clone")
    subprocess.run(["git", "clone", "-q", SOURCE, tree], check=True)
    if change:
        change(tree)
        if commit:
            subprocess.run(["git", "-C", tree, "-c", "user.name=test", "-c",
                            "user.email=test@draw.invalid", "commit", "-qam", "a change"],
                           check=True)
    return tree


def homepage(address):
    def change(tree):
        path = os.path.join(tree, "cmake", "project.cmake")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace('set(DRAW_HOMEPAGE "https://example.org/draw")',
                                 f'set(DRAW_HOMEPAGE "{address}")'))
    return change


def with_setting(name, value):
    """A change of the tree that sets cmake/project.cmake's NAME to VALUE."""
    def change(tree):
        path = os.path.join(tree, "cmake", "project.cmake")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(re.sub(rf"set\({name} [^)]*\)", f"set({name} {value})", text))
    return change


# Versions made from the tree's own, so that no test holds a version
# literally: the next, one with a leading zero, and one below.
MAJOR, MINOR, PATCH = (int(p) for p in project.load(SOURCE).version.split("."))
NEXT = f"{MAJOR}.{MINOR}.{PATCH + 1}"
LEADING_ZERO = f"{MAJOR}.0{MINOR}.{PATCH}"
LOWER = f"{MAJOR - 1}.9.0" if MAJOR else "0.0.0"


def next_version(tree):
    """The next version, by HACKING's row for one: cmake/project.cmake,
    draw.1's .TH and an entry atop CHANGELOG.md, dated as the last."""
    with_setting("DRAW_VERSION", NEXT)(tree)
    version = project.load(SOURCE).version
    with open(os.path.join(tree, "CHANGELOG.md")) as f:
        day = re.search(r"^## \S+ \((.*)\)$", f.read(), re.M).group(1)
    for name, old, new in (
            ("draw.1", f'"draw {version}"', f'"draw {NEXT}"'),
            ("CHANGELOG.md", "\n## ", f"\n## {NEXT} ({day})\n\n- A test's release.\n\n## ")):
        path = os.path.join(tree, name)
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))


def dated_changelog(tree, day):
    """CHANGELOG.md's newest entry dated DAY."""
    path = os.path.join(tree, "CHANGELOG.md")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(re.sub(r"^(## \S+) \(\d{4}-\d{2}-\d{2}\)$", rf"\1 ({day})", text, count=1,
                       flags=re.M))


def appended(tree):
    with open(os.path.join(tree, "README.md"), "a") as f:
        f.write("A change not committed.\n")


def loopback_then_uncommitted(scratch):
    """A test release's http://127.0.0.1 home page passes the rule; the
    release then stops on the change that is not committed."""
    tree = clone(scratch, homepage("http://127.0.0.1:8080/draw"))
    appended(tree)
    return tree


def another_users_checkout(scratch):
    """A checkout of another user's, as a source tree mounted into a
    container is: git refuses it."""
    theirs = os.path.join(scratch, "theirs")
    subprocess.run(["git", "clone", "-q", SOURCE, theirs], check=True)
    subprocess.run(["chown", "-R", "65534:65534", theirs], check=True)
    return theirs


def a_checkout_without_commits(scratch):
    empty = os.path.join(scratch, "empty")
    os.mkdir(empty)
    subprocess.run(f"git -C '{SOURCE}' archive HEAD | tar -x -C '{empty}' && "
                   f"git -C '{empty}' init -q", shell=True, check=True)
    return empty


class Certificates:
    """Code-signing certificates for the Windows files, made in FOLDER with
    a root of their own, each valid from START (a date faketime takes) for
    DAYS, for code signing or not, its key in a PEM file."""

    CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = draw test root
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign
[code]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[other]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        with open(self.path("ca.cnf"), "w") as f:
            f.write(self.CONFIG)
        self.openssl("2020-01-01", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                     "-keyout", self.path("root.key"), "-out", self.path("root.pem"),
                     "-days", "9000", "-config", self.path("ca.cnf"), "-extensions", "root")
        self.made = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, start, *args):
        subprocess.run(["faketime", f"{start} 00:00:00", "openssl", *args], check=True,
                       env=dict(os.environ, TZ="UTC"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def make(self, start="2020-01-01", days=9000, usage="code"):
        """{DRAW_WINDOWS_CERT, DRAW_WINDOWS_KEY} of a new certificate."""
        self.made += 1
        n = self.made
        self.openssl(start, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     self.path(f"{n}.key"), "-out", self.path(f"{n}.csr"), "-subj",
                     f"/CN=draw test {n}")
        self.openssl(start, "x509", "-req", "-in", self.path(f"{n}.csr"), "-CA",
                     self.path("root.pem"), "-CAkey", self.path("root.key"), "-set_serial",
                     str(n), "-out", self.path(f"{n}.pem"), "-days", str(days), "-extfile",
                     self.path("ca.cnf"), "-extensions", usage)
        with open(self.path(f"{n}.chain.pem"), "w") as f:
            for name in (f"{n}.pem", "root.pem"):
                with open(self.path(name)) as g:
                    f.write(g.read())
        return dict(DRAW_WINDOWS_CERT=self.path(f"{n}.chain.pem"),
                    DRAW_WINDOWS_KEY=self.path(f"{n}.key"), DRAW_PKCS11_MODULE="",
                    DRAW_WINDOWS_PIN_FILE="")

    def expiring(self, days):
        """One that expires DAYS from now."""
        start = time.strftime("%Y-%m-%d", time.gmtime(time.time() - 400 * 86400))
        return self.make(start, 400 + days)

    def alone(self):
        """One whose file holds the certificate without its root."""
        made = self.make()
        return dict(made, DRAW_WINDOWS_CERT=self.path(f"{self.made}.pem"))

    def with_another_key(self):
        made = self.make()
        other = self.make()
        return dict(made, DRAW_WINDOWS_KEY=other["DRAW_WINDOWS_KEY"])


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return Certificates(str(tmp_path_factory.mktemp("certificates") / "made"))


def wrong_pin(scratch):
    """The token of the run's own settings, with a PIN it refuses."""
    if not os.environ.get("DRAW_PKCS11_MODULE"):
        pytest.skip("no PKCS#11 token in DRAW_WINDOWS_KEY (.ci/signing-token makes one)")
    path = os.path.join(scratch, "wrong-pin")
    with open(path, "w") as f:
        f.write("000000\n")
    return dict(DRAW_WINDOWS_PIN_FILE=path)


def a_real_release(tree):
    """The tree with a real address and home page: a release of it, no
    test release, refuses to go on without what it must have."""
    homepage("https://draw.test")(tree)
    path = os.path.join(tree, "cmake", "project.cmake")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("draw@example.org", "draw@draw.test"))


# (what, environment given the keys, the repository and a scratch folder,
# arguments, what the one line names, the tree whose release runs)
CASES = [
    ("a Windows certificate expired at the release's time",
     lambda k, r, s: k.certificates.make("2020-01-01", 365), [], "expired on 2020-12-31",
     None),
    ("a Windows certificate not valid before the release's time",
     lambda k, r, s: k.certificates.make("2099-01-01", 365), [], "is not valid before 2099",
     None),
    ("a Windows certificate that expires within 30 days",
     lambda k, r, s: k.certificates.expiring(10), [], "within 30 days: renew it", None),
    ("a Windows certificate not for code signing",
     lambda k, r, s: k.certificates.make(usage="other"), [], "is not for code signing", None),
    ("a Windows certificate without its root",
     lambda k, r, s: k.certificates.alone(), [], "does not chain to the root", None),
    ("a Windows key that is not the certificate's",
     lambda k, r, s: k.certificates.with_another_key(), [],
     "the key is not the certificate's", None),
    ("a token that refuses the PIN", lambda k, r, s: wrong_pin(s), [],
     "the token refused the PIN", None),
    ("a real release of the Windows rows without a code-signing certificate",
     lambda k, r, s: dict(DRAW_TEST_RELEASE="", DRAW_RELEASE_TESTS="", DRAW_WINDOWS_CERT=""),
     ["windows"], "DRAW_WINDOWS_CERT is not set: a release signs and timestamps",
     lambda s: clone(s, a_real_release)),
    ("a record of tested files outside a test release",
     lambda k, r, s: dict(DRAW_TEST_RELEASE="", DRAW_RELEASE_TESTS=f"new:{s}/tested"), [],
     "DRAW_RELEASE_TESTS is for test releases alone", None),
    ("a record of tested files that is not new:PATH",
     lambda k, r, s: dict(DRAW_RELEASE_TESTS=f"all:{s}/tested"), [], "not new:PATH", None),
    ("an unknown platform", lambda k, r, s: {}, ["linux-amd64", "vax"], "vax", None),
    ("a fingerprint with no secret key",
     lambda k, r, s: dict(DRAW_SIGNING_KEY="0" * 40), [], "not found", None),
    ("RSA of 2048 bits",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.make("rsa2048")), [], "too weak", None),
    ("a key locked by a passphrase",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.make("rsa3072", passphrase="secret")),
     [], "locked by a passphrase", None),
    ("SHA-1 self-signatures",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.make("--cert-digest-algo", "SHA1", "rsa3072")),
     [], "too weak: it has SHA-1", None),
    ("a key made after the release's time",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.make("rsa3072", when="20991231T000000")),
     [], "after the release's time", None),
    ("a last repository without the key to check it",
     lambda k, r, s: dict(DRAW_SIGNING_KEY="", DRAW_PREVIOUS_SITE=r), [],
     "DRAW_PREVIOUS_SITE", None),
    ("a last repository signed by another key",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.make("rsa3072"), DRAW_PREVIOUS_SITE=r),
     [], "has no good signature by", None),
    ("a last repository whose InRelease is changed",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=tampered(r, s, "deb/dists/stable/InRelease")),
     [], "InRelease", None),
    ("a last repository whose package is changed",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=tampered(r, s, "a package")), [], ".deb", None),
    ("a last repository whose repomd.xml is changed",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=tampered(r, s, "rpm/repodata/repomd.xml")),
     [], "repomd.xml", None),
    ("a last repository that holds this version",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=r, SOURCE_DATE_EPOCH=str(dated(r) + 1)), [],
     f"is not later than draw {project.load(SOURCE).version}-", None),
    ("a version below one the last site holds",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=r, SOURCE_DATE_EPOCH=str(dated(r) + 1)), [],
     f"draw {LOWER}-1 is not later than draw {project.load(SOURCE).version}-",
     lambda s: clone(s, with_setting("DRAW_VERSION", LOWER))),
    ("a version with a leading zero", lambda k, r, s: {}, [],
     f"DRAW_VERSION {LEADING_ZERO} is not MAJOR.MINOR.PATCH",
     lambda s: clone(s, with_setting("DRAW_VERSION", LEADING_ZERO))),
    ("a version an MSI cannot hold", lambda k, r, s: {}, [],
     "DRAW_VERSION 256.0.0 has MAJOR 256, more than 255",
     lambda s: clone(s, with_setting("DRAW_VERSION", "256.0.0"))),
    ("a release candidate's version", lambda k, r, s: {}, [],
     f"DRAW_VERSION {NEXT}~rc1 is not MAJOR.MINOR.PATCH",
     lambda s: clone(s, with_setting("DRAW_VERSION", NEXT + "~rc1"))),
    ("a revision with a leading zero", lambda k, r, s: {}, [],
     "DRAW_PACKAGE_RELEASE 01 is not a whole number",
     lambda s: clone(s, with_setting("DRAW_PACKAGE_RELEASE", "01"))),
    ("a revision a Windows version cannot hold", lambda k, r, s: {}, [],
     "DRAW_PACKAGE_RELEASE 65536 is more than 65535",
     lambda s: clone(s, with_setting("DRAW_PACKAGE_RELEASE", "65536"))),
    ("a revision that is not a number", lambda k, r, s: {}, [],
     "DRAW_PACKAGE_RELEASE 2a is not a whole number",
     lambda s: clone(s, with_setting("DRAW_PACKAGE_RELEASE", "2a"))),
    ("a signing subkey of 1024 bits under a primary key that only certifies",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.with_subkey("rsa1024")), [],
     "'s subkey", None),
    ("a signing subkey that expires within 30 days",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.with_subkey("rsa3072", "10d")), [],
     "within 30 days", None),
    # Taken: the release goes on to check the last repository, which that
    # key did not sign.
    ("a sound signing subkey under a primary key that only certifies",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.with_subkey("rsa3072"), DRAW_PREVIOUS_SITE=r),
     [], "has no good signature by", None),
    ("a version's folder copied under another version's name",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "another version")), [],
     f"releases/{NEXT}/SHA256SUMS.minisig's trusted comment is", None),
    ("a folder named latest",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "latest")), [],
     "releases/latest is not named VERSION or VERSION-N", None),
    ("a version's folder missing while the repositories hold the version",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "missing")), [],
     "whose folder releases/", None),
    ("a FIFO in a version's folder",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "fifo")), [],
     "/fifo is a FIFO", None),
    ("a link in place of a version's file",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "link")), [],
     "/draw.asc is a symbolic link", None),
    ("the placeholder address and home page outside a test release",
     lambda k, r, s: dict(DRAW_TEST_RELEASE="", DRAW_RELEASE_TESTS=""), [], "placeholders", None),
    ("another user's checkout", lambda k, r, s: dict(SOURCE_DATE_EPOCH=""), [],
     "git cannot read", another_users_checkout),
    ("a checkout with no commits", lambda k, r, s: dict(SOURCE_DATE_EPOCH=""), [],
     "git cannot read", a_checkout_without_commits),
    ("a last repository with a package its indexes do not list",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "deb")), [],
     "draw_9.9.9_amd64.deb is in no signed index", None),
    ("a last repository with a foreign RPM",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "rpm")), [],
     "foreign-1.0-1.x86_64.rpm is in no signed index", None),
    ("a last repository with an extra index",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "index")), [],
     "Packages.xz is in no signed index", None),
    ("a last repository with a symbolic link",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "link")), [],
     "draw_link.deb is a symbolic link", None),
    *((f"a last site with a {what} named by its hash",
       lambda k, r, s, what=what: dict(DRAW_PREVIOUS_SITE=planted(r, s, what)), [],
       " is in no signed index", None) for what in PAGES),
    ("a last site with a folder 1,100 deep",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "deep")), [],
     "/d/d/d/d/ is in no signed index", None),
    ("a last site with a container signature no manifest names",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "signature")), [],
     f"sigstore/draw@sha256={'0' * 64}/signature-1 is in no version's signed manifest", None),
    ("a last site with a 20 GiB file no index names",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=planted(r, s, "huge")), [],
     "rpm/huge.iso is in no signed index", None),
    ("a last repository whose Release is not InRelease's text",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=unlike_release(r, s)), [],
     "InRelease and deb/dists/stable/Release are not the same text", None),
    ("a version's folder that a publish did not finish",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "unfinished")), [],
     "draw.asc is listed in its SHA256SUMS but missing, as a publish that did not finish "
     "leaves it: publish that version's site again", None),
    ("a last site given as a link, which is taken",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=linked(r, s), SOURCE_DATE_EPOCH=str(dated(r) + 1)),
     [], f"is not later than draw {project.load(SOURCE).version}-", None),
    ("a CHANGELOG date after the release's time", lambda k, r, s: {}, [],
     "later than the release's time",
     lambda s: clone(s, lambda t: dated_changelog(t, "2099-01-01"))),
    ("a release time that is not a number",
     lambda k, r, s: dict(SOURCE_DATE_EPOCH="yesterday"), [],
     "SOURCE_DATE_EPOCH 'yesterday' is not a time in seconds", None),
    ("a release time three days ahead of the clock",
     lambda k, r, s: dict(SOURCE_DATE_EPOCH=str(int(time.time()) + 3 * 86400)), [],
     "is later than this machine's clock", None),
    ("a minisign key that does not exist",
     lambda k, r, s: dict(DRAW_MINISIGN_KEY=os.path.join(s, "none.key")), [],
     "none.key: no such file", None),
    ("a minisign key that does not exist, with a last site",
     lambda k, r, s: dict(DRAW_MINISIGN_KEY=os.path.join(s, "none.key"), DRAW_PREVIOUS_SITE=r),
     [], "none.key: no such file", None),
    ("a minisign key that is no key",
     lambda k, r, s: dict(DRAW_MINISIGN_KEY=os.path.join(SOURCE, "LICENSE")), [],
     "LICENSE: not a minisign secret key", None),
    ("a last repository newer than the release",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=r, SOURCE_DATE_EPOCH=str(dated(r) - 86400)),
     [], "is not later than", None),
    ("a revoked key", lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.revoked()), [],
     "is revoked", None),
    ("a second key that expires within 30 days",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=f"{k.with_release_key()},{k.expiring('10d')}"),
     [], "within 30 days", None),
    ("a key named twice",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=f"{k.with_release_key()},{k.with_release_key()}"),
     [], "named twice", None),
    ("a version's folder with a file its SHA256SUMS does not list",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "unlisted")), [],
     "extra.txt is not in its SHA256SUMS", None),
    ("a version's file changed",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "file")), [],
     "is not what its SHA256SUMS says", None),
    ("a version's SHA256SUMS changed",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "sums")), [],
     "SHA256SUMS is not signed by DRAW_MINISIGN_KEY", None),
    ("a version's SHA256SUMS signed by another key, with its draw.pub",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "resigned")), [],
     "SHA256SUMS is not signed by DRAW_MINISIGN_KEY", None),
    ("a version's folder without its signature",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=changed_release(r, s, "unsigned")), [],
     "SHA256SUMS.minisig is missing", None),
    ("a last site without the minisign key to check it",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=r, DRAW_MINISIGN_KEY=""), [],
     "checked against DRAW_MINISIGN_KEY", None),
    ("a revocation of a key that signs",
     lambda k, r, s: dict(DRAW_REVOKED_KEYS=os.path.join(
         os.environ["GNUPGHOME"], "openpgp-revocs.d",
         os.environ["DRAW_SIGNING_KEY"].split(",")[0] + ".rev")), [],
     "which DRAW_SIGNING_KEY names", None),
    ("a revocation certificate that is none",
     lambda k, r, s: dict(DRAW_REVOKED_KEYS=os.path.join(SOURCE, "LICENSE")), [],
     "is not a revocation certificate", None),
    ("a previous key that GNUPGHOME lacks",
     lambda k, r, s: dict(DRAW_PREVIOUS_SITE=r, DRAW_PREVIOUS_KEYS="0" * 40), [],
     "DRAW_PREVIOUS_KEYS: key 0000000000000000000000000000000000000000 not found", None),
    ("other keys under the keyring packages' version of the last repository",
     lambda k, r, s: own(k, DRAW_PREVIOUS_SITE=r,
                         DRAW_SIGNING_KEY=f"{k.with_release_key()},{k.make('rsa3072')}"),
     [], "raise DRAW_KEYRING_VERSION", lambda s: clone(s, next_version)),
    ("an expired key",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.make("rsa3072", expire="1y")), [],
     "expired on 2020-12-31", None),
    ("a key that expires within 30 days",
     lambda k, r, s: own(k, DRAW_SIGNING_KEY=k.expiring("10d")), [], "within 30 days", None),
    ("a home page that is not https://", lambda k, r, s: dict(DRAW_TEST_RELEASE="1"), [],
     "is not an https:// address",
     lambda s: clone(s, homepage("http://draw.example.org"))),
    ("a working tree that differs from HEAD", lambda k, r, s: {}, [],
     "differs from HEAD, which the source archive holds: README.md",
     lambda s: clone(s, appended, commit=False)),
    ("a test release from 127.0.0.1, then a change not committed",
     lambda k, r, s: dict(DRAW_TEST_RELEASE="1"), [], "differs from HEAD",
     loopback_then_uncommitted),
]


@pytest.mark.parametrize("what, environment, args, named, tree", CASES,
                         ids=[c[0] for c in CASES])
def test_refuses(what, environment, args, named, tree, keys, repository, tmp_path,
                 certificates):
    if named == "placeholders" and not project.placeholders(project.load(SOURCE)):
        pytest.skip("the project's address and home page are real")
    site = os.path.join(SOURCE, "build", "site")
    listing = lambda: sorted(os.path.relpath(os.path.join(t, n), site)
                             for t, _, files in os.walk(site) for n in files)
    before = listing()
    keys.certificates = certificates
    try:
        env = dict(os.environ, **environment(keys, repository, str(tmp_path)))
        program = os.path.join(tree(str(tmp_path)), "packaging", "release") if tree else RELEASE
        p = subprocess.run([program, *args], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=120)
    finally:
        # rm, as a folder 1,100 deep is more than Python's rmtree takes.
        subprocess.run(["rm", "-rf", str(tmp_path)], check=True)
    lines = p.stderr.strip().splitlines()
    assert (p.returncode, len(lines)) == (1, 1), p.stderr[-400:]
    assert named in lines[0] and lines[0].startswith("release: "), lines[0]
    assert listing() == before, "build/site changed"


def test_superseded_indexes_are_left_behind_unread(repository, tmp_path):
    """Earlier indexes where apt-ftparchive and createrepo_c keep them, by
    their hash, are neither carried nor opened, whatever they hold, and
    counted apart; the packages are carried."""
    target = copied(repository, str(tmp_path))
    base = checked(target, os.environ["DRAW_SIGNING_KEY"].split(","), tmp_path / "base")
    planted = []
    for pattern in ("deb/dists/stable/main/binary-amd64/by-hash/SHA256/{}",
                    "rpm/repodata/{}-primary.xml.gz"):
        path = os.path.join(target, pattern.format(hashlib.sha256(pattern.encode()).hexdigest()))
        with open(path, "wb") as f:
            f.write(b"<script>not what its name says</script>\n")
        planted.append(os.path.relpath(path, target))
    previous = checked(target, os.environ["DRAW_SIGNING_KEY"].split(","), tmp_path / "then")
    assert previous.left_behind == base.left_behind + 2
    assert a_package(target) in previous.carried
    for path in planted:
        assert path not in previous.carried and path not in previous.digests
        assert not os.path.exists(os.path.join(previous.root, path))


def signed_again(folder):
    """FOLDER's SHA256SUMS written anew and signed by DRAW_MINISIGN_KEY,
    as the release signs it."""
    sites.write_sums(folder)
    subprocess.run(["minisign", "-S", "-s", os.environ["DRAW_MINISIGN_KEY"], "-m",
                    os.path.join(folder, names.SUMS), "-x", os.path.join(folder, names.SIGNATURE),
                    "-t", sites.trusted_comment(os.path.basename(folder))],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


@pytest.mark.parametrize("kind", [k.kind for k in kinds.KINDS])
def test_a_signed_folder_holds_files_of_its_own_version_alone(kind, repository, tmp_path):
    """A file of any kind named for another version, listed in a version's
    SHA256SUMS and signed with it, is refused by name."""
    target = copied(repository, str(tmp_path))
    top = os.path.join(target, names.RELEASES)
    folder = os.path.join(top, sorted(os.listdir(top), key=versions.key)[0])
    row = next((r for r in platforms.rows() if r["system"] == kinds.BY_KIND[kind].system),
               None)
    if kinds.BY_KIND[kind].system and not row:
        pytest.skip(f"no platform makes a {kind}")
    name = kinds.BY_KIND[kind].name("0.9.0", "1", row)
    shutil.copy(os.path.join(folder, names.OPENPGP_KEY), os.path.join(folder, name))
    signed_again(folder)
    with pytest.raises(Refused, match=f"/{re.escape(name)} is not a file of draw "):
        checked(target, os.environ["DRAW_SIGNING_KEY"].split(","), tmp_path / "then")


def secret_key_files():
    """The secret keys a planted link may point at: the signing key's
    file in GNUPGHOME's private-keys-v1.d, named by its keygrip, which
    anyone can read from the public key, and the minisign secret key."""
    first = os.environ["DRAW_SIGNING_KEY"].split(",")[0]
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--with-keygrip",
                              "--list-secret-keys", first], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    grips = [l.split(":")[9] for l in listing.splitlines() if l.startswith("grp:")]
    return [os.path.join(os.environ["GNUPGHOME"], "private-keys-v1.d", g + ".key")
            for g in grips] + [os.environ["DRAW_MINISIGN_KEY"]]


def test_what_is_swapped_into_the_last_site_during_a_release_goes_nowhere(
        repository, tmp_path):
    """Once the release has said that it copied the last site, a package
    swapped in and links planted to the secret keys reach neither the new
    site nor its indexes: it goes on with the bytes it copied.  (A swap
    before that line is the snapshot's to refuse, as the table's cases
    show.)"""
    tree = clone(str(tmp_path), next_version)
    previous = copied(repository, str(tmp_path))
    package = os.path.join(previous, a_package(previous))
    with open(package, "rb") as f:
        original = hashlib.sha256(f.read()).hexdigest()
    secrets = secret_key_files()
    p = subprocess.Popen([os.path.join(tree, "packaging", "release"), "linux-amd64"],
                         env=dict(os.environ, DRAW_PREVIOUS_SITE=previous),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    said = []
    for line in p.stdout:
        said.append(line)
        if line.startswith("release: DRAW_PREVIOUS_SITE"):
            break
    swapped = package + ".new"
    shutil.copy(package, swapped)
    flip(swapped)
    os.replace(swapped, package)
    folder = os.path.join(previous, "releases", sorted(os.listdir(
        os.path.join(previous, "releases")))[0])
    for name, secret in zip(("draw.asc", "draw.pub"), (secrets[0], secrets[-1])):
        os.remove(os.path.join(folder, name))
        os.symlink(secret, os.path.join(folder, name))
    out, err = p.communicate(timeout=600)
    # The release has its copy already: it goes on.
    assert p.returncode == 0, "".join(said) + out + err
    site = os.path.join(tree, "build", "site")
    contents = []
    for secret in secrets:
        with open(secret, "rb") as f:
            contents.append(f.read())
    for top, _, files in os.walk(site):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                data = f.read()
            assert not any(c in data for c in contents), f"a secret key in {top}/{name}"
    carried = os.path.join(site, os.path.relpath(package, previous))
    with open(carried, "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() == original
    with open(os.path.join(site, "deb/dists/stable/main/binary-amd64/Packages")) as f:
        assert original in f.read()


def test_a_file_that_grows_while_it_is_copied_is_refused(tmp_path):
    """The snapshot of the last site compares a file's size and time
    before and after it copies it."""
    site = tmp_path / "site"
    (site / "releases").mkdir(parents=True)
    growing = site / "releases" / "growing"
    with open(growing, "wb") as f:
        f.truncate(256 << 20)
    writer = subprocess.Popen(["/usr/bin/python3", "-c", f"""
import os
fd = os.open({str(growing)!r}, os.O_WRONLY | os.O_APPEND)
while True:
    os.write(fd, b"x")
"""])
    try:
        while growing.stat().st_size == 256 << 20:
            time.sleep(0.01)
        with pytest.raises(Refused, match="releases/growing changed while it was copied"):
            snapshot.copy(str(site), "releases/growing", str(tmp_path / "copy"), 1 << 40)
    finally:
        writer.kill()
        writer.wait()


def processes_in(tree):
    """The processes whose command line or folder is under TREE."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if tree in cmdline or cwd.startswith(tree):
            found.append(f"{pid}: {cmdline[:120]}")
    return found


def building(tree, stdout=subprocess.DEVNULL):
    """A release of linux-amd64 in TREE without keys, once it is
    configuring, building or testing."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DRAW_SIGNING_KEY", "DRAW_MINISIGN_KEY", "DRAW_PREVIOUS_SITE")}
    p = subprocess.Popen([os.path.join(tree, "packaging", "release"), "linux-amd64"],
                         env=dict(env, DRAW_TEST_RELEASE="1"), stdin=subprocess.DEVNULL,
                         stdout=stdout, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not os.path.exists(
            os.path.join(tree, "build", "linux-amd64", "CMakeCache.txt")):
        time.sleep(0.2)
    time.sleep(2)
    return p


def with_outputs(scratch):
    """A clone whose build/site holds one file of the last release's."""
    tree = clone(scratch)
    outputs = os.path.join(tree, "build", "site")
    os.makedirs(outputs)
    with open(os.path.join(outputs, "kept"), "w") as f:
        f.write("the last release's\n")
    return tree, outputs


def scratch_folders(tree):
    return [n for n in os.listdir(os.path.join(tree, "build")) if n.startswith(".release-")]


def test_a_stopped_release_ends_its_processes_and_keeps_the_outputs(tmp_path):
    tree, outputs = with_outputs(str(tmp_path))
    p = building(tree)
    p.send_signal(signal.SIGTERM)
    _, err = p.communicate(timeout=60)
    assert p.returncode == 1
    assert err.strip().splitlines()[-1] == (
        "release: stopped by SIGTERM; the outputs are as they were")
    assert sorted(os.listdir(outputs)) == ["kept"]
    assert scratch_folders(tree) == []
    assert processes_in(tree) == []


def test_a_killed_release_ends_whole_and_the_next_cleans_up(tmp_path):
    """SIGKILL leaves the supervisor no time to act: its worker ends its
    own group once it is gone, the outputs stay as they were, and the
    next release removes the scratch folder left behind."""
    tree, outputs = with_outputs(str(tmp_path))
    p = building(tree)
    p.kill()
    p.communicate(timeout=60)
    deadline = time.monotonic() + 20
    while processes_in(tree) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert processes_in(tree) == []
    assert sorted(os.listdir(outputs)) == ["kept"]
    assert len(scratch_folders(tree)) == 1
    q = subprocess.run([os.path.join(tree, "packaging", "release"), "vax"],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    assert q.returncode == 1 and "vax" in q.stderr
    assert scratch_folders(tree) == []


def test_two_releases_in_one_checkout_build_one_at_a_time(tmp_path):
    """The second checks what it can beside the first, then says which
    release builds and waits for it."""
    tree = clone(str(tmp_path))
    first = building(tree)
    second = subprocess.Popen([os.path.join(tree, "packaging", "release"), "linux-amd64"],
                              env=dict({k: v for k, v in os.environ.items()
                                        if k not in ("DRAW_SIGNING_KEY", "DRAW_MINISIGN_KEY",
                                                     "DRAW_PREVIOUS_SITE")},
                                       DRAW_TEST_RELEASE="1"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    watchdog = threading.Timer(120, second.kill)
    watchdog.start()
    said = []
    try:
        for line in second.stdout:
            said.append(line)
            if "is building in this checkout" in line:
                break
    finally:
        watchdog.cancel()
        for p in (second, first):
            p.send_signal(signal.SIGTERM)
            p.communicate(timeout=60)
    assert said[-1].strip() == (f"release: another release (process {first.pid}) is "
                                "building in this checkout; waiting for it"), "".join(said)


def resigned(repository, scratch, signers):
    """A copy of REPOSITORY whose signature files SIGNERS sign anew."""
    target = copied(repository, scratch)
    sign_repositories(target, signers)
    return target


# (what, the keys that sign: "x", "y", "expired" or "revoked", the keys
# trusted, what comes of it: its indexes trusted, made anew from the
# version folders as their signers are revoked, or the site refused)
TRUSTS = [
    ("signed by two, the second unknown", ["y", "x"], ["x"], "trusted"),
    ("signed by two, the first unknown", ["x", "y"], ["y"], "trusted"),
    ("signed by a key trusted no longer", ["x"], ["y"], "refused"),
    ("signed by a key that has expired since", ["expired"], ["expired"], "trusted"),
    ("signed by a revoked key", ["revoked"], ["revoked"], "made anew"),
    ("signed by a revoked key and a good one", ["revoked", "x"], ["revoked", "x"], "trusted"),
]


@pytest.fixture(scope="module")
def resigned_by(repository, keys, tmp_path_factory):
    """{case: (a copy of the repository re-signed by its keys, the keys'
    fingerprints)} for each of TRUSTS, its four keys made once: the
    signatures are made first, then the key that TRUSTS calls revoked is
    revoked, as a key revoked after it signed is."""
    made = {"x": keys.make("rsa3072"), "y": keys.make("rsa3072"),
            "expired": keys.make("rsa3072", expire="1y"), "revoked": keys.make("rsa3072")}
    # Signed in 2020, while the key that expired at its end was valid.
    when = int(time.mktime((2020, 6, 1, 0, 0, 0, 0, 0, 0)))
    found = {}
    with pytest.MonkeyPatch.context() as m:
        m.setenv("GNUPGHOME", keys.home)
        for what, signing, _, _ in TRUSTS:
            signers = signing_keys.Signers(signing_keys.Key(made[n], 0, when) for n in signing)
            found[what] = resigned(repository, str(tmp_path_factory.mktemp("trust")), signers)
    keys.revoke(made["revoked"])
    return found, made


@pytest.mark.parametrize("what, signing, trusted, outcome", TRUSTS,
                         ids=[c[0] for c in TRUSTS])
def test_the_last_repository_is_checked_against_the_keys_trusted(
        what, signing, trusted, outcome, resigned_by, keys, monkeypatch, tmp_path):
    """Each signature file needs a good signature by a key trusted, made
    while it was valid; one by a key unknown is no failure.  A revoked
    key's vouches for nothing: signed by revoked keys alone, the indexes
    are made anew from what the version folders' signatures name."""
    sites, made = resigned_by
    monkeypatch.setenv("GNUPGHOME", keys.home)
    fingerprints = [made[n] for n in trusted]
    if outcome == "refused":
        with pytest.raises(Refused, match="has no good signature by"):
            checked(sites[what], fingerprints, tmp_path)
        return
    previous = checked(sites[what], fingerprints, tmp_path)
    assert previous.revoked_signers == ([made["revoked"]] if outcome == "made anew" else [])
    assert a_package(sites[what]) in previous.carried


def test_each_key_signs_every_signature_file_the_first_last(repository, keys, tmp_path,
                                                           monkeypatch):
    """zypper reads only the last signature of repomd.xml.asc: the first
    key's, which users trust already."""
    first, second = keys.make("rsa3072"), keys.make("rsa3072")
    monkeypatch.setenv("GNUPGHOME", keys.home)
    signers = signing_keys.Signers(signing_keys.Key(f, 0, dated(repository) + 1)
                                   for f in (first, second))
    target = resigned(repository, str(tmp_path), signers)
    for signature, data in (("deb/dists/stable/InRelease", None),
                            ("deb/dists/stable/Release.gpg", "deb/dists/stable/Release"),
                            ("rpm/repodata/repomd.xml.asc", "rpm/repodata/repomd.xml")):
        # gpg's status lines name each signature's key, in the file's order.
        p = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify",
                            *(os.path.join(target, n) for n in (signature, data) if n)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        signed_by = [l.split()[-1] for l in p.stdout.splitlines()
                     if l.startswith("[GNUPG:] VALIDSIG ")]
        assert signed_by == [second, first], signature


# (a VERSION-REVISION, one it must come after), as dpkg and rpm both
# order them: numbers as numbers, never as text.
LATER = [(f"{MAJOR}.10.0-1", f"{MAJOR}.9.0-1"), (f"{MAJOR}.0.10-1", f"{MAJOR}.0.9-1"),
         (f"{NEXT}-1", f"{MAJOR}.{MINOR}.{PATCH}-9"), (f"{MAJOR}.0.0-10", f"{MAJOR}.0.0-9"),
         (f"{MAJOR + 1}.0.0-1", f"{MAJOR}.255.65535-1")]


@pytest.mark.parametrize("later, earlier", LATER)
def test_versions_go_forward_as_dpkg_and_rpm_count_them(later, earlier):
    assert versions.compare(later, earlier) > 0
    assert versions.compare(earlier, later) < 0
    # The pages order the versions' folders the same way.
    folder = lambda v: names.revised(*v.rsplit("-", 1))
    assert versions.key(folder(later)) > versions.key(folder(earlier))


def test_repositories_of_no_package_at_all(tmp_path):
    """A release of the Windows rows alone, without keys, makes
    repositories that hold nothing, rather than stopping."""
    out = str(tmp_path / "site")
    make_repositories(out, [], [], 1797768920, None)
    with open(os.path.join(out, "deb/dists/stable/Release")) as f:
        assert "Date: " in f.read()
    assert os.path.exists(os.path.join(out, "rpm/repodata/repomd.xml"))


def test_repositories_of_the_keyring_package_alone(tmp_path):
    """A release of the Windows rows alone, signed, has the keyring
    packages and no package of an architecture: apt's pool holds nothing
    that no index names, which the next release would refuse."""
    root = tmp_path / "keyring"
    (root / "DEBIAN").mkdir(parents=True)
    (root / "DEBIAN" / "control").write_text(
        f"Package: {names.KEYRING_DEB}\nVersion: 1\nArchitecture: all\n"
        "Maintainer: nobody <nobody@draw.invalid>\nDescription: keys\n")
    deb = str(tmp_path / f"{names.KEYRING_DEB}_1_all.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(root), deb], check=True,
                   stdout=subprocess.DEVNULL)
    out = str(tmp_path / "site")
    make_repositories(out, [(deb, names.KEYRING_DEB)], [], 1797768920, None)
    assert [n for _, _, files in os.walk(os.path.join(out, "deb", "pool")) for n in files] == []


TSA_CONFIG = """[tsa]
default_tsa = here
[here]
dir = {folder}
serial = $dir/serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $dir/root.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
[tsa_ext]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""


class Stamps(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 timestamp server on 127.0.0.1: openssl ts -reply."""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        config = self.server.config
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "query.tsq"), "wb") as f:
                f.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                            os.path.join(scratch, "query.tsq"), "-out",
                            os.path.join(scratch, "reply.tsr")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(scratch, "reply.tsr"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def test_a_timestamped_signature_checks(certificates, repository, tmp_path):
    """With DRAW_WINDOWS_TIMESTAMP_URL, each signature carries a timestamp
    of that server's, which verifies against the root and the system's
    CAs, so that it outlives the certificate."""
    made = certificates.make()
    folder = certificates.folder
    certificates.openssl("2020-01-01", "req", "-new", "-newkey", "rsa:2048", "-nodes",
                         "-keyout", os.path.join(folder, "tsa.key"), "-out",
                         os.path.join(folder, "tsa.csr"), "-subj", "/CN=draw test TSA")
    config = os.path.join(folder, "tsa.cnf")
    with open(config, "w") as f:
        f.write(TSA_CONFIG.format(folder=folder))
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")
    certificates.openssl("2020-01-01", "x509", "-req", "-in", os.path.join(folder, "tsa.csr"),
                         "-CA", certificates.path("root.pem"), "-CAkey",
                         certificates.path("root.key"), "-set_serial", "99", "-out",
                         os.path.join(folder, "tsa.pem"), "-days", "9000", "-extfile", config,
                         "-extensions", "tsa_ext")
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stamps)
    httpd.config = config
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        env = dict(made, DRAW_WINDOWS_TIMESTAMP_URL=f"http://127.0.0.1:{httpd.server_port}")
        signer = authenticode.load(env, int(time.time()) - 60, "https://draw.test",
                                   str(tmp_path), True, True)
        folder_of_release = os.path.join(repository, "releases", sorted(
            os.listdir(os.path.join(repository, "releases")))[-1])
        found = [n for n in os.listdir(folder_of_release) if n.endswith("-win64.msi")]
        if not found:
            pytest.skip(f"{folder_of_release} holds no win64 MSI to sign: a site of a "
                        "release of the Windows rows is what this test needs")
        (msi_name,) = found
        path = str(tmp_path / msi_name)
        shutil.copy(os.path.join(folder_of_release, msi_name), path)
        with open(tmp_path / "log", "w") as log:
            signer.sign(path, log)
    finally:
        httpd.shutdown()
    shown = subprocess.run(["osslsigncode", "verify", "-CAfile", signer.root, "-TSA-CAfile",
                            signer.root, "-in", path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True).stdout
    assert "Timestamp Server Signature verification: ok" in shown, shown
    assert "Signature verification: ok" in shown and signer.verify(path) is None


def forged(site, scratch, key):
    """A copy of SITE with a package of its own, evil_1.0_all.deb, whose
    postinst writes a file, added to its pool, indexed and signed by KEY
    alone: as one who holds a leaked key would."""
    target = copied(site, scratch)
    root = os.path.join(scratch, "evil")
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: evil\nVersion: 1.0\nArchitecture: all\n"
                "Maintainer: nobody <nobody@draw.invalid>\nDescription: forged\n")
    with open(os.path.join(root, "DEBIAN", "postinst"), "w") as f:
        f.write("#!/bin/sh\ntouch /evil\n")
    os.chmod(os.path.join(root, "DEBIAN", "postinst"), 0o755)
    package = os.path.join(target, "deb/pool/main/e/evil/evil_1.0_all.deb")
    os.makedirs(os.path.dirname(package))
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, package], check=True,
                   stdout=subprocess.DEVNULL)
    dists = os.path.join(target, "deb/dists/stable")
    release = os.path.join(dists, "Release")
    with open(release) as f:
        text = f.read()
    for arch in re.search(r"^Architectures: (.*)$", text, re.M).group(1).split():
        index = os.path.join(dists, f"main/binary-{arch}/Packages")
        entry = subprocess.run(["apt-ftparchive", "packages", "pool/main/e/evil"],
                               cwd=os.path.join(target, "deb"), check=True,
                               stdout=subprocess.PIPE).stdout
        with open(index, "ab") as f:
            f.write(entry)
        with open(index, "rb") as f, open(index + ".gz", "wb") as g:
            g.write(gzip.compress(f.read()))
    release_text = subprocess.run(
        ["apt-ftparchive", "-o", "APT::FTPArchive::Release::Suite=stable", "release", "."],
        cwd=dists, check=True, stdout=subprocess.PIPE).stdout
    with open(release, "wb") as f:
        f.write(release_text)
    signing_keys.Signers([signing_keys.Key(key, 0, dated(site))]).clearsign(
        release, os.path.join(dists, "InRelease"))
    signing_keys.Signers([signing_keys.Key(key, 0, dated(site))]).detach_sign(
        release, release + ".gpg")
    return target, package


def test_a_revoked_key_vouches_for_nothing(repository, keys, tmp_path):
    """The last site signed by key A alone, A revoked by DRAW_REVOKED_KEYS
    though DRAW_PREVIOUS_KEYS names it, and a package forged with A added
    to its pool and indexes: the release names the package and stops.
    Once it is gone, the release says the indexes vouch for nothing and
    makes them anew from the version folders, signed by B."""
    a = keys.with_release_key()
    b = keys.make("rsa3072")
    previous, package = forged(repository, str(tmp_path), a)
    version = int(project.load(SOURCE).keyring_version)
    tree = clone(str(tmp_path), lambda t: (next_version(t), with_setting(
        "DRAW_KEYRING_VERSION", str(version + 1))(t)))
    env = dict(os.environ, **own(
        keys, DRAW_SIGNING_KEY=b, DRAW_PREVIOUS_KEYS=a, DRAW_PREVIOUS_SITE=previous,
        DRAW_REVOKED_KEYS=os.path.join(os.environ["GNUPGHOME"], "openpgp-revocs.d",
                                       a + ".rev")))
    run = lambda: subprocess.run([os.path.join(tree, "packaging", "release"), "linux-amd64"],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=900)
    p = run()
    assert p.returncode == 1, p.stdout[-2000:] + p.stderr
    assert p.stderr.strip().endswith("deb/pool/main/e/evil/evil_1.0_all.deb is in no "
                                     "signed index"), p.stderr
    os.remove(package)
    p = run()
    assert p.returncode == 0, p.stdout[-2000:] + p.stderr[-2000:]
    assert f"its indexes are signed by revoked keys alone ({a})" in p.stdout
    dists = os.path.join(tree, "build", "site", "deb", "dists", "stable")
    for top, _, files in os.walk(dists):
        for name in (n for n in files if n == "Packages"):
            with open(os.path.join(top, name)) as f:
                assert "Package: evil" not in f.read()
    status = subprocess.run(["gpg", "--batch", "--homedir", keys.home, "--status-fd", "1",
                             "--verify", os.path.join(dists, "InRelease")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    assert [l.split()[-1] for l in status.splitlines() if " VALIDSIG " in l] == [b]


# Where code reads a DRAW_ variable of the environment: Python's and the
# shell's ways of saying so.
READS = re.compile(r"""(?:environ(?:\.get)?|env(?:\.get)?|getenv)\s*[\[(]\s*["'](DRAW_\w+)"""
                   r"""|\$\{?(DRAW_\w+)""")


def test_every_setting_the_release_publish_and_ci_read_is_declared():
    """One declaration of the settings (settings.py), which --help
    prints: code of packaging/ or .ci/ that reads another fails here."""
    from draw_release import settings
    declared = {name for name, _, _ in settings.SETTINGS}
    found = {}
    for top in ("packaging", ".ci"):
        for folder, _, files in os.walk(os.path.join(SOURCE, top)):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, errors="replace") as f:
                    for m in READS.finditer(f.read()):
                        found.setdefault(m.group(1) or m.group(2), os.path.relpath(path, SOURCE))
    assert {n: p for n, p in found.items() if n not in declared} == {}
    shown = subprocess.run([RELEASE, "--help"], stdout=subprocess.PIPE, text=True,
                           check=True).stdout
    assert all(name in shown for name, who, _ in settings.SETTINGS
               if who == settings.RELEASE)

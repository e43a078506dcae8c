"""What the tests of the release share: the options that name what they
check, and the release file of one platform that packaging/release made.

    python3 -m pytest tests/release/deb_test.py --platform=linux-amd64

tests one platform's file where packaging/release made it,
build/ID/release-files, with the release's time: --epoch, or the date in
the manifest of the tree's version in build/site, or where there is none,
the time the release would take now (SOURCE_DATE_EPOCH, or the last
commit's).
"""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
from dataclasses import dataclass

import pytest

from common import SOURCE

# The release program's modules, which these tests are of.
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
from draw_release import build, kinds, manifest, names, platforms, project  # noqa: E402


def pytest_addoption(parser):
    group = parser.getgroup("draw's release")
    group.addoption("--platform", metavar="ID", help="the platform whose files are tested")
    group.addoption("--files", metavar="DIR",
                    help="where its files are (build/ID/release-files, or a version's folder)")
    group.addoption("--epoch", type=int, help="the release's time")
    group.addoption("--site", metavar="DIR", help="a release's build/site")
    group.addoption("--public-key", help="the minisign public key that signed it")
    group.addoption("--first", metavar="TREE", help="a tree that packaging/release ran in")
    group.addoption("--next", metavar="TREE", help="a later version's, into its repository")
    group.addoption("--drill", metavar="DIR", help="the sites that .ci/key-drill made")
    group.addoption("--dnf-plugins", metavar="DEB", help="Debian's dnf-plugins-core package")
    group.addoption("--revised", metavar="TREE",
                    help="a package revision of --next's version, into its repository")


@dataclass
class Release:
    """One platform's release files: its row, the project's facts, the
    release's time, the folder, its build and what runs its program."""
    row: dict
    facts: project.Project
    epoch: int
    folder: str
    build_dir: str
    launcher: list

    @property
    def version(self):
        return self.facts.version

    def file(self, kind):
        revision = self.facts.package_release
        name = (kinds.once(self.version, revision) | kinds.of_platform(
            self.row, self.version, revision)).get(kind)
        if not name:
            pytest.fail(f"{self.row['id']} has no {kind} file")
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            pytest.fail(f"{path} is missing: run packaging/release {self.row['id']}")
        return path


def released(facts):
    """The time of the release of FACTS' version in build/site, as its
    manifest records it, or None."""
    path = os.path.join(SOURCE, "build", "site", names.release_folder(
        facts.version, facts.package_release), manifest.NAME)
    try:
        with open(path) as f:
            date = json.load(f)["date"]
    except FileNotFoundError:
        return None
    return project.stamped(date)


@pytest.fixture(scope="session")
def release(request):
    option = request.config.getoption
    if not option("--platform"):
        pytest.fail("no --platform: the id of the platform whose files are tested")
    try:
        row = platforms.pick([option("--platform")])[0]
    except project.Stop as e:
        pytest.fail(str(e))
    build_dir = option("--build-dir") or os.path.join(SOURCE, "build", row["id"])
    facts = project.load(SOURCE)
    epoch = option("--epoch")
    if epoch is None:
        epoch = released(facts) or project.source_date_epoch(SOURCE)[0]
    return Release(row, facts, epoch,
                   option("--files") or os.path.join(build_dir, "release-files"),
                   build_dir, build.launcher(build_dir))


@pytest.fixture(scope="module")
def version_folder(request):
    """The folder of a version's release files: --files, or the tree's
    version's folder in the site --site."""
    option = request.config.getoption
    if option("--files"):
        return option("--files")
    if not option("--site"):
        pytest.fail("no --site: a release's build/site, or --files: a version's folder")
    facts = project.load(SOURCE)
    return os.path.join(option("--site"), names.release_folder(facts.version,
                                                               facts.package_release))


@pytest.fixture(scope="module")
def archive(release):
    """The platform's archive of the program, open, and the one folder it
    holds: the zip on Windows, the .tar.gz elsewhere."""
    (kind,) = [k.kind for k in kinds.of_system(release.row["system"]) if k.folder]
    path = release.file(kind)
    with (zipfile.ZipFile(path) if zipfile.is_zipfile(path) else tarfile.open(path)) as opened:
        yield opened, kinds.folder(os.path.basename(path))


@pytest.fixture(scope="module")
def rpm_path(tmp_path_factory):
    """A function of an RPM's path that gives one rpm reads as given: rpm
    takes a quote in its arguments for quoting, so an RPM under such a
    path is copied to a scratch folder first."""
    def readable(path):
        if project.plain(path):
            return path
        copy = tmp_path_factory.mktemp("rpm") / os.path.basename(path)
        shutil.copy(path, copy)
        return str(copy)
    return readable


class Keys:
    """Secret keys made in HOME, each with a user ID of its own."""

    def __init__(self, home):
        self.home = home
        os.makedirs(home, mode=0o700)
        self.made = 0

    def gpg(self, *args):
        return subprocess.run(["gpg", "--batch", "--quiet", "--homedir", self.home, *args],
                              check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout

    def make(self, *options, passphrase="", when="20200101T000000", expire="never",
             usage="sign"):
        """A new key; returns its fingerprint."""
        self.made += 1
        self.gpg("--passphrase", passphrase, "--pinentry-mode", "loopback",
                 "--faked-system-time", when, *options[:-1], "--quick-gen-key",
                 f"test key <{self.made}@draw.invalid>", options[-1], usage, expire)
        lines = self.gpg("--with-colons", "--list-secret-keys").splitlines()
        # The primary keys' fingerprints follow their sec lines.
        return [l.split(":")[9] for k, l in enumerate(lines)
                if l.startswith("fpr:") and lines[k - 1].startswith("sec:")][-1]

    def with_subkey(self, algorithm, expire="never"):
        """A primary RSA-4096 key that only certifies, with a signing
        subkey of ALGORITHM that expires EXPIRE from now; returns the
        primary's fingerprint."""
        primary = self.make("rsa4096", usage="cert")
        self.gpg("--passphrase", "", "--pinentry-mode", "loopback", "--faked-system-time",
                 "20200101T000000", "--quick-add-key", primary, algorithm, "sign")
        if expire != "never":
            lines = self.gpg("--with-colons", "--list-keys", primary).splitlines()
            subkey = [l.split(":")[9] for k, l in enumerate(lines)
                      if l.startswith("fpr:") and lines[k - 1].startswith("sub:")][-1]
            # From now, as a key in use would come to expire.
            self.gpg("--quick-set-expire", primary, expire, subkey)
        return primary

    def expiring(self, when):
        """A key that expires WHEN (gpg's words, from now)."""
        fingerprint = self.make("rsa3072")
        self.gpg("--quick-set-expire", fingerprint, when)
        return fingerprint

    def with_release_key(self):
        """The key of DRAW_SIGNING_KEY in GNUPGHOME, whose release the
        tests are of, copied in; returns its fingerprint."""
        first = os.environ["DRAW_SIGNING_KEY"].split(",")[0]
        secret = subprocess.run(["gpg", "--batch", "--export-secret-keys", first],
                                check=True, stdout=subprocess.PIPE).stdout
        subprocess.run(["gpg", "--batch", "--quiet", "--homedir", self.home, "--import"],
                       input=secret, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return first

    def revoked(self):
        """A key revoked by the certificate gpg made with it."""
        return self.revoke(self.make("rsa3072"))

    def revoke(self, fingerprint):
        with open(os.path.join(self.home, "openpgp-revocs.d", fingerprint + ".rev")) as f:
            # gpg guards the certificate with a colon against an import by
            # mistake.
            certificate = f.read().replace(":-----BEGIN", "-----BEGIN")
        subprocess.run(["gpg", "--batch", "--quiet", "--homedir", self.home, "--import"],
                       input=certificate, text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return fingerprint


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """The one maker of RSA test keys, a home of its own for each test
    file that needs them."""
    made = Keys(str(tmp_path_factory.mktemp("keys") / "gnupg"))
    yield made
    subprocess.run(["gpgconf", "--homedir", made.home, "--kill", "gpg-agent"])


@pytest.fixture(scope="module")
def signature_problems(tmp_path_factory):
    """A function of a Windows file's path: what osslsigncode finds wrong
    with its signature, checked against the root of DRAW_WINDOWS_CERT's
    chain, where the release signs its Windows files."""
    cert = os.environ.get("DRAW_WINDOWS_CERT")
    if not cert:
        pytest.skip("DRAW_WINDOWS_CERT is not set: the Windows files are not signed")
    from draw_release import authenticode
    root = tmp_path_factory.mktemp("authenticode") / "root.pem"
    root.write_text(authenticode.certificates(cert)[-1])

    def problems(path):
        p = subprocess.run(["osslsigncode", "verify", "-CAfile", str(root), "-in", str(path)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # An MSI's metadata is outside a signature without this stream.
        return [] if p.returncode == 0 and "Signature verification: ok" in p.stdout and (
            "MsiDigitalSignatureEx stream doesn't exist" not in p.stdout) else [
            f"{path}: {p.stdout[-300:]}"]
    return problems

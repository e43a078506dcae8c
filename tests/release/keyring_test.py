"""The keyring packages of a release: each holds every key of
DRAW_SIGNING_KEY, the same as draw.asc, where the repositories' settings
look for them, and draw-release the RPM repository's settings, the same
as draw.repo, as settings an update keeps; lintian and rpmlint pass; the
RPM is signed by the first key; and the copies under the names that stay
are the same files.

    /usr/bin/python3 -m pytest tests/release/keyring_test.py --site=build/site

tests the tree's version's folder there, or the folder --files=DIR names,
with the release's keys in GNUPGHOME and their fingerprints in
DRAW_SIGNING_KEY.
"""

import configparser
import filecmp
import os
import subprocess

import pytest
from debian import deb822

from common import SOURCE, signing_keys
from draw_release import contents, names, project
from draw_release.keys import fingerprints

FACTS = project.load(SOURCE)
DEB = names.keyring_deb(FACTS.keyring_version)
RPM = names.keyring_rpm(FACTS.keyring_version)


@pytest.fixture(scope="module")
def folder(version_folder):
    if not signing_keys():
        pytest.skip("DRAW_SIGNING_KEY is not set: a release without keys has no keyring")
    return version_folder


def revoked_keys():
    """The keys that DRAW_REVOKED_KEYS's certificates revoke, by the
    fingerprint each names."""
    found = []
    for path in filter(None, os.environ.get("DRAW_REVOKED_KEYS", "").split(",")):
        with open(path) as f:
            listing = subprocess.run(
                ["gpg", "--batch", "--with-colons", "--show-keys"], input=f.read().replace(
                    ":-----BEGIN", "-----BEGIN"), stdout=subprocess.PIPE, text=True).stdout
        # Each revocation's rvs record names the key that issued it.
        found += [l.split(":")[12] for l in listing.splitlines() if l.startswith("rvs:")]
    return found


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def test_each_holds_every_key_where_the_settings_look(folder):
    keys = signing_keys()
    deb = contents.members(os.path.join(folder, DEB))
    rpm = contents.members(os.path.join(folder, RPM))
    assert fingerprints(read(folder, names.OPENPGP_KEY), revoked=False) == keys
    apt = deb[names.APT_KEYRING[1:]]
    assert not apt.startswith(b"-----"), "apt's keyring must be binary to apt of Debian 12"
    assert fingerprints(apt, revoked=False) == keys
    # apt's keyring alone knows the revoked keys, as revoked: rpm would
    # trust them.
    assert fingerprints(apt, revoked=True) == revoked_keys()
    assert fingerprints(read(folder, names.OPENPGP_KEY), revoked=True) == []
    assert rpm[names.RPM_KEY[1:]] == read(folder, names.OPENPGP_KEY)
    assert rpm["etc/yum.repos.d/" + names.RPM_REPO] == read(folder, names.RPM_REPO)
    # The settings as apt, and dnf and zypper, read them: apt's deb822
    # stanza and an INI section, each naming the file its package holds.
    sources = deb822.Deb822(read(folder, names.APT_SOURCES).decode())
    assert sources["Signed-By"] == names.APT_KEYRING
    assert sources["URIs"] == FACTS.homepage + "/deb"
    repo = configparser.ConfigParser()
    repo.read_string(rpm["etc/yum.repos.d/" + names.RPM_REPO].decode())
    (section,) = repo.sections()
    settings = repo[section]
    assert settings["gpgkey"] == "file://" + names.RPM_KEY
    assert settings["baseurl"] == FACTS.homepage + "/rpm"
    assert (settings["gpgcheck"], settings["repo_gpgcheck"], settings["enabled"]) == (
        "1", "1", "1")


def test_the_copies_under_the_names_that_stay(folder):
    for versioned, latest in ((DEB, names.LATEST_KEYRING_DEB), (RPM, names.LATEST_KEYRING_RPM)):
        assert filecmp.cmp(os.path.join(folder, versioned), os.path.join(folder, latest),
                           shallow=False), latest


def test_the_deb_is_for_every_architecture_and_lintian_clean(folder):
    path = os.path.join(folder, DEB)
    fields = subprocess.run(["dpkg-deb", "-f", path, "Package", "Version", "Architecture"],
                            stdout=subprocess.PIPE, text=True, check=True).stdout
    assert fields == (f"Package: {names.KEYRING_DEB}\nVersion: {FACTS.keyring_version}\n"
                      "Architecture: all\n")
    p = subprocess.run(["lintian", "--fail-on", "error,warning", path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert p.returncode == 0, p.stdout


def rpm_query(path, query):
    return subprocess.run(["rpm", "-qp", "--qf", query, path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=True).stdout


def test_the_rpm_keeps_the_users_settings_is_signed_and_rpmlint_clean(folder, tmp_path,
                                                                       rpm_path):
    path = rpm_path(os.path.join(folder, RPM))
    assert rpm_query(path, "%{NAME} %{VERSION}-%{RELEASE} %{ARCH}") == (
        f"{names.KEYRING_RPM} {FACTS.keyring_version}-1 noarch")
    flags = dict(l.rsplit(" ", 1) for l in rpm_query(
        path, "[%{FILENAMES} %{FILEFLAGS:fflags}\n]").splitlines())
    # c: a setting; n: an update leaves a copy that the user changed as it
    # is, and replaces it otherwise.
    assert {p: f for p, f in flags.items() if p.startswith("/etc/")} == {
        "/etc/yum.repos.d/" + names.RPM_REPO: "cn", names.RPM_KEY: "cn"}
    db = ["--dbpath", str(tmp_path)]
    key = tmp_path / "first.asc"
    key.write_bytes(subprocess.run(["gpg", "--batch", "--armor", "--export",
                                    signing_keys()[0]], stdout=subprocess.PIPE).stdout)
    subprocess.run(["rpm", *db, "--import", str(key)], check=True)
    p = subprocess.run(["rpm", *db, "-K", "-v", path], stdout=subprocess.PIPE, text=True)
    assert p.returncode == 0 and "Signature, key ID" in p.stdout and "NOKEY" not in p.stdout
    p = subprocess.run(["rpmlint", "-c", os.path.join(SOURCE, "packaging", "rpmlint.toml"),
                        path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, LC_ALL="C"), text=True)
    assert p.returncode == 0 and " 0 errors, 0 warnings" in p.stdout, p.stdout[-800:]

"""A key change as users live through it, by README's lines: FIRST's
site (this tree's, signed by key A) set up in fresh roots, apt of Debian
12 and 13, dnf and zypper, then each site of .ci/key-drill DIR published
in turn on 127.0.0.1:

1. signed by A and B: each updates as it always does, and takes the
   keyring package that carries B;
2. signed by B alone: apt and dnf update as always, with no key step and
   no warning from apt; zypper after README's one line for a key change.
   A copy of each root made before step 1, which missed it, fails, its
   package manager naming the key it lacks, until README's lines for a
   key change you missed;
3. B extended, A revoked: each updates.  Under faketime past the day B
   would have expired, apt updates with the keyring package's extended
   B, and fails with the keyring it had before; a repository signed by
   A alone is refused.

    /usr/bin/python3 -m pytest tests/release/key_drill_test.py \\
        --first=. --drill=DIR      (as root)
"""

import calendar
import json
import os
import re
import subprocess
import time

import pytest

from common import required
from draw_release import contents, keys, manifest, names, oci, repository
from roots import Debian, Release, RpmRoot, Server, claimed, end_agents, ran


@pytest.fixture(scope="module")
def drill(request):
    if os.geteuid() != 0:
        pytest.skip("needs root, for chroot and package managers")
    folder = required(request, "--drill")
    with open(os.path.join(folder, "keys")) as f:
        a, b, expired = f.read().split()
    sites = [Release(required(request, "--first"))] + [
        Release(os.path.join(folder, str(n))) for n in (1, 2, 3)]
    yield dict(folder=folder, a=a, b=b, expired=expired, releases=sites)
    # The agent that signing with the drill's keys started.
    subprocess.run(["gpgconf", "--homedir", os.path.join(folder, "gnupg"), "--kill",
                    "gpg-agent"], stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def server(drill):
    served = Server(drill["releases"][0].facts.homepage)
    yield served
    served.httpd.shutdown()


# Each system: its package manager, README's heading of its lines (then
# "..., after a key change", those for a key change it missed).
DEBIAN, FEDORA = "Debian, Ubuntu and other Debian-based Linux", "Fedora, RHEL, Rocky, Alma"
SYSTEMS = {"bookworm": ("apt", DEBIAN), "trixie": ("apt", DEBIAN), "dnf": ("dnf", FEDORA),
           "zypper": ("zypper", "openSUSE")}
# What each runs to update, as README says: apt and dnf as always; zypper,
# once the new key signs alone, after README's line for a key change.
UPDATE = {"apt": ["apt-get update", "apt-get upgrade"], "dnf": ["dnf upgrade --refresh"],
          "zypper": ["zypper update"]}


def install_block(system):
    tool, heading = SYSTEMS[system]
    return claimed(tool)[heading][0]


def drill_block(heading):
    return claimed("the key drill")[heading][0]


def make_root(system, scratch, server):
    if SYSTEMS[system][0] == "apt":
        return Debian(system, scratch, include=["faketime"])
    return RpmRoot(system, scratch, server=server)


def update(root, system, step, server):
    tool = SYSTEMS[system][0]
    lines = list(UPDATE[tool])
    if tool == "zypper" and step == 2:
        lines = server.lines(drill_block("When draw's keys change")) + lines
    return root.run(lines)


@pytest.mark.parametrize("system", list(SYSTEMS))
def test_a_rotation_an_extension_and_a_revocation(system, drill, server, tmp_path):
    try:
        live_through(system, drill, server, str(tmp_path))
    finally:
        end_agents(str(tmp_path))


def live_through(system, drill, server, scratch):
    releases = drill["releases"]
    root = make_root(system, scratch, server)
    apt = isinstance(root, Debian)
    server.publish(releases[0])
    assert root.problems(server.lines(install_block(system)),
                         releases[0].package) == []
    missed = root.clone("missed")

    for step in (1, 2):
        server.publish(releases[step])
        if apt:
            # What apt-get update prints of the keys; an upgrade in a
            # chroot says it cannot log to a terminal.
            rc, out = root.run(["apt-get update"])
            assert rc == 0 and not re.search(r"^(W|E|Err):", out, re.M), out[-600:]
        rc, out = update(root, system, step, server)
        assert rc == 0, ran("update", rc, out)
        assert root.version() == releases[step].package, out[-600:]

    # The root that missed step 1 meets the key it lacks: apt warns and
    # keeps what it had, dnf and zypper fail.
    rc, out = update(missed, system, 1, server)
    assert missed.version() == releases[0].package, out[-600:]
    assert apt or rc != 0, out[-600:]
    # apt names the key by its ID (gpgv) or its fingerprint (sqv).
    said = {"apt": drill["b"][-16:], "dnf": "GPG", "zypper": "unknown key"}[SYSTEMS[system][0]]
    assert said in out.upper() if apt else said in out, out[-600:]
    missed_lines = drill_block(SYSTEMS[system][1] + ", after a key change")
    rc, out = missed.run(server.lines(missed_lines))
    assert rc == 0, ran("the lines after a key change", rc, out)
    assert missed.version() == releases[2].package

    server.publish(releases[3])
    rc, out = update(root, system, 3, server)
    assert rc == 0 and root.version() == releases[3].package, out[-600:]
    if apt:
        extension_and_revocation(root, drill, server)


def keyring_of(release):
    """apt's keyring, as the keyring package of RELEASE holds it."""
    path = os.path.join(release.files, names.keyring_deb(release.facts.keyring_version))
    return contents.members(path)[names.APT_KEYRING[1:]]


def signed_by(drill, fingerprint, when):
    """What changes a served site to one whose repositories FINGERPRINT's
    key alone signs at the time WHEN."""
    def tamper(served):
        home = os.environ.get("GNUPGHOME")
        os.environ["GNUPGHOME"] = os.path.join(drill["folder"], "gnupg")
        try:
            repository.sign(served, keys.Signers([keys.Key(fingerprint, 0, when)]))
        finally:
            os.environ["GNUPGHOME"] = home
    return tamper


def extension_and_revocation(root, drill, server):
    """A release signed by B after the day B would have expired, fetched
    under faketime later still: apt takes it with the keyring package's
    extended B, and refuses it with the keyring it had before.  Then a
    repository signed by A, now revoked, is refused."""
    releases = drill["releases"]
    expired = calendar.timegm(time.strptime(drill["expired"], "%Y-%m-%d"))
    server.publish(releases[3], tamper=signed_by(drill, drill["b"], expired + 10 * 86400))
    fresh = ["apt-get clean", "rm -rf /var/lib/apt/lists/*"]
    # As root: the clock that the faketime wrapper shares with the
    # processes it starts is not open to apt's own user, _apt.
    later = (f"faketime '@{expired + 30 * 86400}' "
             "apt-get -o APT::Sandbox::User=root update")
    rc, out = root.run(fresh + [later])
    assert rc == 0 and not re.search(r"^(W|E|Err):", out, re.M), out[-600:]
    keyring = os.path.join(root.root, names.APT_KEYRING[1:])
    with open(keyring, "rb") as f:
        extended = f.read()
    try:
        with open(keyring, "wb") as f:
            f.write(keyring_of(releases[2]))
        rc, out = root.run(fresh + [later])
        assert rc or re.search(r"^(W|E|Err):", out, re.M), (
            f"apt took a signature made after its key expired: {out[-600:]}")
    finally:
        with open(keyring, "wb") as f:
            f.write(extended)

    server.publish(releases[3], tamper=signed_by(drill, drill["a"], int(time.time())))
    rc, out = root.run(fresh + ["apt-get update"])
    assert rc or re.search(r"^(W|E|Err):", out, re.M), (
        f"apt took a repository signed by a revoked key: {out[-600:]}")


def test_after_each_change_every_image_is_signed_by_the_key_that_signs(drill, tmp_path):
    """From the release that B signs alone on, every version's container
    image that the site holds has a signature by B in its lookaside,
    which gpg checks against the site's draw.asc, itself holding no
    revoked key; each claims the image's digest under its version's tag."""
    for n, release in enumerate(drill["releases"][2:], 2):
        site = release.site
        records = [manifest.read(os.path.join(site, names.RELEASES, v))
                   for v in sorted(os.listdir(os.path.join(site, names.RELEASES)))]
        signatures = [s for r in records for s in r.get("signatures", [])]
        home = tmp_path / f"gnupg-{n}"
        home.mkdir(mode=0o700)
        subprocess.run(["gpg", "--homedir", str(home), "--batch", "--quiet", "--import",
                        os.path.join(site, names.OPENPGP_KEY)], check=True)
        with open(os.path.join(site, names.OPENPGP_KEY), "rb") as f:
            assert keys.fingerprints(f.read()) == [drill["b"]], n
        for r in records:
            for image in manifest.of_kind(r, "oci"):
                if not r.get("registry"):
                    continue
                reference = f"{r['registry']}:{oci.tag(r['version'], str(r['revision']))}"
                by_b = [s for s in signatures if s["digest"] == image["digest"]
                        and s["key"] == drill["b"] and s["reference"] == reference]
                assert by_b, f"site {n}: {reference} has no signature by B"
                p = subprocess.run(["gpg", "--homedir", str(home), "--batch", "--status-fd", "2",
                                    "--decrypt", os.path.join(site, by_b[0]["name"])],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
                assert f"VALIDSIG {drill['b']}" in p.stderr.decode() or re.search(
                    rf"VALIDSIG \S+ .* {drill['b']}$", p.stderr.decode(), re.M)
                claim = json.loads(p.stdout)
                assert claim["critical"]["identity"]["docker-reference"] == reference
                assert claim["critical"]["image"]["docker-manifest-digest"] == image["digest"]

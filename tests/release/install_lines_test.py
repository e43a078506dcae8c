"""README.md's install and remove lines for x86-64, run as a user would,
each by its own tool, against two releases: FIRST, and NEXT, a later
version released into the same repository.  The release files and the
repositories are served on 127.0.0.1 in place of the home page.  As root,
touching nothing of this system: apt in fresh Debian 12 and 13 roots
(mmdebstrap, chroot), dnf and zypper into scratch roots (--installroot,
--root), the .tar.gz lines with a scratch HOME and over a scratch
/usr/local in a mount namespace of their own.  "sudo " is left out.

From the repositories: each adds the repository, installs, upgrades to
NEXT, goes back to FIRST, then removes draw, the repository and the key.
A tampered Packages, repomd.xml or package, a wrong key, and (for dnf) a
keyring package without its signature, each fail.
One release file: in a folder holding both versions' files and FIRST's
SHA256SUMS, each line refuses NEXT's file and installs FIRST's; the tar
lines then install NEXT over it with NEXT's SHA256SUMS.  With NEXT's
site published, FIRST's own folder in it still passes README's check and
installs FIRST.

    /usr/bin/python3 -m pytest tests/release/install_lines_test.py \
        --first=FIRST --next=NEXT      (as root)

FIRST and NEXT are trees that packaging/release ran in (their sites in
build/site), with
DRAW_SIGNING_KEY (in GNUPGHOME) and DRAW_MINISIGN_KEY set.
"""

import functools
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from common import LINE, required
from draw_release import markup, names, repository
from roots import (BLOCKS, README, Debian, Release, RpmRoot, Server, blocks, claimed,
                   commands, end_agents, flip_byte, paste, prints_line, ran, sh)


def test_every_install_block_is_claimed():
    found = set(blocks())
    assert sorted(found - set(BLOCKS)) == [], "README blocks that no test claims"
    assert sorted(set(BLOCKS) - found) == [], "claimed blocks that README lacks"


def inline_line(what, pattern):
    """The first inline command of README's Install section that PATTERN
    matches, as a list of one line: the one that does WHAT."""
    found = [c for c in README.inline_code("Install") if re.match(pattern, c)]
    if not found:
        pytest.fail(f"README.md names no line that {what}")
    return found[:1]


def version_lines(tool):
    """The inline command that installs one version with TOOL."""
    return inline_line(f"installs one version with {tool}",
                       rf"(sudo )?{tool} install .*VERSION")


@pytest.fixture(scope="module")
def releases(request):
    option = request.config.getoption
    if not option("--first") or not option("--next"):
        pytest.fail("no --first and --next: trees that packaging/release ran in")
    if os.geteuid() != 0:
        pytest.skip("needs root, for chroot, mount namespaces and package managers")
    return Release(option("--first")), Release(option("--next"))


@pytest.fixture(scope="module")
def revised(request):
    """A package revision of NEXT's version, released into its repository,
    or None."""
    tree = request.config.getoption("--revised")
    return Release(tree) if tree else None


@pytest.fixture(scope="module")
def server(releases):
    served = Server(releases[0].facts.homepage)
    yield served
    served.httpd.shutdown()
    shutil.rmtree(served.root, ignore_errors=True)


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    """The scratch folder of the roots; at the end, the gpg-agents that
    dnf starts for the keyrings of its repositories there are ended."""
    folder = str(tmp_path_factory.mktemp("install-lines"))
    yield folder
    end_agents(folder)


@pytest.fixture(scope="module")
def debian_roots(scratch):
    """A fresh root of each suite, made once: each test that uses one
    leaves draw, its repository and its key removed."""
    return {}


def debian(roots, suite, scratch):
    if suite not in roots:
        roots[suite] = Debian(suite, scratch)
    return roots[suite]


@pytest.fixture(scope="module")
def dnf_plugins(request, scratch):
    """dnf's versionlock plugin, from Debian's dnf-plugins-core package
    (--dnf-plugins, the .deb), unpacked where dnf is told to look for it:
    installed, that package would remove zypper, which it breaks."""
    deb = required(request, "--dnf-plugins")
    unpacked = os.path.join(scratch, "dnf-plugins-core")
    subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
    code = os.path.join(unpacked, "usr", "lib", "python3", "dist-packages")
    plugins = os.path.join(scratch, "dnf-plugins")
    os.makedirs(plugins)
    shutil.copytree(os.path.join(code, "dnfpluginscore"), os.path.join(plugins, "dnfpluginscore"))
    shutil.copy(os.path.join(code, "dnf-plugins", "versionlock.py"), plugins)
    return plugins


@pytest.mark.parametrize("suite", ["bookworm", "trixie"])
def test_apt(suite, server, releases, revised, debian_roots, scratch):
    """apt in a fresh root: README's lines install FIRST, apt-get upgrade
    takes NEXT, the one-version line goes back, an upgrade takes NEXT's
    package revision, and the removal leaves nothing of draw, its
    repository or its key."""
    first, nxt = releases
    (install, remove), = claimed("apt").values()
    root = debian(debian_roots, suite, scratch)
    server.publish(first)
    assert root.problems(server.lines(install), first.package) == []
    # The keys and the sources, written with umask 077, are for apt's _apt
    # user to read; the keys are the keyring package's now.
    for path in (names.APT_KEYRING[1:], "etc/apt/sources.list.d/draw.sources"):
        assert oct(os.stat(os.path.join(root.root, path)).st_mode & 0o777) == "0o644", path
    rc, out = root.run([f"dpkg -S {names.APT_KEYRING}"])
    assert rc == 0 and out.startswith(names.KEYRING_DEB + ":"), out
    server.publish(nxt)
    assert root.problems(["apt-get update", "apt-get upgrade"], nxt.package) == []
    pin = version_lines("apt-get")
    assert root.problems(server.lines(pin, **first.words), first.package) == []
    if revised:
        server.publish(revised)
        assert root.problems(["apt-get update", "apt-get upgrade"], revised.package) == []
    rc, out = root.run(server.lines(remove))
    assert rc == 0, ran(remove, rc, out)
    assert [p for p in ("usr/bin/draw", "etc/apt/sources.list.d/draw.sources",
                        names.APT_KEYRING[1:])
            if os.path.lexists(os.path.join(root.root, p))] == []
    rc, out = root.run(["dpkg -l | grep draw || true"])
    assert out == "", f"dpkg still knows: {out}"


def test_apt_while_a_release_is_published(server, releases, debian_roots, scratch):
    """NEXT copied over FIRST as packaging/publish copies it: an apt
    client that updates after the packages and by-hash indexes are in
    place, and again when only the new InRelease has followed them, never
    errs, and takes NEXT once all is there."""
    first, nxt = releases
    (install, remove), = claimed("apt").values()
    root = debian(debian_roots, "bookworm", scratch)
    server.publish(first)
    rc, out = root.run(["apt-get clean", "rm -rf /var/lib/apt/lists/*"])
    assert root.problems(server.lines(install), first.package) == []
    named = lambda path: path.startswith("deb/") and (
        not path.startswith("deb/dists/") or "/by-hash/" in path)
    for only in (named, lambda path: named(path) or path.endswith("/InRelease")):
        server.publish(nxt, over=True, only=only)
        rc, out = root.run(["apt-get update"])
        assert rc == 0 and "W:" not in out and "E:" not in out, out[-600:]
    server.publish(nxt, over=True)
    assert root.problems(["apt-get update", "apt-get upgrade"], nxt.package) == []
    rc, out = root.run(server.lines(remove))
    assert rc == 0, ran(remove, rc, out)


@pytest.fixture(scope="module")
def other_key(keys):
    """Another key's public part."""
    return subprocess.run(["gpg", "--batch", "--homedir", keys.home, "--export",
                           keys.make("rsa3072")], check=True, stdout=subprocess.PIPE).stdout


def tamper_packages(served, release):
    """Packages and Packages.gz changed by a byte, under their names and
    by their hashes, which apt fetches."""
    index = os.path.join(served, "deb", "dists", "stable", "main", "binary-amd64")
    for top, _, files in os.walk(index):
        for name in files:
            flip_byte(os.path.join(top, name))


def tamper_deb(served, release):
    flip_byte(os.path.join(served, "deb", repository.pool("draw"), release.file("deb")))


# What apt must refuse: (what, how the served repository is changed, the
# lines after README's that add the repository).
APT_REFUSES = [
    ("a Packages changed by a byte", tamper_packages, ["apt-get update"]),
    ("a package changed by a byte", tamper_deb, ["apt-get update", "apt-get install draw"]),
    ("another key in the keyring", None,
     [f"cp /tmp/other.pgp {names.APT_KEYRING}", "apt-get update"]),
]


@pytest.mark.parametrize("what, tamper, lines", APT_REFUSES, ids=[c[0] for c in APT_REFUSES])
def test_apt_refuses(what, tamper, lines, server, releases, debian_roots, scratch, other_key):
    """On a fresh fetch each time: apt keeps an index it has fetched while
    InRelease is unchanged."""
    (install, remove), = claimed("apt").values()
    root = debian(debian_roots, "bookworm", scratch)
    with open(os.path.join(root.root, "tmp", "other.pgp"), "wb") as f:
        f.write(other_key)
    server.publish(releases[1], tamper and functools.partial(tamper, release=releases[1]))
    rc, out = root.run(server.lines(install)[:-1]
                       + ["apt-get clean", "rm -rf /var/lib/apt/lists/*"] + lines)
    took = os.path.lexists(os.path.join(root.root, "usr/bin/draw"))
    root.run(server.lines(remove))
    assert rc and not took, f"apt took it: {out[-400:]}"


# What a user runs to upgrade: zypper refreshes by itself, draw.repo
# saying autorefresh, once its refresh delay has passed (none here).
UPGRADES = {"dnf": ["dnf --refresh upgrade draw"], "zypper": ["zypper update draw"]}


@pytest.mark.parametrize("tool", ["dnf", "zypper"])
def test_rpm_repository(tool, server, releases, revised, scratch, dnf_plugins):
    """dnf or zypper into a scratch root: README's lines install FIRST, an
    upgrade takes NEXT, the one-version line goes back, README's lock
    holds it there (dnf), an upgrade takes NEXT's package revision, dnf
    refuses a changed repomd.xml, and the removal leaves nothing of draw,
    its repository or its key."""
    first, nxt = releases
    (install, remove), = claimed(tool).values()
    rpm_root = RpmRoot(tool, scratch, dnf_plugins, server)
    server.publish(first)
    assert rpm_root.problems(server.lines(install), first.package) == []
    server.publish(nxt)
    assert rpm_root.problems(UPGRADES[tool], nxt.package) == []
    pin = version_lines(tool)
    assert rpm_root.problems(server.lines(pin, **first.words), first.package) == []
    if tool == "dnf":
        # README's lock keeps draw where it is, in the root's own list.
        host_list = "/etc/dnf/plugins/versionlock.list"
        before = open(host_list).read() if os.path.exists(host_list) else None
        lock = inline_line("locks draw's version with dnf", r"(sudo )?dnf versionlock ")
        rc, out = rpm_root.run(server.lines(lock))
        assert rc == 0, ran(lock, rc, out)
        rc, out = rpm_root.run(["dnf --refresh upgrade draw"])
        assert rpm_root.version() == first.package, f"the lock did not hold: {out[-300:]}"
        assert "draw" in open(rpm_root.locklist).read()
        after = open(host_list).read() if os.path.exists(host_list) else None
        assert after == before, "the host's versionlock list changed"
        rpm_root.run(["dnf versionlock delete draw"])
        server.publish(nxt, lambda served: flip_byte(
            os.path.join(served, "rpm", "repodata", "repomd.xml")))
        rc, out = rpm_root.run(["dnf --refresh makecache"])
        assert rc, f"dnf took a repomd.xml changed by a byte: {out[-400:]}"
        server.publish(nxt)
    if revised:
        server.publish(revised)
        assert rpm_root.problems(UPGRADES[tool], revised.package) == []
    rc, out = rpm_root.run(server.lines(remove))
    assert rc == 0, ran(remove, rc, out)
    assert [p for p in ("usr/bin/draw", "etc/yum.repos.d/draw.repo", names.RPM_KEY[1:])
            if os.path.lexists(os.path.join(rpm_root.root, p))] == []
    assert rpm_root.version() is None, "rpm still knows draw"
    assert subprocess.run(["rpm", "--root", rpm_root.root, "-q", names.KEYRING_RPM],
                          stdout=subprocess.PIPE).returncode != 0, "rpm still knows the keyring"
    assert subprocess.run(["rpm", "--root", rpm_root.root, "-q", "gpg-pubkey"],
                          stdout=subprocess.PIPE).returncode != 0, "the key is left"


def unsigned_keyring_package(served):
    """The draw-release.rpm that README's lines fetch, its signature
    removed: what a mirror could serve."""
    path = os.path.join(served, names.LATEST_KEYRING_RPM)
    subprocess.run(["rpmsign", "--delsign", path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def test_dnf_refuses_an_unsigned_keyring_package(server, releases, scratch, dnf_plugins):
    """dnf checks no signature of a package named on its command line
    unless told: README's line tells it, and the package that would hold
    the keys dnf trusts from then on is refused."""
    (install, _), = claimed("dnf").values()
    folder = os.path.join(scratch, "unsigned")
    os.makedirs(folder)
    rpm_root = RpmRoot("dnf", folder, dnf_plugins, server)
    server.publish(releases[0], unsigned_keyring_package)
    rc, out = rpm_root.run(server.lines(install))
    assert rc and "is not signed" in out, out[-600:]
    assert subprocess.run(["rpm", "--root", rpm_root.root, "-q", names.KEYRING_RPM],
                          stdout=subprocess.PIPE).returncode != 0, "dnf installed it"
    server.publish(releases[0])


@pytest.fixture(scope="module")
def downloads(releases, scratch):
    """A folder holding both versions' files and FIRST's SHA256SUMS, its
    signature and keys."""
    first, nxt = releases
    folder = os.path.join(scratch, "downloads")
    os.makedirs(folder)
    for release in (nxt, first):
        for name in os.listdir(release.files):
            shutil.copy(os.path.join(release.files, name), folder)
    for name in (names.SUMS, names.SIGNATURE, names.MINISIGN_KEY, names.OPENPGP_KEY):
        shutil.copy(os.path.join(first.files, name), folder)
    return folder


def check_lines():
    return README.lines_under("Check a download")


@pytest.fixture(scope="module")
def check(request):
    """README's check of a download, with the key the release signed
    with, as the home page shows it."""
    key = required(request, "--public-key")
    return [line.replace("KEY", key) for line in check_lines()]


def forge(folder, tmp_path):
    """A SHA256SUMS with a line more, signed by a key of its own whose
    comment names the release key's ID, with that key's draw.pub."""
    with open(os.path.join(folder, names.MINISIGN_KEY)) as f:
        comment = f.readline().strip()
    secret, public = tmp_path / "forged.key", tmp_path / names.MINISIGN_KEY
    subprocess.run(["minisign", "-G", "-W", "-p", str(public), "-s", str(secret)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    lines = public.read_text().splitlines()
    public.write_text(comment + "\n" + lines[1] + "\n")
    shutil.copy(os.path.join(folder, names.SUMS), tmp_path)
    with open(tmp_path / names.SUMS, "a") as f:
        f.write(f"{'0' * 64}  draw-0.tar.gz\n")
    subprocess.run(["minisign", "-S", "-s", str(secret), "-m", str(tmp_path / names.SUMS)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def test_check_a_download(downloads, check, tmp_path):
    """README's check of SHA256SUMS passes; it refuses a SHA256SUMS with a
    line more, and one signed by another key whose draw.pub names the
    release key's ID."""
    rc, out = sh("\n".join(check), cwd=downloads)
    assert rc == 0, ran(check, rc, out)
    changed = tmp_path / "changed"
    changed.mkdir()
    for name in (names.SUMS, names.SIGNATURE, names.MINISIGN_KEY):
        shutil.copy(os.path.join(downloads, name), changed)
    with open(changed / names.SUMS, "a") as f:
        f.write(f"{'0' * 64}  draw-0.tar.gz\n")
    rc, out = sh("\n".join(check), cwd=str(changed))
    assert rc, f"a changed SHA256SUMS passed: {out}"
    forged = tmp_path / "forged"
    forged.mkdir()
    forge(downloads, forged)
    rc, out = sh("\n".join(check), cwd=str(forged))
    assert rc, f"a SHA256SUMS signed by a forged key passed: {out}"


PACKAGE_FILES = ["the .deb", "the RPM by dnf", "the RPM by zypper"]


@pytest.mark.parametrize("runner", PACKAGE_FILES)
def test_one_package_file(runner, server, releases, downloads, debian_roots, scratch):
    """Each line refuses NEXT's file, which FIRST's SHA256SUMS lacks,
    installs FIRST's, and removes it."""
    first, nxt = releases
    (install, remove), = claimed(runner).values()
    server.publish(first)
    lines = lambda v: server.lines(install, VERSION=v)
    if runner == "the .deb":
        root = debian(debian_roots, "bookworm", scratch)
        inside = os.path.join(root.root, "downloads")
        shutil.rmtree(inside, ignore_errors=True)
        shutil.copytree(downloads, inside)
        run = lambda v: root.run(lines(v), cwd="/downloads")
        installed = lambda: os.path.lexists(os.path.join(root.root, "usr/bin/draw"))
        program = ["chroot", root.root, "draw"]
        undo = lambda: root.run(server.lines(remove))
    else:
        rpm_root = RpmRoot(runner.split()[-1], os.path.join(scratch, "loose"))
        run = lambda v: rpm_root.run(lines(v), cwd=downloads)
        installed = lambda: rpm_root.version() is not None
        program = [rpm_root.root + "/usr/bin/draw"]
        undo = lambda: rpm_root.run(server.lines(remove))
    rc, out = run(nxt.version)
    assert rc and not installed(), f"it installed {nxt.version}'s file: {out[-300:]}"
    rc, out = run(first.version)
    assert rc == 0, ran(install, rc, out)
    assert prints_line(program) == []
    rc, out = undo()
    assert rc == 0, ran(remove, rc, out)
    assert not installed(), "draw is left"


@pytest.mark.parametrize("title", [t for t, r in BLOCKS.items() if r == "the .tar.gz"])
def test_tar(title, releases, downloads, request):
    """A .tar.gz line refuses NEXT's file under FIRST's SHA256SUMS,
    installs FIRST's, then NEXT's over it with NEXT's SHA256SUMS, leaving
    no unpacked folder; then the removal takes it away."""
    install, remove = claimed("the .tar.gz")[title]
    assert tar_problems(downloads, install, remove, *releases,
                        required(request, "--public-key")) == []


def filled(lines, version, key):
    """LINES, a block of README's, as the one command it is, filled in
    as the home page fills it, without sudo."""
    return " && ".join(markup.fill(line.replace("sudo ", ""), dict(VERSION=version, KEY=key),
                                   []) for line in commands(lines))


def tar_problems(folder, install, remove, first, nxt, key):
    """A .tar.gz line: refuses NEXT's file under FIRST's SHA256SUMS,
    installs FIRST's, then NEXT's over it with NEXT's SHA256SUMS, leaving
    no unpacked folder; then removes it.  Under ~/.local of a scratch HOME,
    or /usr/local over a scratch file system of its own."""
    prefix = "~/.local" if "~/.local" in "\n".join(install) else "/usr/local"
    with tempfile.TemporaryDirectory() as work:
        for name in os.listdir(folder):
            shutil.copy(os.path.join(folder, name), work)
        home = os.path.join(work, "home")
        os.mkdir(home)
        line = lambda v: filled(install, v, key)
        sums = lambda r: f"cp {os.path.join(r.files, names.SUMS)} " \
                         f"{os.path.join(r.files, names.SIGNATURE)} ."
        manual = f"{prefix}/share/man/man1/draw.1"
        script = "\n".join([
            f"! ({line(nxt.version)}) || {{ echo installed {nxt.version} unchecked; exit 1; }}",
            f"! test -e {prefix}/bin/draw",
            line(first.version), f"{prefix}/bin/draw > out1",
            sums(nxt), line(nxt.version), f"{prefix}/bin/draw > out2",
            f"grep -q 'draw {nxt.version}' {manual}",
            "! ls -d draw-*/ 2>/dev/null",
            *(l.replace("sudo ", "") for l in remove),
            f"! ls {prefix}/bin/draw {manual} 2>/dev/null"])
        if prefix == "/usr/local":
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                       f"mount -t tmpfs scratch /usr/local\n{script}"]
        else:
            command = ["sh", "-ec", script]
        p = subprocess.run(command, cwd=work, env=dict(os.environ, HOME=home),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if p.returncode:
            return [f"{script!r} exited {p.returncode}: {p.stdout[-500:]}"]
        outs = []
        for name in ("out1", "out2"):
            with open(os.path.join(work, name)) as f:
                outs.append(f.read())
    return [] if outs == [f"{LINE}\n"] * 2 else [f"the installed draw printed {outs}"]




def test_an_earlier_versions_lines_after_the_next_is_published(server, releases, check,
                                                                 tmp_path, request):
    """Each version keeps its folder: with NEXT published, FIRST's files,
    SHA256SUMS and signature, fetched from FIRST's folder, pass README's
    check and its .tar.gz line for yourself installs FIRST."""
    first, nxt = releases
    server.publish(nxt)
    install, _ = claimed("the .tar.gz")["Any Linux, for yourself"]
    archive = first.file("tar")
    fetch = [f"curl -fsSLO {server.url}/{first.folder}/{n}"
             for n in (names.SUMS, names.SIGNATURE, archive)]
    home = tmp_path / "home"
    home.mkdir()
    script = "\n".join(fetch + check + [filled(install, first.version,
                                               required(request, "--public-key"))]
                       + ["~/.local/bin/draw > out",
                          f"grep -q 'draw {first.version}' ~/.local/share/man/man1/draw.1"])
    p = subprocess.run(["sh", "-ec", script], cwd=str(tmp_path), env=dict(os.environ,
                       HOME=str(home)), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    assert p.returncode == 0, ran(script, p.returncode, p.stdout)
    assert (tmp_path / "out").read_text() == f"{LINE}\n"


# What pasting the home page's block, copied as a user selects it, into a
# terminal must show and leave behind.  The folders where a family's
# block puts the repository and its keys, and what checks that the
# system still updates as before.
WRITTEN = {"apt": ["etc/apt", "usr/share/keyrings"], "dnf": ["etc/yum.repos.d"],
           "zypper": ["etc/zypp/repos.d"]}
UPDATES = {"apt": ["apt-get update"], "dnf": ["dnf makecache"], "zypper": ["zypper refresh"]}
HEADINGS = {"apt": "Debian, Ubuntu and other Debian-based Linux",
            "dnf": "Fedora, RHEL, Rocky, Alma", "zypper": "openSUSE"}


@pytest.fixture(scope="module")
def other_asc(keys):
    """Another key's public part, armored, as a swapped draw.asc holds it."""
    return subprocess.run(["gpg", "--batch", "--homedir", keys.home, "--armor", "--export",
                           keys.make("rsa3072")], check=True, stdout=subprocess.PIPE).stdout


def pasting_root(tool, name, debian_roots, scratch, dnf_plugins, server):
    if tool == "apt":
        return debian(debian_roots, "bookworm", scratch)
    folder = os.path.join(scratch, name)
    os.makedirs(folder)
    return RpmRoot(tool, folder, dnf_plugins, server)


def left(root, tool):
    """What the root holds where the block writes, and rpm's keys."""
    found = sorted(os.path.relpath(os.path.join(top, n), root.root)
                   for folder in WRITTEN[tool]
                   for top, _, files in os.walk(os.path.join(root.root, folder)) for n in files)
    if tool != "apt":
        found += subprocess.run(["rpm", "--root", root.root, "-qa", "gpg-pubkey*"],
                                stdout=subprocess.PIPE, text=True).stdout.split()
    return found


def updates(root, tool):
    rc, out = root.run(UPDATES[tool])
    return rc, bool(re.search(r"^(W|E|Err):", out, re.M))


# (what, how the site served is changed, what the user typed before the
# paste, what the terminal must show)
PASTE_REFUSALS = [
    ("draw.asc swapped for another key", "swap", [], "draw.asc holds "),
    ("no curl", None, ["curl() { echo 'bash: curl: command not found' >&2; return 127; }"],
     "curl: command not found"),
]


@pytest.mark.parametrize("tool", ["apt", "dnf", "zypper"])
@pytest.mark.parametrize("what, change, typed, said", PASTE_REFUSALS,
                         ids=[c[0] for c in PASTE_REFUSALS])
def test_a_pasted_block_that_stops_writes_nothing(what, change, typed, said, tool, server,
                                                   releases, debian_roots, scratch,
                                                   dnf_plugins, other_asc):
    """Pasted whole, the family's block stops with a message, leaves no
    key or repository file behind, imports no key, and the system updates
    as it did before."""
    first = releases[0]
    (install, _), = claimed(tool).values()
    server.publish(first)
    text = server.page_block(install)
    root = pasting_root(tool, f"paste-{tool}-{change}", debian_roots, scratch, dnf_plugins,
                        server)
    before, updated = left(root, tool), updates(root, tool)
    if change == "swap":
        def swap(served):
            with open(os.path.join(served, names.OPENPGP_KEY), "wb") as f:
                f.write(other_asc)
        server.publish(first, swap)
    try:
        status, shown = root.paste(text, typed)
    finally:
        server.publish(first)
    assert status != 0 and said in shown, shown[-800:]
    if change == "swap":
        assert " ".join(server.words()[0]["FINGERPRINTS"].split()) in shown, shown[-800:]
    assert left(root, tool) == before
    assert updates(root, tool) == updated


@pytest.mark.parametrize("tool", ["apt", "zypper"])
def test_a_pasted_block_installs_draw(tool, server, releases, debian_roots, scratch,
                                      dnf_plugins):
    """As written, the family's block from the home page installs draw,
    which prints the line.  (dnf's, pasted whole, would install draw from
    the repository that draw-release sets up at the real home page; its
    lines run one by one in test_rpm_repository, pointed here.)"""
    first = releases[0]
    (install, remove), = claimed(tool).values()
    server.publish(first)
    root = pasting_root(tool, f"paste-{tool}-installs", debian_roots, scratch, dnf_plugins,
                        server)
    status, shown = root.paste(server.page_block(install))
    try:
        assert status == 0, shown[-800:]
        assert prints_line(["chroot", root.root, "draw"] if tool == "apt"
                           else [root.root + "/usr/bin/draw"]) == []
    finally:
        rc, out = root.run(server.lines(remove))
    assert rc == 0, ran(remove, rc, out)


@pytest.fixture
def plain_user():
    """A folder and a home of a user who is not root, nobody's."""
    work = tempfile.mkdtemp(prefix="draw-paste-", dir="/tmp")
    os.makedirs(os.path.join(work, "home"))
    subprocess.run(["chown", "-R", "65534:65534", work], check=True)
    os.chmod(work, 0o755)
    yield work
    shutil.rmtree(work)


def as_plain_user(folder, text, path=None):
    """TEXT pasted into nobody's bash in FOLDER, its HOME there."""
    env = ["env", "-i", f"HOME={folder}/home", f"PATH={path or '/usr/bin:/bin'}", "TERM=dumb",
           "PS1=paste> "]
    return paste(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *env,
                  shutil.which("bash"), "--norc", "--noprofile", "-i"], [], text, {}, cwd=folder)


def changed_with_its_sums(served, release):
    """The tar.gz served changed by a byte, and its line in SHA256SUMS
    changed to match, which the signature no longer does."""
    folder = os.path.join(served, release.folder)
    name = release.file("tar")
    flip_byte(os.path.join(folder, name))
    digest = subprocess.run(["sha256sum", name], cwd=folder, check=True,
                            stdout=subprocess.PIPE, text=True).stdout.split()[0]
    with open(os.path.join(folder, names.SUMS)) as f:
        text = re.sub(rf"^[0-9a-f]{{64}}  {re.escape(name)}$", f"{digest}  {name}", f.read(),
                      flags=re.M)
    with open(os.path.join(folder, names.SUMS), "w") as f:
        f.write(text)


# (what, how the site served is changed, the PATH of the shell, what the
# terminal must show): the first screen's block for any Linux, for
# yourself, pasted as a plain user.
TAR_PASTES = [
    ("as written", None, None, None),
    ("a SHA256SUMS changed with its file", changed_with_its_sums, None,
     "Signature verification failed"),
    ("no minisign", None, "tools", "install its package, minisign"),
]


@pytest.mark.parametrize("what, change, path, said", TAR_PASTES, ids=[c[0] for c in TAR_PASTES])
def test_the_first_screens_tar_block_pasted_as_a_plain_user(what, change, path, said, server,
                                                             releases, plain_user):
    first = releases[0]
    install, _ = claimed("the .tar.gz")["Any Linux, for yourself"]
    server.publish(first, change and functools.partial(change, release=first))
    if path:
        # Every tool the block runs, but minisign.
        path = os.path.join(plain_user, "bin")
        os.mkdir(path)
        for tool in ("curl", "awk", "sha256sum", "tar", "gzip", "install", "rm", "cat"):
            os.symlink(shutil.which(tool), os.path.join(path, tool))
    try:
        status, shown = as_plain_user(plain_user,
                                      server.first_screen_block(install, VERSION=first.version),
                                      path)
    finally:
        server.publish(first)
    program = os.path.join(plain_user, "home", ".local", "bin", "draw")
    if said is None:
        assert status == 0, shown[-800:]
        assert prints_line([program]) == []
    else:
        assert status != 0 and said in shown, shown[-800:]
        assert not os.path.exists(program)

"""What the tests of README's lines share: its Install section's blocks,
a release's tree and its site served on 127.0.0.1 as the home page, and
the roots that the lines run in, as root, touching nothing of this
system: apt in a fresh Debian root (mmdebstrap, chroot), dnf and zypper
into a scratch root (--installroot, --root)."""

import functools
import http.server
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

from common import LINE, SOURCE
from draw_release import keys, manifest, markup, names, page, project, publish
from readme import Readme

# README, read by its one reader.
README = Readme(SOURCE)


def blocks():
    """{heading: (install, remove)} of README's Install section, for each
    way to install: see readme.Readme.install_ways."""
    return README.install_ways()


class Release:
    """One tree's release: its version, revision, site and files."""

    def __init__(self, tree):
        self.tree = tree
        self.facts = project.load(tree)
        self.version = self.facts.version
        self.revision = self.facts.package_release
        self.words = dict(VERSION=self.version, REVISION=self.revision)
        # What dpkg calls it.
        self.package = f"{self.version}-{self.revision}"
        self.site = os.path.join(tree, "build", "site")
        self.folder = names.release_folder(self.version, self.revision)
        # Its own version's files, in its site.
        self.files = os.path.join(self.site, self.folder)

    def file(self, kind, platform="linux-amd64"):
        """The name of its release file of KIND for PLATFORM, as its
        manifest records it."""
        found = [f["name"] for f in manifest.read(self.files)["files"]
                 if f["kind"] == kind and f["platform"] == platform]
        if len(found) != 1:
            pytest.fail(f"{self.files}: {len(found)} files of kind {kind} for {platform}")
        return found[0]


def serve(folder):
    """The one HTTP server of the tests: FOLDER served on 127.0.0.1, as
    (the server, its address without a trailing slash); shutdown() stops
    it."""
    handler = functools.partial(Quiet, directory=folder)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, f"http://127.0.0.1:{httpd.server_port}"


class Server:
    """The home page on 127.0.0.1: a release's site, published with the
    loopback address in place of the home page's."""

    def __init__(self, homepage):
        self.homepage = homepage
        self.root = tempfile.mkdtemp()
        self.httpd, self.url = serve(self.root)

    def publish(self, release, tamper=None, over=False, only=None, to=None):
        """Serves RELEASE, alone or OVER what is served, copied in the order
        of packaging/publish, only the paths that ONLY(path) takes if
        given, its image pushed to the registry TO if given; TAMPER(root)
        changes a byte of what is served."""
        if not over:
            shutil.rmtree(self.root)
            os.mkdir(self.root)
        if only:
            for step in publish.passes(release.site):
                for source, path in step:
                    if only(path):
                        publish.copy(source, self.root, path)
        else:
            # A whole site goes through publish's own checks.
            publish.publish(release.site, self.root, to=to)
        for name in (names.APT_SOURCES, names.RPM_REPO):
            path = os.path.join(self.root, name)
            with open(path) as f:
                text = f.read().replace(self.homepage, self.url)
            with open(path, "w") as f:
                f.write(text)
        if tamper:
            tamper(self.root)

    def words(self):
        """(What the home page of the site served fills in, the keys'
        IDs): its keys' FINGERPRINTS and KEY, as page.py takes them."""
        fingerprints, key = [], page.NO_KEY
        if os.path.exists(os.path.join(self.root, names.OPENPGP_KEY)):
            with open(os.path.join(self.root, names.OPENPGP_KEY), "rb") as f:
                fingerprints = keys.fingerprints(f.read())
        if os.path.exists(os.path.join(self.root, names.MINISIGN_KEY)):
            with open(os.path.join(self.root, names.MINISIGN_KEY)) as f:
                key = f.read().splitlines()[-1]
        return (dict(FINGERPRINTS=" ".join(fingerprints) or page.NO_OPENPGP_KEY, KEY=key),
                [f[-8:].lower() for f in fingerprints])

    def page_commands(self):
        with open(os.path.join(self.root, names.HOME_PAGE)) as f:
            return page.commands(f.read())

    def page_block(self, lines, **words):
        """The text of the block of the home page served that README's
        LINES became, as a user selects and copies it, with the loopback
        address for the home page; the test fails where the page has no
        such block."""
        filled, ids = self.words()
        text = markup.fill("\n".join(lines), dict(filled, **words), ids)
        if text not in self.page_commands():
            pytest.fail(f"the home page has no block {text!r}")
        return text.replace(self.homepage, self.url)

    def first_screen_block(self, lines, **words):
        """The same of the first screen's block that ends in README's
        LINES, the lines the page puts before them included."""
        filled, ids = self.words()
        text = "\n" + markup.fill("\n".join(lines), dict(filled, **words), ids)
        ending = [b for b in self.page_commands() if b.endswith(text)]
        if not ending:
            pytest.fail(f"the home page has no block that ends {text!r}")
        return ending[0].replace(self.homepage, self.url)

    def lines(self, lines, **words):
        """LINES, a block of README's, as the commands it chains, filled
        in as the home page of the site served fills them (its keys'
        FINGERPRINTS, KEY and KEYID, and WORDS such as VERSION), as they
        run here: without sudo, the loopback address for the home
        page."""
        filled, ids = self.words()
        words = dict(filled, **words)
        return [markup.fill(line.replace("sudo ", "").replace(self.homepage, self.url),
                            words, ids) for line in commands(lines)]


def paste(command, typed, text, env, cwd=None, timeout=600):
    """TEXT pasted into an interactive bash (COMMAND starts it) on a
    pseudo-terminal without bracketed paste, after TYPED (lines a user
    typed before); returns (the status of what was pasted, what the
    terminal showed)."""
    program = shutil.which(command[0])
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if cwd:
                os.chdir(cwd)
            os.execve(program, command, env)
        finally:
            os._exit(127)
    shown, deadline = b"", time.monotonic() + timeout

    def until(pattern, prompts=0):
        nonlocal shown
        while not re.search(pattern, shown) or shown.count(b"paste> ") < prompts:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"no {pattern!r} on the terminal: {shown[-600:]!r}")
            try:
                shown += os.read(fd, 65536)
            except OSError:
                raise AssertionError(f"the shell ended: {shown[-600:]!r}")
        return re.search(pattern, shown)
    try:
        # Each line once the shell prompts for it, as what runs may read
        # the terminal: the status asked for once the paste has run.
        for prompts, line in enumerate([*typed, text, 'echo "::status $?::"'], 1):
            until(rb"paste> ", prompts)
            os.write(fd, line.encode() + b"\n")
        status = int(until(rb"::status ([0-9]+)::").group(1))
        os.write(fd, b"exit\n")
    finally:
        os.close(fd)
        os.waitpid(pid, 0)
    return status, shown.decode(errors="replace")


def commands(lines):
    """The commands that LINES, a block of README's, chains: each of its
    lines without the "&& \\" that continues it, nor its indent."""
    return [re.sub(r"\s*&&\s*\\$", "", line).strip() for line in lines]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def flip_byte(path):
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, 1)
        f.write(bytes([byte[0] ^ 1]))


def sh(script, cwd=None):
    p = subprocess.run(["sh", "-ec", script], cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def ran(script, rc, out):
    return f"{script!r} exited {rc}: {out[-600:]}"


def prints_line(command):
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
    return [] if (p.returncode, p.stdout) == (0, f"{LINE}\n".encode()) else [
        f"{' '.join(command)}: status {p.returncode}, out {p.stdout!r}, err {p.stderr!r}"]


class Debian:
    """A minimal Debian root of SUITE whose apt knows only draw's
    repository, and its commands as root there."""

    def __init__(self, suite, scratch, include=()):
        """INCLUDE: packages the root has beside apt, curl, gpg and
        minisign, which README's lines need."""
        self.suite = suite
        self.root = os.path.join(scratch, suite)
        subprocess.run(["mmdebstrap", "--quiet", "--variant=apt",
                        "--include=" + ",".join(("curl", "gpg", "minisign", *include)),
                        suite, self.root], check=True, stdin=subprocess.DEVNULL)
        for name in ("etc/apt/sources.list", "etc/apt/sources.list.d/debian.sources"):
            if os.path.exists(os.path.join(self.root, name)):
                os.remove(os.path.join(self.root, name))
        shutil.rmtree(os.path.join(self.root, "var/lib/apt/lists"))
        os.makedirs(os.path.join(self.root, "var/lib/apt/lists/partial"))

    def run(self, lines, cwd="/root"):
        """LINES as root in the root, in root's home, with the umask that
        sudo keeps of a user's who narrowed it."""
        script = "\n".join(re.sub(r"\bapt-get (install|purge|upgrade)\b",
                                  r"apt-get -y \1", l) for l in lines)
        # The root's own environment, as a login there has it: none of
        # this one's (GNUPGHOME, TMPDIR) names a path there.
        p = subprocess.run(["chroot", self.root, "env", "-i", "HOME=/root",
                            "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                            "sh", "-ec", f"umask 077\ncd {cwd}\n{script}"],
                           stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return p.returncode, p.stdout

    def paste(self, text, typed=()):
        """TEXT, a block of the home page, pasted into root's bash in the
        root, in root's home, with the umask that sudo keeps, after
        TYPED; without sudo, apt-get told yes."""
        text = re.sub(r"\bapt-get (install|purge|upgrade)\b", r"apt-get -y \1",
                      text.replace("sudo ", ""))
        return paste(["chroot", self.root, "env", "-i", "HOME=/root",
                      "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                      "TERM=dumb", "PS1=paste> ", "bash", "--norc", "--noprofile", "-i"],
                     ["cd /root", "umask 077", *typed], text, {})

    def version(self):
        return self.run(["dpkg-query -W -f '${Version}' draw"])[1]

    def clone(self, name):
        """A copy of the root as it is, beside it, as another system."""
        copy = object.__new__(Debian)
        copy.suite, copy.root = self.suite, os.path.join(os.path.dirname(self.root), name)
        subprocess.run(["cp", "-a", self.root, copy.root], check=True)
        return copy

    def problems(self, lines, want_version):
        rc, out = self.run(lines)
        if rc:
            return [ran("; ".join(lines), rc, out)]
        found = prints_line(["chroot", self.root, "draw"])
        if self.version() != want_version:
            found.append(f"dpkg has draw {self.version()!r}, not {want_version}")
        return found


class RpmRoot:
    """A scratch root that dnf or zypper installs into, with settings of
    its own: dnf's versionlock list, and zypper's refresh of a repository
    at once, not 10 minutes after the last."""

    def __init__(self, tool, scratch, plugins=None, server=None):
        """PLUGINS: where dnf's versionlock plugin was unpacked, if it is;
        SERVER: the Server that the repository's settings are pointed at
        once a package has put them in place."""
        self.tool = tool
        self.root = os.path.join(scratch, tool)
        self.plugin_code = plugins
        self.server = server
        self.packaged = None  # draw.repo as its package has it
        # Where the lines run, and the keys they fetch land.
        self.cwd = os.path.join(scratch, tool + "-home")
        os.makedirs(self.cwd)
        os.makedirs(os.path.join(self.root, "etc", "yum.repos.d"))
        self.plugins = os.path.join(self.root, "plugin-settings")
        os.makedirs(self.plugins)
        with open(os.path.join(self.plugins, "versionlock.conf"), "w") as f:
            f.write(f"[main]\nenabled = 1\nlocklist = {self.locklist}\n")
        os.makedirs(os.path.dirname(self.locklist))
        open(self.locklist, "w").close()
        self.zypp_conf = os.path.join(self.root, "zypp.conf")
        with open(self.zypp_conf, "w") as f:
            f.write("[main]\nrepo.refresh.delay = 0\n")

    @property
    def locklist(self):
        return os.path.join(self.root, "etc", "dnf", "plugins", "versionlock.list")

    def line(self, line):
        """LINE into the scratch root: each command of rpm, dnf or zypper
        told the root, and paths under /etc taken into it."""
        root = self.root
        command = lambda name: rf"(?<![\w/.-]){name} "
        line = re.sub(command("rpm"), f"rpm --root {root} ", line)
        line = line.replace(" /etc/", f" {root}/etc/")
        plugins = (f"PYTHONPATH={self.plugin_code} dnf --setopt=pluginpath={self.plugin_code} "
                   if self.plugin_code else "dnf ")
        line = re.sub(command("dnf"), f"{plugins}-y --installroot {root} "
                      f"--setopt=reposdir={root}/etc/yum.repos.d "
                      f"--setopt=pluginconfpath={self.plugins} ", line)
        line = re.sub(command("zypper"), "zypper_in_root ", line)
        return "\n".join(self.prelude()) + "\n" + line

    def prelude(self):
        """What runs before a line: sudo's umask, and zypper in the root.
        zypper caches the scratch root's rpm database after a removal
        empties it, which Debian's rpmdb2solv cannot do, and exits 8: the
        removal is done all the same."""
        return ["umask 077",
                "zypper_in_root() { out=$(ZYPP_CONF=" + self.zypp_conf + " zypper --root "
                + self.root + ' --non-interactive "$@" 2>&1) && rc=0 || rc=$?; '
                'printf "%s\\n" "$out"; if [ $rc = 8 ] && printf "%s" "$out" | '
                "grep -q 'Failed to cache rpm database'; then rc=0; fi; return $rc; }"]

    def paste(self, text, typed=()):
        """TEXT, a block of the home page, pasted into a bash here, in the
        root's folder of its own, after TYPED: without sudo, each
        command told the root."""
        rewritten = self.line(text.replace("sudo ", ""))
        *prelude, command = rewritten.split("\n", len(self.prelude()))
        return paste(["bash", "--norc", "--noprofile", "-i"], [*prelude, *typed], command,
                     dict(os.environ, TERM="dumb", PS1="paste> "), cwd=self.cwd)

    @property
    def settings(self):
        return os.path.join(self.root, "etc", "yum.repos.d", names.RPM_REPO)

    def into_root(self, text):
        """TEXT with its file:// paths under /etc taken into the root;
        zypper writes file:/etc/... for file:///etc/..."""
        return re.sub(r"file:(//)?/etc/", f"file://{self.root}/etc/", text)

    def point_settings(self, removing):
        """draw.repo as draw-release put it in place names the home page,
        and its keys by their path at /etc, which the host's dnf would
        read, not the root's: they are pointed at the server and the
        root, as the lines are, and put back as the package has them
        before a removal, which would otherwise keep the changed file.
        zypper's copy of the repository's settings, which it made itself,
        has its keys' path taken into the root the same way."""
        zypper = os.path.join(self.root, "etc", "zypp", "repos.d", names.RPM_REPO)
        if os.path.exists(zypper):
            with open(zypper) as f:
                text = f.read()
            with open(zypper, "w") as f:
                f.write(self.into_root(text))
        if not self.server or not os.path.exists(self.settings):
            return
        with open(self.settings) as f:
            text = f.read()
        if removing and self.packaged:
            text, self.packaged = self.packaged, None
        elif not removing and self.server.homepage in text:
            self.packaged = text
            text = self.into_root(text.replace(self.server.homepage, self.server.url))
        with open(self.settings, "w") as f:
            f.write(text)

    def run(self, lines, cwd=None):
        """Runs LINES one by one in CWD, by default a folder of the root's
        own, stopping at the first that fails."""
        cwd = cwd or self.cwd
        outs = []
        for line in lines:
            self.point_settings(removing=re.search(r"\b(remove|erase)\b", line))
            rc, out = sh(self.line(line), cwd=cwd)
            self.point_settings(removing=False)
            outs.append(out)
            if rc:
                break
        return rc, "".join(outs)

    def clone(self, name):
        """A copy of the root as it is, beside it, as another system."""
        copy = object.__new__(RpmRoot)
        copy.__dict__.update(self.__dict__)
        old, copy.root = self.root, os.path.join(os.path.dirname(self.root), name)
        for attr in ("plugins", "zypp_conf", "cwd"):
            setattr(copy, attr, getattr(self, attr).replace(old, copy.root, 1))
        copy.cwd = copy.root + "-home"
        subprocess.run(["cp", "-a", self.root, copy.root], check=True)
        subprocess.run(["cp", "-a", self.cwd, copy.cwd], check=True)
        with open(os.path.join(copy.plugins, "versionlock.conf"), "w") as f:
            f.write(f"[main]\nenabled = 1\nlocklist = {copy.locklist}\n")
        # Its settings name its own keys, not the original's.
        if os.path.exists(copy.settings):
            with open(copy.settings) as f:
                text = f.read()
            with open(copy.settings, "w") as f:
                f.write(text.replace(f"file://{old}/", f"file://{copy.root}/"))
        return copy

    def version(self):
        """VERSION-RELEASE of the draw installed, or None."""
        p = subprocess.run(["rpm", "--root", self.root, "-q", "--qf", "%{VERSION}-%{RELEASE}",
                            "draw"], stdout=subprocess.PIPE, text=True)
        return p.stdout if p.returncode == 0 else None

    def problems(self, lines, want_version, cwd=None):
        rc, out = self.run(lines, cwd)
        if rc:
            return [ran("; ".join(self.line(l) for l in lines), rc, out)]
        found = prints_line([self.root + "/usr/bin/draw"])
        if self.version() != want_version:
            found.append(f"rpm has draw {self.version()!r}, not {want_version}")
        return found


# Every block of code under a heading of README's Install section, by its
# heading, and what runs it: a runner of this file, or where else it is
# run and what of it is not.  A block the table lacks, or a heading README
# lacks, fails install_lines_test's first test.
BLOCKS = {
    "Debian, Ubuntu and other Debian-based Linux": "apt",
    "Fedora, RHEL, Rocky, Alma": "dnf",
    "openSUSE": "zypper",
    "Debian, Ubuntu and other Debian-based Linux, from the .deb": "the .deb",
    "Fedora, RHEL, Rocky, Alma, from the RPM": "the RPM by dnf",
    "openSUSE, from the RPM": "the RPM by zypper",
    "Any Linux, for yourself": "the .tar.gz",
    "Any Linux, for every user": "the .tar.gz",
    "When draw's keys change": "the key drill",
    "Debian, Ubuntu and other Debian-based Linux, after a key change": "the key drill",
    "Fedora, RHEL, Rocky, Alma, after a key change": "the key drill",
    "openSUSE, after a key change": "the key drill",
    "Windows": "tests/release/msi_test.py and zip_test.py, by packaging/release: the "
               "MSI installed, upgraded and removed by Wine's msiexec, draw run from "
               "PATH, and the zip unpacked and draw.exe run under Wine; certutil is not "
               "run, as Wine's is a stub that prints nothing, nor Apps & features; "
               "winget, Scoop and PowerShell (Get-FileHash, Get-AuthenticodeSignature) "
               "do not run here: readme_test.py checks their lines as written against "
               "the release, and zip_test and msi_test the signatures by osslsigncode",
    "From source": ".ci/source-build, in a minimal Debian root and here",
    "Podman, with draw's signatures required": "the container image",
    "In your own image": "the container image",
}


def end_agents(folder):
    """Ends the gpg-agents that dnf starts for the keyrings of its
    repositories under FOLDER, which outlive it."""
    for top, dirs, _ in os.walk(folder):
        for name in dirs:
            if name == "pubring":
                subprocess.run(["gpgconf", "--homedir", os.path.join(top, name),
                                "--kill", "gpg-agent"], stderr=subprocess.DEVNULL)


def claimed(runner):
    """The blocks of README that RUNNER runs, by heading."""
    found = blocks()
    titles = [t for t, r in BLOCKS.items() if r == runner]
    missing = [t for t in titles if t not in found]
    if missing:
        pytest.fail(f"README.md has no block under {missing}")
    return {t: found[t] for t in titles}

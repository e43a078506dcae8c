#!/usr/bin/env python3
"""Runs README.md's install and remove lines for x86-64 as a user would,
each by its own tool, against two releases: FIRST, and NEXT, a later
version released into the same repository.  The release files and the
repositories are served on 127.0.0.1 in place of the home page.  As root,
touching nothing of this system: apt in fresh Debian 12 and 13 roots
(mmdebstrap, chroot), dnf and zypper into scratch roots (--installroot,
--root), the .tar.gz lines with a scratch HOME and over a scratch
/usr/local in a mount namespace of their own.  "sudo " is left out.

From the repositories: each adds the repository, installs, upgrades to
NEXT, goes back to FIRST, then removes draw, the repository and the key.
A tampered Packages, repomd.xml or package, and a wrong key, each fail.
One release file: in a folder holding both versions' files and FIRST's
SHA256SUMS, each line refuses NEXT's file and installs FIRST's; the tar
lines then install NEXT over it with NEXT's SHA256SUMS.

usage: install_lines_test.py FIRST NEXT   (as root)

FIRST and NEXT are trees that packaging/release ran in, with
DRAW_SIGNING_KEY (in GNUPGHOME) and DRAW_MINISIGN_KEY set.
"""

import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from draw_test import LINE
from report import Report, names, project
from draw_release import repository

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")


def sections():
    """{title: (install, remove)} of README's Install section: each
    heading's first code block, and what follows "To remove it", a code
    block or inline code; each a list of command lines."""
    with open(README) as f:
        text = f.read()
    install = text.split("\n## Install\n", 1)[1].split("\n## ", 1)[0]
    found = {}
    for part in re.split(r"^#### ", install, flags=re.M)[1:]:
        title, body = part.split("\n", 1)
        before, _, after = body.partition("To remove it")
        block = lambda t: re.findall(r"^    (\S.*)$", t.split("\n\n#", 1)[0], re.M)
        remove = block(after) or re.findall(r"`([^`]+)`", after.split("\n\n", 1)[0])
        found[title] = (block(before), remove)
    return found, install


class Release:
    """One tree's release: its version, files and repository."""

    def __init__(self, tree):
        self.tree = tree
        self.facts = project.load(tree)
        self.version = self.facts.version
        self.files = os.path.join(tree, "build", "release-files")
        self.repository = os.path.join(tree, "build", "repository")


class Server:
    """The home page on 127.0.0.1: a release's files and its repository,
    published with the loopback address in place of the home page's."""

    def __init__(self, homepage):
        self.homepage = homepage
        self.root = tempfile.mkdtemp()
        handler = functools.partial(Quiet, directory=self.root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def publish(self, release, tamper=None):
        """Serves RELEASE; TAMPER(root) changes a byte of what is served."""
        shutil.rmtree(self.root)
        shutil.copytree(release.files, self.root)
        for part in ("deb", "rpm"):
            shutil.copytree(os.path.join(release.repository, part),
                            os.path.join(self.root, part))
        for name in (names.APT_SOURCES, names.RPM_REPO):
            path = os.path.join(self.root, name)
            with open(path) as f:
                text = f.read().replace(self.homepage, self.url)
            with open(path, "w") as f:
                f.write(text)
        if tamper:
            tamper(self.root)

    def lines(self, lines, **words):
        """LINES as they run here: without sudo, the loopback address for
        the home page, and WORDS (VERSION, KEYID) filled in."""
        out = []
        for line in lines:
            line = line.replace("sudo ", "").replace(self.homepage, self.url)
            for word, value in words.items():
                line = line.replace(word, value)
            out.append(line)
        return out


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

    def __init__(self, suite, scratch):
        self.suite = suite
        self.root = os.path.join(scratch, suite)
        subprocess.run(["mmdebstrap", "--quiet", "--variant=apt", "--include=curl",
                        suite, self.root], check=True, stdin=subprocess.DEVNULL)
        for name in ("etc/apt/sources.list", "etc/apt/sources.list.d/debian.sources"):
            if os.path.exists(os.path.join(self.root, name)):
                os.remove(os.path.join(self.root, name))
        shutil.rmtree(os.path.join(self.root, "var/lib/apt/lists"))
        os.makedirs(os.path.join(self.root, "var/lib/apt/lists/partial"))

    def run(self, lines, cwd="/"):
        script = "\n".join(re.sub(r"\bapt-get (install|purge|upgrade)\b",
                                  r"apt-get -y \1", l) for l in lines)
        p = subprocess.run(["chroot", self.root, "env", "DEBIAN_FRONTEND=noninteractive",
                            "sh", "-ec", f"cd {cwd}\n{script}"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return p.returncode, p.stdout

    def version(self):
        return self.run(["dpkg-query -W -f '${Version}' draw"])[1]

    def problems(self, lines, want_version):
        rc, out = self.run(lines)
        if rc:
            return [ran("; ".join(lines), rc, out)]
        found = prints_line(["chroot", self.root, "draw"])
        if self.version() != want_version:
            found.append(f"dpkg has draw {self.version()!r}, not {want_version}")
        return found


class RpmRoot:
    """A scratch root that dnf or zypper installs into."""

    def __init__(self, tool, scratch):
        self.tool = tool
        self.root = os.path.join(scratch, tool)
        os.makedirs(os.path.join(self.root, "etc", "yum.repos.d"))

    def line(self, line):
        """LINE into the scratch root: each command of rpm, dnf or zypper
        told the root, and paths under /etc taken into it."""
        root = self.root
        command = lambda name: rf"(?<![\w/.-]){name} "
        line = re.sub(command("rpm"), f"rpm --root {root} ", line)
        line = line.replace(" /etc/", f" {root}/etc/")
        line = re.sub(command("dnf"), f"dnf -y --installroot {root} "
                      f"--setopt=reposdir={root}/etc/yum.repos.d ", line)
        return re.sub(command("zypper"), f"zypper --root {root} --non-interactive ", line)

    def run(self, lines, cwd=None):
        """Runs LINES one by one, stopping at the first that fails."""
        outs = []
        for line in lines:
            rc, out = sh(self.line(line), cwd=cwd)
            outs.append(out)
            # zypper caches the scratch root's rpm database after a
            # removal empties it, which Debian's rpmdb2solv cannot do: the
            # removal is done all the same.
            if rc == 8 and self.tool == "zypper" and "Failed to cache rpm database" in out:
                rc = 0
            if rc:
                break
        return rc, "".join(outs)

    def version(self):
        p = subprocess.run(["rpm", "--root", self.root, "-q", "--qf", "%{VERSION}", "draw"],
                           stdout=subprocess.PIPE, text=True)
        return p.stdout if p.returncode == 0 else None

    def problems(self, lines, want_version, cwd=None):
        rc, out = self.run(lines, cwd)
        if rc:
            return [ran("; ".join(self.line(l) for l in lines), rc, out)]
        found = prints_line([self.root + "/usr/bin/draw"])
        if self.version() != want_version:
            found.append(f"rpm has draw {self.version()!r}, not {want_version}")
        return found


def version_lines(install_text, tool):
    """The inline command of README's Install section that installs one
    version with TOOL."""
    return [c for c in re.findall(r"`([^`]+)`", re.sub(r"\s*\n\s*", " ", install_text))
            if re.match(rf"(sudo )?{tool} install", c) and "VERSION" in c]


def repository_checks(report, server, first, nxt, key_id, scratch, found, install_text):
    debian_title = next(t for t in found if t.startswith("Debian") and "from" not in t)
    install, remove = found[debian_title]
    pin = version_lines(install_text, "apt-get")
    roots = {}
    for suite in ("bookworm", "trixie"):
        root = roots[suite] = Debian(suite, scratch)
        server.publish(first)
        name = f"apt, Debian {suite}: README's lines"
        report.check(f"{name} install {first.version}",
                     root.problems(server.lines(install), first.version))
        server.publish(nxt)
        report.check(f"{name}: apt-get upgrade takes {nxt.version}",
                     root.problems(["apt-get update", "apt-get upgrade"], nxt.version))
        report.check(f"{name}: {pin[0]} goes back to {first.version}",
                     root.problems(server.lines(pin, VERSION=first.version), first.version))
        rc, out = root.run(server.lines(remove))
        left = [p for p in ("usr/bin/draw", "etc/apt/sources.list.d/draw.sources",
                            "etc/apt/keyrings/draw.asc") if os.path.lexists(
                                os.path.join(root.root, p))]
        report.check(f"{name} remove draw, the repository and the key",
                     ([ran(remove, rc, out)] if rc else []) + [f"{p} is left" for p in left])

    # What apt must refuse, on a fresh fetch each time: apt keeps an index
    # it has fetched while InRelease is unchanged.
    root = roots["bookworm"]
    adds = server.lines(install)[:-1]
    deb = os.path.join("deb", repository.POOL, names.deb(nxt.version, "amd64"))
    packages = os.path.join("deb", "dists", "stable", "main", "binary-amd64")

    def tamper_packages(served):
        for name in ("Packages", "Packages.gz"):
            flip_byte(os.path.join(served, packages, name))

    other_key = os.path.join(scratch, "other.asc")
    os.makedirs(os.path.join(scratch, "other"), mode=0o700)
    subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--pinentry-mode",
                    "loopback", "--faked-system-time", "20200101T000000", "--quick-gen-key",
                    "someone else <other@draw.invalid>", "rsa3072", "sign", "never"],
                   check=True, env=dict(os.environ, GNUPGHOME=os.path.join(scratch, "other")),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(other_key, "wb") as f:
        f.write(subprocess.run(["gpg", "--batch", "--armor", "--export"], check=True,
                               env=dict(os.environ, GNUPGHOME=os.path.join(scratch, "other")),
                               stdout=subprocess.PIPE).stdout)
    cases = [("a Packages changed by a byte", tamper_packages, ["apt-get update"]),
             (f"a {os.path.basename(deb)} changed by a byte",
              lambda served: flip_byte(os.path.join(served, deb)),
              ["apt-get update", "apt-get install draw"]),
             ("another key in /etc/apt/keyrings/draw.asc", None,
              ["cp /tmp/other.asc /etc/apt/keyrings/draw.asc", "apt-get update"])]
    shutil.copy(other_key, os.path.join(root.root, "tmp", "other.asc"))
    for what, tamper, lines in cases:
        server.publish(nxt, tamper)
        rc, out = root.run(adds + ["apt-get clean", "rm -rf /var/lib/apt/lists/*"] + lines)
        found_draw = os.path.lexists(os.path.join(root.root, "usr/bin/draw"))
        report.check(f"apt refuses {what}",
                     [] if rc and not found_draw else [f"apt took it: {out[-400:]}"])
        root.run(server.lines(remove))

    for tool, title in (("dnf", "Fedora"), ("zypper", "openSUSE")):
        title = next(t for t in found if t.startswith(title) and "from" not in t)
        install, remove = found[title]
        pin = version_lines(install_text, tool)
        rpm_root = RpmRoot(tool, scratch)
        words = dict(KEYID=key_id)
        server.publish(first)
        name = f"{tool}: README's lines"
        report.check(f"{name} install {first.version}",
                     rpm_root.problems(server.lines(install, **words), first.version))
        server.publish(nxt)
        upgrade = {"dnf": ["dnf --refresh upgrade draw"],
                   "zypper": ["zypper refresh", "zypper update draw"]}[tool]
        report.check(f"{name}: {'; '.join(upgrade)} takes {nxt.version}",
                     rpm_root.problems(upgrade, nxt.version))
        report.check(f"{name}: {pin[0]} goes back to {first.version}",
                     rpm_root.problems(server.lines(pin, VERSION=first.version),
                                       first.version))
        if tool == "dnf":
            server.publish(nxt, lambda served: flip_byte(
                os.path.join(served, "rpm", "repodata", "repomd.xml")))
            rc, out = rpm_root.run(["dnf --refresh makecache"])
            report.check("dnf refuses a repomd.xml changed by a byte",
                         [] if rc else [f"dnf took it: {out[-400:]}"])
            server.publish(nxt)
        rc, out = rpm_root.run(server.lines(remove, **words))
        left = [p for p in ("usr/bin/draw", "etc/yum.repos.d/draw.repo")
                if os.path.lexists(os.path.join(rpm_root.root, p))]
        if rpm_root.version():
            left.append("rpm's draw")
        keys_left = subprocess.run(["rpm", "--root", rpm_root.root, "-q", "gpg-pubkey"],
                                   stdout=subprocess.PIPE, text=True).returncode == 0
        report.check(f"{name} remove draw, the repository and the key",
                     ([ran(remove, rc, out)] if rc else []) + [f"{p} is left" for p in left]
                     + (["the key is left"] if keys_left else []))
    return roots["bookworm"]


def loose_checks(report, server, first, nxt, found, debian, scratch):
    """README's lines for one release file, in a folder holding both
    versions' files and FIRST's SHA256SUMS."""
    folder = os.path.join(scratch, "downloads")
    os.makedirs(folder)
    for release in (nxt, first):
        for name in os.listdir(release.files):
            shutil.copy(os.path.join(release.files, name), folder)
    for name in (names.SUMS, names.SIGNATURE, names.MINISIGN_KEY, names.OPENPGP_KEY):
        shutil.copy(os.path.join(first.files, name), folder)
    with open(README) as f:
        check = re.findall(r"^    (\S.*)$", f.read().split("\n## Check a download\n")[1]
                           .split("\n## ")[0], re.M)
    rc, out = sh("\n".join(check), cwd=folder)
    report.check(f"Check a download: {'; '.join(check)}", [ran(check, rc, out)] if rc else [])
    with tempfile.TemporaryDirectory() as changed:
        for name in (names.SUMS, names.SIGNATURE, names.MINISIGN_KEY):
            shutil.copy(os.path.join(folder, name), changed)
        with open(os.path.join(changed, names.SUMS), "a") as f:
            f.write(f"{'0' * 64}  draw-{nxt.version}.tar.gz\n")
        rc, out = sh("\n".join(check), cwd=changed)
        report.check("Check a download: refuses a SHA256SUMS with a line more",
                     [] if rc else [f"it passed: {out}"])
    for title, (install, remove) in found.items():
        if "from the" not in title and not title.startswith("Any Linux"):
            continue
        lines = lambda v: server.lines(install, VERSION=v)
        if "from the .deb" in title:
            inside = os.path.join(debian.root, "downloads")
            shutil.copytree(folder, inside)
            run = lambda v: debian.run(lines(v), cwd="/downloads")
            installed = lambda: os.path.lexists(os.path.join(debian.root, "usr/bin/draw"))
            program = ["chroot", debian.root, "draw"]
            undo = lambda: debian.run(server.lines(remove))
        elif "from the RPM" in title:
            tool = "dnf" if title.startswith("Fedora") else "zypper"
            rpm_root = RpmRoot(tool, os.path.join(scratch, "loose"))
            run = lambda v, r=rpm_root: r.run(lines(v), cwd=folder)
            installed = lambda r=rpm_root: r.version() is not None
            program = [rpm_root.root + "/usr/bin/draw"]
            undo = lambda r=rpm_root: r.run(server.lines(remove))
        else:
            report.check(title, tar_problems(folder, install, remove, first, nxt))
            continue
        rc, out = run(nxt.version)
        report.check(f"{title}: refuses {nxt.version}'s file, which SHA256SUMS lacks",
                     [f"it installed it: {out[-300:]}"] if installed() or not rc else [])
        rc, out = run(first.version)
        report.check(f"{title}: installs {first.version}'s",
                     ([ran(install, rc, out)] if rc else []) + prints_line(program))
        rc, out = undo()
        report.check(f"{title}: removes it", ([ran(remove, rc, out)] if rc else [])
                     + (["draw is left"] if installed() else []))


def tar_problems(folder, install, remove, first, nxt):
    """A .tar.gz line: refuses NEXT's file under FIRST's SHA256SUMS,
    installs FIRST's, then NEXT's over it with NEXT's SHA256SUMS, leaving
    no unpacked folder; then removes it.  Under ~/.local of a scratch HOME,
    or /usr/local over a scratch file system of its own."""
    prefix = "~/.local" if "~/.local" in install[0] else "/usr/local"
    with tempfile.TemporaryDirectory() as work:
        for name in os.listdir(folder):
            shutil.copy(os.path.join(folder, name), work)
        home = os.path.join(work, "home")
        os.mkdir(home)
        line = lambda v: "\n".join(l.replace("sudo ", "").replace("VERSION", v)
                                    for l in install)
        sums = lambda r: f"cp {os.path.join(r.files, names.SUMS)} SHA256SUMS"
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


def main(argv):
    if len(argv) != 2 or os.geteuid() != 0:
        sys.exit(__doc__)
    first, nxt = Release(argv[0]), Release(argv[1])
    fingerprint = os.environ["DRAW_SIGNING_KEY"]
    found, install_text = sections()
    server = Server(first.facts.homepage)
    report = Report()
    with tempfile.TemporaryDirectory() as scratch:
        debian = repository_checks(report, server, first, nxt, fingerprint[-8:].lower(),
                                   scratch, found, install_text)
        loose_checks(report, server, first, nxt, found, debian, scratch)
    server.httpd.shutdown()
    shutil.rmtree(server.root, ignore_errors=True)
    return report.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

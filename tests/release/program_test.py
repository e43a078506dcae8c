#!/usr/bin/env python3
"""Checks that packaging/release refuses, at once and naming why, what
it must not release from: an unknown platform, placeholders outside a
test release, a checkout that git refuses (another user's, one with no
commits), a signing key that is missing, weak, locked, signed with SHA-1
or younger than the release, and a last repository that is tampered
with, unsigned by the key or holding this version already.  Each case
stops before anything is built or removed.

usage: release_program_test.py REPOSITORY   (REPOSITORY: a release's own
build/repository, made with DRAW_SIGNING_KEY in GNUPGHOME)
"""

import os
import shutil
import subprocess
import sys
import tempfile

from report import Report, project

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RELEASE = os.path.join(ROOT, "packaging", "release")


def make_key(home, *options, passphrase="", when="20200101T000000"):
    """A new secret key in HOME, each with a user ID of its own; returns
    its fingerprint."""
    os.makedirs(home, mode=0o700, exist_ok=True)
    make_key.made += 1
    gpg = ["gpg", "--batch", "--quiet", "--homedir", home]
    subprocess.run([*gpg, "--passphrase", passphrase, "--pinentry-mode", "loopback",
                    "--faked-system-time", when, *options[:-1], "--quick-gen-key",
                    f"test key <{make_key.made}@draw.invalid>", options[-1],
                    "sign", "never"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    out = subprocess.run([*gpg, "--with-colons", "--list-secret-keys"], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return [l.split(":")[9] for l in out.splitlines() if l.startswith("fpr:")][-1]


make_key.made = 0


def flip(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        data[len(data) // 2] ^= 1
        f.seek(0)
        f.write(data)


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    repository = os.path.abspath(argv[0])
    good = os.environ["DRAW_SIGNING_KEY"]
    version = project.load().version
    report = Report()
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "keys")
        weak = make_key(home, "rsa2048")
        locked = make_key(home, "rsa3072", passphrase="secret")
        sha1 = make_key(home, "--cert-digest-algo", "SHA1", "rsa3072")
        young = make_key(home, "rsa3072", when="20991231T000000")
        stranger = make_key(home, "rsa3072")

        def copy(tamper=None):
            target = os.path.join(scratch, f"repository-{len(os.listdir(scratch))}")
            shutil.copytree(repository, target)
            if tamper:
                flip(os.path.join(target, tamper))
            return target

        pool = os.path.join("deb", "pool", "main", "d", "draw")
        deb = os.path.join(pool, sorted(os.listdir(os.path.join(repository, pool)))[0])
        own = dict(GNUPGHOME=home, DRAW_TEST_RELEASE="1")
        cases = [  # (what, environment, arguments, what the refusal names)
            ("an unknown platform", {}, ["linux-amd64", "vax"], "vax"),
            ("a fingerprint with no secret key", dict(DRAW_SIGNING_KEY="0" * 40),
             [], "no secret key"),
            ("RSA of 2048 bits", dict(own, DRAW_SIGNING_KEY=weak), [], "3072 bits"),
            ("a key locked by a passphrase", dict(own, DRAW_SIGNING_KEY=locked), [],
             "cannot sign"),
            ("SHA-1 self-signatures", dict(own, DRAW_SIGNING_KEY=sha1), [], "SHA-1"),
            ("a key made after the release's time", dict(own, DRAW_SIGNING_KEY=young),
             [], "after the release's time"),
            ("a last repository without the key to check it",
             dict(DRAW_SIGNING_KEY="", DRAW_REPOSITORY=repository), [], "DRAW_REPOSITORY"),
            ("a last repository signed by another key",
             dict(own, DRAW_SIGNING_KEY=stranger, DRAW_REPOSITORY=repository), [],
             "not signed by"),
            ("a last repository whose InRelease is changed",
             dict(DRAW_REPOSITORY=copy("deb/dists/stable/InRelease")), [], "InRelease"),
            ("a last repository whose package is changed",
             dict(DRAW_REPOSITORY=copy(deb)), [], os.path.basename(deb)),
            ("a last repository whose repomd.xml is changed",
             dict(DRAW_REPOSITORY=copy("rpm/repodata/repomd.xml")), [], "repomd.xml"),
            ("a last repository that holds this version",
             dict(DRAW_REPOSITORY=repository), [], f"version {version}"),
        ]
        if project.placeholders(project.load()):
            cases.append(("the placeholder address and home page",
                          dict(DRAW_TEST_RELEASE=""), [], "placeholders"))
        # Checkouts that git refuses: another user's, as a source tree
        # mounted into a container is, and one with no commits yet.
        theirs = os.path.join(scratch, "theirs")
        subprocess.run(["git", "clone", "-q", ROOT, theirs], check=True)
        subprocess.run(["chown", "-R", "65534:65534", theirs], check=True)
        empty = os.path.join(scratch, "empty")
        os.mkdir(empty)
        subprocess.run(f"git -C '{ROOT}' archive HEAD | tar -x -C '{empty}' && "
                       f"git -C '{empty}' init -q", shell=True, check=True)
        for tree, what in ((theirs, "another user's checkout"),
                           (empty, "a checkout with no commits")):
            cases.append((what, dict(SOURCE_DATE_EPOCH=""), [], "git cannot read",
                          os.path.join(tree, "packaging", "release")))
        release_files = os.path.join(ROOT, "build", "release-files")
        before = sorted(os.listdir(release_files)) if os.path.isdir(release_files) else []
        for what, env, args, named, *program in cases:
            p = subprocess.run([*(program or [RELEASE]), *args], env=dict(os.environ, **env),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=120)
            lines = p.stderr.strip().splitlines()
            report.check(f"refuses {what}",
                         [] if p.returncode == 1 and len(lines) == 1 and named in lines[0]
                         else [f"status {p.returncode}, stderr {p.stderr[-400:]!r}"])
        after = sorted(os.listdir(release_files)) if os.path.isdir(release_files) else []
        report.check("build/release-files is as it was", [] if before == after else
                     [f"it held {len(before)} files, now {len(after)}"])
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"])
    return report.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

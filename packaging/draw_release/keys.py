"""The OpenPGP key that signs the repositories and the RPMs: the releaser's
secret key in GNUPGHOME, named by its primary key's fingerprint in
DRAW_SIGNING_KEY.  Signatures carry the release's time (gpg's
--faked-system-time), so that the same release signs to the same bytes:
RSA signatures of the same data at the same time are the same."""

import os
import re
import subprocess
import tempfile
import time
from dataclasses import dataclass

# RSA, the algorithm that Debian 13's apt (sqv), RHEL 9's rpm and zypper
# all take, at a size none of them refuses.
RSA = {"1", "2", "3"}
MIN_BITS = 3072
SHA1 = "2"
# A key must stay valid this long after a release, so that users who
# fetch the repository in the meantime can still check it; a rotation or
# an extension starts before.
MARGIN_DAYS = 30


class Unusable(Exception):
    """The key named cannot sign the release: str() says why."""


@dataclass(frozen=True)
class Key:
    fingerprint: str
    created: int
    epoch: int     # the release's time, which its signatures carry

    def gpg(self, *args, **kwargs):
        """gpg, signing with the key at the release's time."""
        return subprocess.run(
            ["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "error",
             "--faked-system-time", f"{self.epoch}!", "--ignore-time-conflict",
             "--digest-algo", "SHA512", "--local-user", self.fingerprint, *args],
            check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL, **kwargs)

    def clearsign(self, path, out):
        self.gpg("--yes", "--clearsign", "--output", out, path)

    def detach_sign(self, path, out):
        self.gpg("--yes", "--armor", "--detach-sign", "--output", out, path)

    def public(self):
        """The public key, armored, as users import it."""
        return subprocess.run(["gpg", "--batch", "--armor", "--export-options",
                               "export-minimal", "--export", self.fingerprint],
                              check=True, stdout=subprocess.PIPE).stdout

    def rpm_defines(self):
        """rpmsign's settings: this key, Debian's gpg (rpm names gpg2,
        which Debian lacks), and the release's time."""
        return ["--define", f"_gpg_name {self.fingerprint}",
                "--define", "__gpg /usr/bin/gpg",
                "--define", "_gpg_digest_algo sha512",
                "--define", "_gpg_sign_cmd_extra_args --batch --pinentry-mode error "
                f"--faked-system-time {self.epoch}! --ignore-time-conflict"]


def _day(seconds):
    return time.strftime("%Y-%m-%d", time.gmtime(seconds))


def load(fingerprint, epoch, now=None):
    """The key of FINGERPRINT, checked: present with its secret part,
    neither revoked nor expired now, nor expiring within MARGIN_DAYS of
    now, unlocked, RSA of MIN_BITS or more, its self-signatures not SHA-1,
    and made before the release's time.  Raises Unusable."""
    now = time.time() if now is None else now
    fingerprint = fingerprint.replace(" ", "").upper()
    p = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys",
                        fingerprint], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, env=dict(os.environ, LC_ALL="C"))
    lines = [l.split(":") for l in p.stdout.splitlines()]
    sec = next((l for l in lines if l[0] == "sec"), None)
    fprs = [l[9] for l in lines if l[0] == "fpr"]
    if p.returncode or not sec or not fprs or fprs[0] != fingerprint:
        raise Unusable(f"key {fingerprint} not found: no such secret key in "
                       f"{os.environ.get('GNUPGHOME', '~/.gnupg')}, as a primary key")
    # The public key's validity, as gpg finds it now.
    pub = next((l for l in (l.split(":") for l in subprocess.run(
        ["gpg", "--batch", "--with-colons", "--list-keys", fingerprint],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.splitlines())
        if l[0] == "pub"), sec)
    expires = int(pub[6]) if pub[6] else None
    if pub[1] == "r":
        raise Unusable(f"key {fingerprint} is revoked")
    if expires is not None and expires <= now:
        raise Unusable(f"key {fingerprint} expired on {_day(expires)}")
    if expires is not None and expires <= now + MARGIN_DAYS * 86400:
        raise Unusable(f"key {fingerprint} expires on {_day(expires)}, within "
                       f"{MARGIN_DAYS} days: extend it (gpg --quick-set-expire) or rotate it")
    if sec[3] not in RSA or int(sec[2]) < MIN_BITS:
        raise Unusable(f"key {fingerprint} is too weak: not RSA of {MIN_BITS} bits or more "
                       f"(algorithm {sec[3]}, {sec[2]} bits)")
    key = Key(fingerprint, int(sec[5]), epoch)
    if key.created > epoch:
        raise Unusable(f"key {fingerprint} was made after the release's time {epoch}")
    packets = subprocess.run(["gpg", "--batch", "--list-packets"], input=key.public(),
                             check=True, stdout=subprocess.PIPE).stdout.decode()
    # A self-signature: a signature packet by the key itself, then its
    # digest algorithm.
    keyid = fingerprint[-16:]
    for m in re.finditer(r":signature packet: algo \d+, keyid (\w+)\n(?:\t.*\n)*?"
                         r"\tdigest algo (\d+)", packets):
        if m.group(1) == keyid and m.group(2) == SHA1:
            raise Unusable(f"key {fingerprint} is too weak: it has SHA-1 self-signatures")
    # A signature of nothing shows that the key signs without a
    # passphrase.  Into a file of its own: gpg replaces the file it writes.
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe")
        open(probe, "wb").close()
        try:
            key.gpg("--detach-sign", "--output", probe + ".sig", probe)
        except subprocess.CalledProcessError as e:
            said = e.stderr.decode(errors="replace").strip()
            if "passphrase" in said.lower() or "pinentry" in said.lower():
                raise Unusable(f"key {fingerprint} is locked by a passphrase: {said}") from e
            raise Unusable(f"key {fingerprint} cannot sign: {said}") from e
    return key

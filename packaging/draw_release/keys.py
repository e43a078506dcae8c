"""The OpenPGP keys that sign the repositories and the RPMs: the
releaser's secret keys in GNUPGHOME, named by their primary keys'
fingerprints in DRAW_SIGNING_KEY, separated by commas.  Users already
trust the first; a key that follows it is on its way in, so that a
rotation reaches users by an update signed by both.  Signatures carry the
release's time (gpg's --faked-system-time), so that the same release
signs to the same bytes: RSA signatures of the same data at the same time
are the same."""

import os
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

    def gpg(self, *args):
        """gpg, signing with the key alone at the release's time."""
        return _gpg([self.fingerprint], self.epoch, *args)

    def binary(self):
        return export(self.fingerprint)

    def rpm_defines(self):
        """rpmsign's settings: this key, Debian's gpg (rpm names gpg2,
        which Debian lacks), and the release's time."""
        return ["--define", f"_gpg_name {self.fingerprint}",
                "--define", "__gpg /usr/bin/gpg",
                "--define", "_gpg_digest_algo sha512",
                "--define", "_gpg_sign_cmd_extra_args --batch --pinentry-mode error "
                f"--faked-system-time {self.epoch}! --ignore-time-conflict"]


def _gpg(fingerprints, epoch, *args, data=None):
    """gpg, signing with FINGERPRINTS' keys at the release's time EPOCH,
    DATA on its standard input."""
    users = [a for f in fingerprints for a in ("--local-user", f)]
    return subprocess.run(
        ["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "error",
         "--faked-system-time", f"{epoch}!", "--ignore-time-conflict",
         "--digest-algo", "SHA512", *users, *args],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        **({"input": data} if data is not None else {"stdin": subprocess.DEVNULL}))


def signed_message(fingerprint, epoch, data):
    """DATA signed by FINGERPRINT's key at EPOCH, as one OpenPGP message
    that holds it (containers' simple signing)."""
    return _gpg([fingerprint], epoch, "--sign", data=data).stdout


def export(fingerprint):
    """FINGERPRINT's public key from GNUPGHOME, binary, without the
    signatures of other keys."""
    return subprocess.run(["gpg", "--batch", "--export-options", "export-minimal",
                           "--export", fingerprint], check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def fingerprints(keyring, revoked=None):
    """The primary keys of KEYRING, armored or not, in its order, as gpg
    --show-keys prints them: all, or with REVOKED true or false only
    those revoked or not."""
    if not keyring:
        return []
    p = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys"], input=keyring,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    lines = [l.split(":") for l in p.stdout.decode().splitlines()]
    return [l[9] for k, l in enumerate(lines) if l[0] == "fpr" and lines[k - 1][0] == "pub"
            and revoked in (None, lines[k - 1][1] == "r")]


def armor(keys):
    """KEYS, public keys binary, as one armored block in their order, as
    gpg writes it: imported one after another into a keyring of its own,
    which gpg exports in the order it holds them."""
    with tempfile.TemporaryDirectory(prefix="gpg", dir="/tmp") as home:
        run = lambda *args, **kw: subprocess.run(
            ["gpg", "--batch", "--quiet", "--homedir", home, *args], **kw, check=True,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for key in keys:
            run("--import", input=key)
        return run("--armor", "--export-options", "export-minimal", "--export").stdout


class Signers(tuple):
    """The keys of DRAW_SIGNING_KEY, in its order: each signs every
    signature file of the repositories; the first signs the RPMs, as rpm
    takes one signature a package.  .revoked: the keys of
    DRAW_REVOKED_KEYS with their revocations, binary, for apt's keyring
    (rpm takes no notice of a revocation: they go nowhere else)."""

    revoked = b""

    @property
    def first(self):
        return self[0]

    @property
    def fingerprints(self):
        return [k.fingerprint for k in self]

    @property
    def revoked_fingerprints(self):
        return fingerprints(self.revoked)

    def clearsign(self, path, out):
        self._sign("--yes", "--clearsign", "--output", out, path)

    def detach_sign(self, path, out):
        self._sign("--yes", "--armor", "--detach-sign", "--output", out, path)

    def _sign(self, *args):
        # gpg writes the signatures in the order of its --local-user
        # options: the first key's comes last, the one zypper reads.
        _gpg(reversed(self.fingerprints), self.first.epoch, *args)

    def binary(self):
        """Every key's public part, binary, one after another."""
        return b"".join(k.binary() for k in self)

    def public(self):
        """Every key's public part, armored, as users import them."""
        return armor([k.binary() for k in self])


def load_all(value, epoch, now=None):
    """The Signers of VALUE, fingerprints separated by commas, each
    checked by load().  Raises Unusable."""
    fingerprints = [f.replace(" ", "").upper() for f in value.split(",")]
    if "" in fingerprints:
        raise Unusable(f"{value!r} has an empty fingerprint")
    twice = sorted({f for f in fingerprints if fingerprints.count(f) > 1})
    if twice:
        raise Unusable(f"key {twice[0]} is named twice")
    return Signers(load(f, epoch, now) for f in fingerprints)


def _day(seconds):
    return time.strftime("%Y-%m-%d", time.gmtime(seconds))


def _listing(fingerprint):
    """GNUPGHOME's public key FINGERPRINT as gpg --with-colons lists it
    with its signatures: [{record, fields, sigs}] for the primary key and
    each subkey, in order."""
    p = subprocess.run(["gpg", "--batch", "--with-colons", "--fixed-list-mode", "--list-sigs",
                        fingerprint], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, env=dict(os.environ, LC_ALL="C"))
    found = []
    for fields in (l.split(":") for l in p.stdout.splitlines()):
        if fields[0] in ("pub", "sub"):
            found.append({"fields": fields, "fpr": None, "sigs": []})
        elif fields[0] == "fpr" and found and found[-1]["fpr"] is None:
            found[-1]["fpr"] = fields[9]
        elif fields[0] == "sig" and found:
            found[-1]["sigs"].append(fields)
    return found


def _name(primary, key):
    """How a refusal names KEY: the primary key, or its subkey."""
    return f"key {primary}" + ("" if key["fpr"] == primary else f"'s subkey {key['fpr']}")


def _check(primary, key, epoch, now):
    """Raises Unusable where KEY (a _listing() entry of PRIMARY) breaks a
    rule of the keys that sign or certify: revoked, expired now or within
    MARGIN_DAYS of now, not RSA of MIN_BITS or more, a SHA-1 self- or
    binding signature, made after the release's time EPOCH."""
    fields, name = key["fields"], _name(primary, key)
    expires = int(fields[6]) if fields[6] else None
    if fields[1] == "r":
        raise Unusable(f"{name} is revoked")
    if expires is not None and expires <= now:
        raise Unusable(f"{name} expired on {_day(expires)}")
    if expires is not None and expires <= now + MARGIN_DAYS * 86400:
        raise Unusable(f"{name} expires on {_day(expires)}, within "
                       f"{MARGIN_DAYS} days: extend it (gpg --quick-set-expire) or rotate it")
    if fields[3] not in RSA or int(fields[2]) < MIN_BITS:
        raise Unusable(f"{name} is too weak: not RSA of {MIN_BITS} bits or more "
                       f"(algorithm {fields[3]}, {fields[2]} bits)")
    # The key's own signatures: the primary's on its user IDs, a subkey's
    # binding by the primary.
    own = [sig for sig in key["sigs"] if sig[12] == primary or sig[4] == primary[-16:]]
    if any(sig[15] == SHA1 for sig in own):
        what = "SHA-1 self-signatures" if key["fpr"] == primary else "a SHA-1 binding signature"
        raise Unusable(f"{name} is too weak: it has {what}")
    if int(fields[5]) > epoch:
        raise Unusable(f"{name} was made after the release's time {epoch}")


def load(fingerprint, epoch, now=None):
    """The key of FINGERPRINT, checked: present with its secret part and
    unlocked; the primary key, and the key that signs for it (itself or a
    signing subkey, as a probe signature shows), neither revoked nor
    expired now, nor expiring within MARGIN_DAYS of now, RSA of MIN_BITS
    or more, their self- and binding signatures not SHA-1, and made
    before the release's time.  Raises Unusable."""
    now = time.time() if now is None else now
    fingerprint = fingerprint.replace(" ", "").upper()
    p = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys",
                        fingerprint], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, env=dict(os.environ, LC_ALL="C"))
    lines = [l.split(":") for l in p.stdout.splitlines()]
    sec = next((l for l in lines if l[0] == "sec"), None)
    fprs = [l[9] for l in lines if l[0] == "fpr"]
    listing = _listing(fingerprint)
    if p.returncode or not sec or not fprs or fprs[0] != fingerprint or not listing:
        raise Unusable(f"key {fingerprint} not found: no such secret key in "
                       f"{os.environ.get('GNUPGHOME', '~/.gnupg')}, as a primary key")
    # The public key's validity, as gpg finds it now.
    _check(fingerprint, listing[0], epoch, now)
    key = Key(fingerprint, int(sec[5]), epoch)
    try:
        signer = _probe(key)
    except Unusable:
        # gpg signs with none of them: a signing subkey's own fault says why.
        for subkey in listing[1:]:
            if "s" in subkey["fields"][11]:
                _check(fingerprint, subkey, epoch, now)
        raise
    found = next((k for k in listing if k["fpr"] == signer), None)
    if found is None:
        raise Unusable(f"key {fingerprint} signs with {signer}, which is not one of its keys")
    if found is not listing[0]:
        _check(fingerprint, found, epoch, now)
    return key


def _probe(key):
    """The fingerprint of the key, primary or subkey, that signs for KEY,
    from a signature of nothing made as the release signs and checked by
    gpg.  Raises Unusable where it cannot sign, a passphrase among the
    reasons.  Into a folder of its own: gpg replaces the file it writes."""
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe")
        open(probe, "wb").close()
        try:
            key.gpg("--detach-sign", "--output", probe + ".sig", probe)
        except subprocess.CalledProcessError as e:
            said = e.stderr.decode(errors="replace").strip()
            if "passphrase" in said.lower() or "pinentry" in said.lower():
                raise Unusable(f"key {key.fingerprint} is locked by a passphrase: "
                               f"{said}") from e
            raise Unusable(f"key {key.fingerprint} cannot sign: {said}") from e
        p = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--faked-system-time",
                            f"{key.epoch}!", "--ignore-time-conflict", "--verify",
                            probe + ".sig", probe], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    for line in p.stdout.splitlines():
        words = line.split()
        # VALIDSIG: the fingerprint of the key that signed, first, and of
        # its primary key, last.
        if words[:2] == ["[GNUPG:]", "VALIDSIG"] and words[-1] == key.fingerprint:
            return words[2]
    raise Unusable(f"key {key.fingerprint} made a signature that gpg does not take: "
                   + p.stdout.strip())


def known(value):
    """The fingerprints of VALUE, separated by commas, each a primary key
    whose public part is in GNUPGHOME: keys that signed an earlier
    release and may not sign this one.  Raises Unusable."""
    found = []
    for fingerprint in (f.replace(" ", "").upper() for f in value.split(",")):
        p = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys", fingerprint],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           env=dict(os.environ, LC_ALL="C"))
        fprs = [l.split(":")[9] for l in p.stdout.splitlines() if l.startswith("fpr:")]
        if p.returncode or not fingerprint or fprs[:1] != [fingerprint]:
            raise Unusable(f"key {fingerprint} not found: no such public key in "
                           f"{os.environ.get('GNUPGHOME', '~/.gnupg')}, as a primary key")
        found.append(fingerprint)
    return found


def revoked(value, signers):
    """The keys of the revocation certificates whose files VALUE names,
    separated by commas, each with its revocation, binary, one after
    another: keys that must no longer be trusted, whose public parts are
    in GNUPGHOME and which do not sign this release.  Each certificate
    is checked by a gpg of its own: the key it names must come out
    revoked.  Raises Unusable."""
    found = []
    for path in value.split(","):
        try:
            with open(path) as f:
                # gpg guards the certificates it makes with a colon against
                # an import by mistake.
                certificate = f.read().replace(":-----BEGIN", "-----BEGIN")
        except OSError as e:
            raise Unusable(f"{path}: {e.strerror}") from e
        listing = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys"],
                                 input=certificate, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout
        # A revocation of a key: an rvs record of class 20, with the
        # fingerprint of the key that issued it.
        issuers = [l.split(":")[12] for l in listing.splitlines()
                   if l.startswith("rvs:") and l.split(":")[10].startswith("20")]
        if not issuers or not issuers[0]:
            raise Unusable(f"{path} is not a revocation certificate of a key")
        fingerprint = issuers[0]
        if fingerprint in signers.fingerprints:
            raise Unusable(f"{path} revokes key {fingerprint}, which DRAW_SIGNING_KEY names")
        public = export(fingerprint)
        if not public:
            raise Unusable(f"{path} revokes key {fingerprint}, whose public part is not in "
                           f"{os.environ.get('GNUPGHOME', '~/.gnupg')}")
        with tempfile.TemporaryDirectory(prefix="gpg", dir="/tmp") as home:
            run = lambda *args, **kw: subprocess.run(
                ["gpg", "--batch", "--quiet", "--homedir", home, *args], **kw,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            run("--import", input=public)
            run("--import", input=certificate.encode())
            exported = run("--export-options", "export-minimal", "--export",
                           fingerprint).stdout
            if fingerprints(exported, revoked=True) != [fingerprint]:
                raise Unusable(f"{path} does not revoke key {fingerprint}")
            found.append(exported)
            subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"],
                           stderr=subprocess.DEVNULL)
    return b"".join(found)

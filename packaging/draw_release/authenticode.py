"""Authenticode signatures on the Windows files, as Windows checks them:
each draw.exe before it goes into its zip and its MSI, and each MSI once
it is made, by osslsigncode, SHA-256, at the release's time, with the key
on a PKCS#11 token (or, for tests, in a PEM file), and a timestamp where a
server is named.  Read from the environment:

  DRAW_WINDOWS_CERT           the signing certificate, then its chain up
                              to and including the root, PEM
  DRAW_WINDOWS_KEY            the private key: a pkcs11: URI, with
                              DRAW_PKCS11_MODULE naming the token's
                              module, or a PEM key file
  DRAW_WINDOWS_PIN_FILE       the token's PIN or the key file's passphrase,
                              read by osslsigncode -readpass alone
  DRAW_WINDOWS_TIMESTAMP_URL  an RFC 3161 timestamp server

The PIN is never on a command line, in an environment or in any output.
Before anything is built the certificate is checked, and a probe, a tiny
MSI of wixl's, is signed and verified the way the release signs."""

import calendar
import os
import re
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from . import project

MARGIN_DAYS = 30
SYSTEM_CAS = "/etc/ssl/certs/ca-certificates.crt"
PROBE_WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="probe" Language="1033" Version="0.0.0" Manufacturer="draw"
           UpgradeCode="00000000-0000-0000-0000-000000000001">
    <Package InstallerVersion="500" Compressed="yes"/>
    <Media Id="1" Cabinet="probe.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Component Id="Probe" Guid="00000000-0000-0000-0000-000000000002">
        <File Id="probe.txt" Name="probe.txt" Source="probe.txt" KeyPath="yes"/>
      </Component>
    </Directory>
    <Feature Id="Probe" Level="1"><ComponentRef Id="Probe"/></Feature>
  </Product>
</Wix>
"""


def _openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, LC_ALL="C")).stdout.decode()


def _date(text):
    """The seconds of an openssl date, "Jan  1 00:00:00 2020 GMT"."""
    return calendar.timegm(time.strptime(" ".join(text.split()), "%b %d %H:%M:%S %Y GMT"))


def _day(seconds):
    return time.strftime("%Y-%m-%d", time.gmtime(seconds))


def certificates(path):
    """The PEM certificates of the file at PATH, in order."""
    with open(path) as f:
        return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?",
                          f.read(), re.S)


@dataclass
class Signer:
    cert: str
    key: str
    module: str
    pin_file: str
    timestamp: str
    epoch: int
    homepage: str
    root: str      # the chain's root, alone, in the scratch folder
    lock: threading.Lock = field(default_factory=threading.Lock)

    def command(self, source, out):
        key = ["-pkcs11module", self.module, "-key", self.key] if self.module else [
            "-key", self.key]
        return (["osslsigncode", "sign", *key, "-certs", self.cert]
                + (["-readpass", self.pin_file] if self.pin_file else [])
                + ["-h", "sha256", "-n", "draw", "-i", self.homepage, "-time", str(self.epoch)]
                # An MSI's signature covers its metadata too.
                + (["-add-msi-dse"] if source.endswith(".msi") else [])
                + (["-ts", self.timestamp] if self.timestamp else [])
                + ["-in", source, "-out", out])

    def sign(self, path, log):
        """Signs PATH in place, one file at a time (a token often takes one
        signing at a time), then verifies it.  Raises project.Stop."""
        with self.lock:
            signed = path + ".signed"
            p = subprocess.run(self.command(path, signed), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            log.write(p.stdout.decode(errors="replace"))
            if p.returncode:
                raise project.Stop(f"signing {os.path.basename(path)} failed: "
                                   + refusal(p.stdout.decode(errors="replace")))
            os.replace(signed, path)
        problem = self.verify(path)
        if problem:
            raise project.Stop(f"{os.path.basename(path)}'s signature does not check: {problem}")

    def verify(self, path):
        """Why osslsigncode does not take PATH's signature against the
        chain's root (and the timestamp's against it and the system's
        CAs), or None."""
        with tempfile.TemporaryDirectory() as scratch:
            tsa = os.path.join(scratch, "tsa.pem")
            with open(tsa, "w") as f:
                with open(self.root) as g:
                    f.write(g.read())
                if os.path.exists(SYSTEM_CAS):
                    with open(SYSTEM_CAS) as g:
                        f.write(g.read())
            p = subprocess.run(["osslsigncode", "verify", "-CAfile", self.root,
                                "-TSA-CAfile", tsa, "-in", path], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        said = p.stdout.decode(errors="replace")
        if p.returncode or "Signature verification: ok" not in said:
            return " ".join(said.split())[-300:]
        return None


def refusal(said):
    """What osslsigncode's failure SAID means, in the release's words."""
    if "key values mismatch" in said:
        return "the key is not the certificate's"
    if "failed loading private key" in said or "PIN" in said or "bad decrypt" in said:
        return "the token refused the PIN"
    return " ".join(said.split())[-300:]


def load(env, epoch, homepage, scratch, test_release, windows):
    """The Signer of ENV's settings, checked, or None where a test release
    leaves the Windows files unsigned.  WINDOWS: whether the release makes
    Windows files.  Raises project.Stop, naming what is wrong."""
    if not windows:
        return None
    cert = env.get("DRAW_WINDOWS_CERT")
    if not test_release:
        for name in ("DRAW_WINDOWS_CERT", "DRAW_WINDOWS_TIMESTAMP_URL"):
            if not env.get(name):
                raise project.Stop(f"{name} is not set: a release signs and timestamps its "
                                   "Windows files (DRAW_TEST_RELEASE=1 for a test release)")
    if not cert:
        return None
    if not env.get("DRAW_WINDOWS_KEY"):
        raise project.Stop("DRAW_WINDOWS_CERT is set, DRAW_WINDOWS_KEY is not")
    chain = certificates(cert)
    if not chain:
        raise project.Stop(f"DRAW_WINDOWS_CERT: {cert} holds no certificate")
    first = chain[0].encode()
    dates = dict(l.split("=", 1) for l in _openssl("x509", "-noout", "-startdate",
                                                   "-enddate", data=first).splitlines())
    start, end = _date(dates["notBefore"]), _date(dates["notAfter"])
    now = time.time()
    where = "DRAW_WINDOWS_CERT: the certificate"
    if end <= epoch or end <= now:
        raise project.Stop(f"{where} expired on {_day(end)}")
    if start > epoch:
        raise project.Stop(f"{where} is not valid before {_day(start)}, after the "
                           f"release's time {epoch}")
    if end <= now + MARGIN_DAYS * 86400:
        raise project.Stop(f"{where} expires on {_day(end)}, within {MARGIN_DAYS} days: "
                           "renew it")
    usage = subprocess.run(["openssl", "x509", "-noout", "-ext", "extendedKeyUsage"],
                           input=first, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
                           ).stdout.decode()
    if "Code Signing" not in usage:
        raise project.Stop(f"{where} is not for code signing (no codeSigning extended key "
                           "usage)")
    root = os.path.join(scratch, "windows-root.pem")
    with open(root, "w") as f:
        f.write(chain[-1])
    # The chain first, so that a certificate without its intermediate or
    # root is not taken for a key that is not the certificate's.
    untrusted = []
    if chain[1:-1]:
        untrusted = ["-untrusted", os.path.join(scratch, "windows-chain.pem")]
        with open(untrusted[1], "w") as f:
            f.write("".join(chain[1:-1]))
    p = subprocess.run(["openssl", "verify", "-CAfile", root, *untrusted,
                        "-attime", str(epoch)], input=first, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=dict(os.environ, LC_ALL="C"))
    if p.returncode:
        raise project.Stop(f"{where} does not chain to the root that DRAW_WINDOWS_CERT ends "
                           "with (each intermediate between them in order): "
                           + " ".join(p.stdout.decode(errors="replace").split())[-300:])
    signer = Signer(cert, env["DRAW_WINDOWS_KEY"], env.get("DRAW_PKCS11_MODULE"),
                    env.get("DRAW_WINDOWS_PIN_FILE"), env.get("DRAW_WINDOWS_TIMESTAMP_URL"),
                    epoch, homepage, root)
    probe(signer, os.path.join(scratch, "windows-probe"), first)
    return signer


def probe(signer, folder, first):
    """Signs a tiny MSI the way the release signs, and verifies it: its
    signer must be the certificate's subject."""
    os.makedirs(folder)
    with open(os.path.join(folder, "probe.txt"), "w") as f:
        f.write("a probe of the signing key\n")
    with open(os.path.join(folder, "probe.wxs"), "w") as f:
        f.write(PROBE_WXS)
    subprocess.run(["wixl", "-o", "probe.msi", "probe.wxs"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = os.path.join(folder, "probe.msi")
    p = subprocess.run(signer.command(path, path + ".signed"), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if p.returncode:
        raise project.Stop("DRAW_WINDOWS_KEY: " + refusal(p.stdout.decode(errors="replace")))
    subject = _openssl("x509", "-noout", "-subject", "-nameopt", "compat",
                       data=first).strip().removeprefix("subject=")
    shown = subprocess.run(["osslsigncode", "verify", "-CAfile", signer.root, "-in",
                            path + ".signed"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT).stdout.decode(errors="replace")
    signers = re.findall(r"Signer #0:\s*\n\s*Subject: (.*)", shown)
    if "Signature verification: ok" not in shown or signers[:1] != [subject]:
        raise project.Stop("DRAW_WINDOWS_KEY: the key is not the certificate's")


def described(cert):
    """The signing certificate as the home page shows it: its subject,
    SHA-256 fingerprint and SHA-1 thumbprint (as Windows shows it)."""
    first = certificates(cert)[0].encode()
    subject = _openssl("x509", "-noout", "-subject", "-nameopt", "RFC2253",
                       data=first).strip().removeprefix("subject=")
    sha256 = _openssl("x509", "-noout", "-fingerprint", "-sha256", data=first)
    sha1 = _openssl("x509", "-noout", "-fingerprint", "-sha1", data=first)
    clean = lambda s: s.split("=", 1)[1].strip().replace(":", "")
    return {"subject": subject, "sha256": clean(sha256), "sha1": clean(sha1)}

"""Every setting that packaging/release, packaging/publish and .ci/ read
from the environment, declared once: its name, who reads it (the
release, CI, or the release for itself, internal) and what it means.
packaging/release --help prints the release's; settings_test fails where
such code reads a DRAW_ variable that is not here.  CMake's cache
variables (DRAW_STATIC and the like) are no settings in this sense."""

import textwrap

RELEASE, CI, INTERNAL = "the release", "CI", "internal"
RELEASE_AND_PUBLISH = "the release and publish"

SETTINGS = [
    ("DRAW_MINISIGN_KEY", RELEASE, "a minisign secret key, which signs SHA256SUMS into "
     "SHA256SUMS.minisig and gives draw.pub"),
    ("DRAW_SIGNING_KEY", RELEASE, "the fingerprints of OpenPGP secret keys in GNUPGHOME, "
     "separated by commas, the one users trust already first: each signs the repositories, "
     "the first the RPMs; draw.asc and the keyring packages hold them all"),
    ("DRAW_PREVIOUS_SITE", RELEASE, "the last release's site (it may be build/site): its "
     "signed texts checked, its repositories' against those keys and DRAW_PREVIOUS_KEYS, "
     "its versions' folders' against DRAW_MINISIGN_KEY; only what they name is carried "
     "into this release's, and any other file stops it"),
    ("DRAW_REVOKED_KEYS", RELEASE, "files of revocation certificates, separated by commas, "
     "of keys in GNUPGHOME that no longer sign: apt's keyring package carries them, "
     "revoked, and they vouch for nothing of the last site"),
    ("DRAW_PREVIOUS_KEYS", RELEASE, "fingerprints, separated by commas, of public keys in "
     "GNUPGHOME that signed the last repositories and do not sign these"),
    ("DRAW_WINDOWS_CERT", RELEASE, "the certificate that signs the Windows files, then its "
     "chain up to and including the root, PEM"),
    ("DRAW_WINDOWS_KEY", RELEASE, "its private key: a pkcs11: URI, with DRAW_PKCS11_MODULE, "
     "or a PEM key file"),
    ("DRAW_PKCS11_MODULE", RELEASE, "the PKCS#11 module of the token that holds the key"),
    ("DRAW_WINDOWS_PIN_FILE", RELEASE, "a file holding the token's PIN or the key file's "
     "passphrase, which osslsigncode -readpass alone reads"),
    ("DRAW_WINDOWS_TIMESTAMP_URL", RELEASE, "an RFC 3161 timestamp server, which a real "
     "release of the Windows rows needs"),
    ("DRAW_TEST_RELEASE", RELEASE, "1 for a release with the placeholder maintainer address "
     "and home page, for testing only"),
    ("DRAW_RELEASE_TESTS", RELEASE, "new:PATH, in a test release only: the tests of a "
     "release file whose SHA-256 the file PATH lists are skipped, as they passed in an "
     "earlier release of the same CI run; those that pass are added to it"),
    ("DRAW_OCI_REGISTRY", RELEASE_AND_PUBLISH, "the registry's repository of the container "
     "image, HOST[:PORT]/PATH: the release records it and signs the image as "
     "REGISTRY:VERSION with the first DRAW_SIGNING_KEY; publish pushes it there, and "
     "refuses a site made for another"),
    ("DRAW_SOURCE_ARCHIVE", RELEASE, "the source archive, in a tree without history or one "
     "that git refuses (by default the one beside the tree), where the time is "
     "SOURCE_DATE_EPOCH or the archive's own"),
    ("DRAW_CMAKE", INTERNAL, "the CMake that configured a build, for its tests; cmake on "
     "PATH otherwise"),
    ("DRAW_RELEASE_SCRATCH", INTERNAL, "the worker's scratch folder, set by the release "
     "that starts it"),
    ("DRAW_RELEASE_SUPERVISOR", INTERNAL, "the process ID of the release that starts the "
     "worker, which the worker watches"),
]


def describe(reader=RELEASE):
    """The settings READER reads, as --help lists them."""
    lines = []
    for name, who, meaning in SETTINGS:
        if reader in who:
            wrapped = textwrap.wrap(meaning, 51)
            lines.append(f"  {name:<27}{wrapped[0]}")
            lines += [" " * 29 + w for w in wrapped[1:]]
    return "\n".join(lines) + "\n"

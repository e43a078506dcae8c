"""A version's folder that packaging/release writes: every file listed in
SHA256SUMS with its right checksum, nothing else there, an SPDX bill of
materials beside each binary file whose fields, checksums and library
versions are true, and, given the public key, the signature.

    /usr/bin/python3 -m pytest tests/release/files_test.py \
        --site=build/site [--public-key=KEY]

tests the tree's version's folder there (or --files=DIR).
KEY is the minisign public key (the text, as -P takes it), given for a
release signed with it and with DRAW_SIGNING_KEY's key.  Needs the
system's python3, for the packaging module's tools.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import urllib.parse

import pytest

import spdx
from common import SOURCE, signing_keys
from draw_release import contents, keys, kinds, manifest, names, platforms, project, sbom, stores


FACTS = project.load(SOURCE)


@pytest.fixture(scope="module")
def facts():
    return FACTS


@pytest.fixture(scope="module")
def folder(version_folder):
    return version_folder


@pytest.fixture(scope="module")
def public_key(request):
    return request.config.getoption("--public-key")


def binary_files(facts):
    """The release files that hold the program, for every platform."""
    return sorted(name for row in platforms.rows()
                  for name in kinds.of_platform(row, facts.version,
                                                facts.package_release).values())


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sums_problems(folder):
    held = sorted(os.listdir(folder))
    listed = []
    with open(os.path.join(folder, names.SUMS)) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed.append(name)
            if not os.path.exists(os.path.join(folder, name)):
                return [f"{name} is listed but missing"]
            if sha256(os.path.join(folder, name)) != digest:
                return [f"{name}'s checksum is not its file's"]
    found = []
    if listed != sorted(listed):
        found.append("SHA256SUMS is not sorted")
    unlisted = [n for n in held if n not in listed
                and n not in (names.SUMS, names.SIGNATURE)]
    if unlisted:
        found.append(f"not listed: {unlisted}")
    p = subprocess.run(["sha256sum", "--quiet", "-c", names.SUMS], cwd=folder,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode:
        found.append(f"sha256sum -c: {p.stdout.decode()}")
    return found


def set_problems(folder, facts, binaries, signed):
    """The folder holds the binary files, each with its SBOM, the source
    archive, the repositories' settings, the checksums and, in a signed
    release, their signature, the public keys and the keyring packages,
    each with its SBOM; nothing else."""
    image = kinds.once(facts.version, facts.package_release)["oci"]
    want = set(binaries) | {n + names.SBOM_SUFFIX for n in binaries} | {
        image + names.SBOM_SUFFIX} | {
        *kinds.once(facts.version, facts.package_release).values(), names.SUMS, names.APT_SOURCES,
        names.RPM_REPO, names.MADE_FROM, manifest.NAME, names.FOLDER_PAGE}
    if any(row["system"] == "Windows" for row in platforms.rows()):
        want |= {*stores.winget_names(facts).values(), names.SCOOP}
    if signed:
        keyrings = names.keyrings(facts.keyring_version)
        want |= {names.SIGNATURE, names.OPENPGP_KEY, names.MINISIGN_KEY, *keyrings,
                 *(n + names.SBOM_SUFFIX for n in keyrings)}
    held = set(os.listdir(folder))
    return ([f"{n} is missing" for n in sorted(want - held)]
            + [f"{n} is not a release file" for n in sorted(held - want)])


def described_problems(folder, name, doc, package):
    """What is untrue in DOC, NAME's SBOM, of the document, of PACKAGE
    that it describes, and of every file NAME holds."""
    path = os.path.join(folder, name)
    found = spdx.problems(doc)
    for key, want in (("spdxVersion", "SPDX-2.3"), ("dataLicense", "CC0-1.0"),
                      ("SPDXID", "SPDXRef-DOCUMENT"), ("name", name)):
        if doc.get(key) != want:
            found.append(f"{key} is {doc.get(key)!r}")
    if name not in doc.get("documentNamespace", "") or not doc.get(
            "creationInfo", {}).get("created", "").endswith("Z"):
        found.append("no namespace of the file, or no creation time")
    if not doc["creationInfo"].get("creators"):
        found.append("no creators")
    by_id = {p["SPDXID"]: p for p in doc["packages"]}
    described = by_id.get("SPDXRef-draw", {})
    if {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
            "relatedSpdxElement": "SPDXRef-draw"} not in doc["relationships"]:
        found.append("the document does not describe its package")
    with open(os.path.join(SOURCE, "LICENSE")) as f:
        license_id = f.readline().removesuffix(" License\n")
    if described.get("name") != package or described.get("licenseDeclared") != license_id \
            or not described.get("versionInfo") or not described.get("supplier") \
            or not described.get("downloadLocation"):
        found.append(f"{package}'s package lacks a field: {described}")
    if described.get("checksums") != [{"algorithm": "SHA256",
                                       "checksumValue": sha256(path)}]:
        found.append(f"{package}'s checksum is not the release file's")

    # Every file in the release file, with its checksums, as its own
    # system's tool lists and unpacks it.
    inside = unpacked(path)
    files = {f["fileName"].removeprefix("./"): f for f in doc["files"]}
    if sorted(files) != sorted(inside):
        found.append(f"files {sorted(files)}, want {sorted(inside)}")
    for member, want in inside.items():
        got = [c["checksumValue"] for c in files.get(member, {}).get(
            "checksums", []) if c["algorithm"] == "SHA256"]
        if got != [want]:
            found.append(f"{member}'s checksum is not its own")
    return found + minimum_problems(doc)


def unpacked(path):
    """{name: SHA-256} of the regular files of the release file PATH: their
    names as its format's own tool lists them, their bytes as it unpacks
    them."""
    with tempfile.TemporaryDirectory() as scratch:
        listed = contents.format_of(path).unpack(path, scratch)
        return {n: sha256(os.path.join(scratch, n)) for n in listed}


def sbom_problems(folder, name):
    """What is untrue in NAME's SBOM."""
    path = os.path.join(folder, name)
    with open(path + names.SBOM_SUFFIX) as f:
        doc = json.load(f)
    found = described_problems(folder, name, doc, "draw")
    by_id = {p["SPDXID"]: p for p in doc["packages"]}
    if not any(sbom.is_binary(m) for m in contents.members(path)):
        found.append("no draw binary inside")

    # The libraries linked in, with the versions that dpkg reports.
    linked = [r["relatedSpdxElement"] for r in doc["relationships"]
              if r["spdxElementId"] == "SPDXRef-draw"
              and r["relationshipType"] == "STATIC_LINK"]
    libraries, linked_files = [], ""
    for ident in linked:
        package = by_id[ident]
        libraries.append(package["name"])
        linked_files += package.get("comment", "")
        version = subprocess.run(
            ["dpkg-query", "-W", "-f", "${Version}", package["name"]],
            stdout=subprocess.PIPE, text=True).stdout
        if not version or package.get("versionInfo") != version:
            found.append(f"{package['name']} is {package.get('versionInfo')}, "
                         f"dpkg says {version!r}")
        found += identity_problems(package)
    # The C++ library, GCC's and the C runtime's, by the files each
    # package gave.
    windows = kinds.of_name(name).system == "Windows"
    runtime = "libmingwex.a" if windows else "libc.a"
    for lib in ("/libstdc++.a", "/libgcc", "/" + runtime):
        if lib not in linked_files:
            found.append(f"no {lib[1:]} among the files linked in")
    if windows:
        depends = [by_id[r["relatedSpdxElement"]]["name"].lower()
                   for r in doc["relationships"]
                   if r["relationshipType"] == "DEPENDS_ON"]
        if "msvcrt.dll" not in depends:
            found.append(f"draw.exe depends on {depends}, not msvcrt.dll")
        if "msvcrt.dll" in [n.lower() for n in libraries]:
            found.append("msvcrt.dll is linked in, not a dependency")
    return found


def refs(package, kind):
    return [r["referenceLocator"] for r in package.get("externalRefs", [])
            if r["referenceType"] == kind]


def identity_problems(package):
    """What a scanner would miss in a linked library's identifiers: a
    purl of the binary package and one of its source package, each naming
    the package and version that dpkg knows, with an architecture and a
    distribution, and one CPE 2.3 name.  Whether each is the right name
    for such a package is sbom_test.py's, against names written by hand."""
    name = package["name"]
    source, source_version = subprocess.run(
        ["dpkg-query", "-W", "-f", "${source:Package}\t${source:Version}", name],
        stdout=subprocess.PIPE, text=True).stdout.split("\t")
    said = set()
    for locator in refs(package, "purl"):
        m = re.fullmatch(r"pkg:deb/debian/([^@]+)@([^?]+)\?(.*)", locator)
        query = dict(urllib.parse.parse_qsl(m.group(3))) if m else {}
        if not m or not query.get("arch") or not query.get("distro"):
            return [f"{name}'s purl {locator} names no package, architecture "
                    "or distribution"]
        said.add((urllib.parse.unquote(m.group(1)), urllib.parse.unquote(m.group(2)),
                  query["arch"] == "source"))
    want = {(name, package["versionInfo"], False), (source, source_version, True)}
    found = [] if said == want else [f"{name}'s purls say {sorted(said)}, "
                                     f"dpkg {sorted(want)}"]
    if len(refs(package, "cpe23Type")) != 1:
        found.append(f"{name} has not one CPE: {refs(package, 'cpe23Type')}")
    return found


def minimum_problems(doc):
    """The NTIA minimum elements: every component's supplier, name,
    version (for Windows' DLLs, a statement that it is the system's) and
    an identifier beyond the document; draw related to each; the
    document's author and time."""
    found = []
    for package in doc["packages"]:
        name = package.get("name")
        if not package.get("supplier") or package["supplier"] == "NOASSERTION":
            found.append(f"{name} has no supplier")
        if package.get("primaryPackagePurpose") == "OPERATING_SYSTEM":
            if "its version is that of the Windows" not in package.get("comment", ""):
                found.append(f"{name} says nothing of its version")
        elif not package.get("versionInfo"):
            found.append(f"{name} has no version")
        elif not refs(package, "purl"):
            found.append(f"{name} has no purl")
    related = {r["relatedSpdxElement"] for r in doc["relationships"]}
    found += [f"nothing relates to {p['name']}" for p in doc["packages"]
              if p["SPDXID"] not in related]
    return found


def signature_problems(folder, public_key):
    verify = ["minisign", "-V", "-q", "-P", public_key, "-m"]
    if subprocess.run(verify + ["SHA256SUMS"], cwd=folder).returncode:
        return ["the signature does not verify"]
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("SHA256SUMS", "SHA256SUMS.minisig"):
            shutil.copy(os.path.join(folder, name), scratch)
        with open(os.path.join(scratch, "SHA256SUMS"), "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))
        if subprocess.run(verify + ["SHA256SUMS"], cwd=scratch,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return ["a SHA256SUMS changed by one byte still verifies"]
    return []


def settings_problems(folder, facts, public_key):
    """draw.sources and draw.repo point at the home page's /deb and /rpm
    and check signatures by the keys the keyring packages put in place;
    draw.asc holds DRAW_SIGNING_KEY's public keys in its order and
    draw.pub is the minisign public key."""
    homepage = facts.homepage
    found = []
    with open(os.path.join(folder, names.APT_SOURCES)) as f:
        fields = dict(l.split(": ", 1) for l in f.read().splitlines() if l)
    want = {"Types": "deb", "URIs": homepage + "/deb", "Suites": "stable",
            "Components": "main", "Signed-By": names.APT_KEYRING}
    if fields != want:
        found.append(f"{names.APT_SOURCES} says {fields}, not {want}")
    with open(os.path.join(folder, names.RPM_REPO)) as f:
        lines = f.read().splitlines()
    for line in ("[draw]", f"baseurl={homepage}/rpm", "type=rpm-md", "autorefresh=1",
                 "metadata_expire=6h", "gpgcheck=1",
                 "repo_gpgcheck=1", f"gpgkey=file://{names.RPM_KEY}",
                 "skip_if_unavailable=False"):
        if line not in lines:
            found.append(f"{names.RPM_REPO} lacks {line}")
    with open(os.path.join(folder, names.MINISIGN_KEY)) as f:
        if f.read().splitlines()[-1] != public_key:
            found.append(f"{names.MINISIGN_KEY} is not the key that signs")
    with open(os.path.join(folder, names.OPENPGP_KEY), "rb") as f:
        fprs = keys.fingerprints(f.read())
    if fprs != signing_keys():
        found.append(f"{names.OPENPGP_KEY} holds {fprs}, not DRAW_SIGNING_KEY's")
    return found


def test_sums_list_every_file_with_its_checksum(folder):
    assert sums_problems(folder) == []


def expected_kinds(facts):
    """{name: (kind, platform)} of the files the release names by rule."""
    found = {name: (kind, None)
             for kind, name in kinds.once(facts.version, facts.package_release).items()}
    found |= {names.APT_SOURCES: ("settings", None), names.RPM_REPO: ("settings", None),
              names.OPENPGP_KEY: ("key", None), names.MINISIGN_KEY: ("key", None),
              names.MADE_FROM: ("record", None)}
    for row in platforms.rows():
        for kind, name in kinds.of_platform(row, facts.version, facts.package_release).items():
            found[name] = (kind, row["id"])
    found.update({n: ("keyring", None) for n in names.keyrings(facts.keyring_version)})
    found.update({n: ("winget", None) for n in stores.winget_names(facts).values()})
    found[names.SCOOP] = ("scoop", None)
    return found


def test_the_manifest_is_what_the_folder_holds(folder, facts):
    """index.json lists every file SHA256SUMS lists but itself and the
    folder's page, with its size, checksum, kind, platform and SBOM."""
    with open(os.path.join(folder, manifest.NAME)) as f:
        record = json.load(f)
    listed = {}
    with open(os.path.join(folder, names.SUMS)) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed[name] = digest
    assert (record["version"], str(record["revision"])) == (facts.version,
                                                           facts.package_release)
    assert sorted(f["name"] for f in record["files"]) == sorted(
        set(listed) - {manifest.NAME, names.FOLDER_PAGE})
    kinds = expected_kinds(facts)
    for f in record["files"]:
        path = os.path.join(folder, f["name"])
        assert (f["size"], f["sha256"]) == (os.path.getsize(path), listed[f["name"]]), f
        sbom_of = f["name"].removesuffix(names.SBOM_SUFFIX)
        want = ("sbom", kinds[sbom_of][1]) if f["name"] != sbom_of else kinds[f["name"]]
        assert (f["kind"], f["platform"]) == want, f
        assert f["sbom"] == (f["name"] + names.SBOM_SUFFIX
                             if f["name"] + names.SBOM_SUFFIX in listed else None), f
    # The container image's digest, as the image layout's own index.json
    # names its index.
    for f in manifest.of_kind(record, "oci"):
        with tarfile.open(os.path.join(folder, f["name"])) as t:
            (top,) = json.load(t.extractfile("index.json"))["manifests"]
        assert f["digest"] == top["digest"]


def test_the_release_files_each_binary_with_its_sbom(folder, facts, public_key):
    assert set_problems(folder, facts, binary_files(facts), bool(public_key)) == []


@pytest.mark.parametrize("name", binary_files(FACTS))
def test_its_sbom_is_true(folder, name):
    if not os.path.exists(os.path.join(folder, name)):
        pytest.skip(f"no {name}: the test of the release files names it")
    assert sbom_problems(folder, name) == []


@pytest.mark.parametrize("name", names.keyrings(FACTS.keyring_version))
def test_a_keyring_packages_sbom_names_it_and_no_library(folder, public_key, name):
    if not public_key:
        pytest.skip("no --public-key: an unsigned release has no keyring packages")
    with open(os.path.join(folder, name + names.SBOM_SUFFIX)) as f:
        doc = json.load(f)
    package = names.KEYRING_DEB if name.endswith(".deb") else names.KEYRING_RPM
    assert described_problems(folder, name, doc, package) == []
    assert [p["name"] for p in doc["packages"]] == [package]
    assert [r["relationshipType"] for r in doc["relationships"]] == ["DESCRIBES"]


def test_the_signature_verifies_and_fails_on_a_changed_byte(folder, public_key):
    if not public_key:
        pytest.skip("no --public-key")
    assert signature_problems(folder, public_key) == []


def test_the_repositories_settings_and_the_public_keys(folder, facts, public_key):
    if not public_key:
        pytest.skip("no --public-key")
    assert settings_problems(folder, facts, public_key) == []


def test_the_home_page_shows_the_windows_certificate(folder):
    """Its SHA-1 thumbprint, which Windows shows, and its SHA-256
    fingerprint, as openssl computes them from DRAW_WINDOWS_CERT."""
    cert = os.environ.get("DRAW_WINDOWS_CERT")
    if not cert:
        pytest.skip("DRAW_WINDOWS_CERT is not set: the Windows files are not signed")
    with open(os.path.join(os.path.dirname(os.path.dirname(folder)), names.HOME_PAGE)) as f:
        home = f.read()
    for digest, css in (("-sha1", "thumbprint"), ("-sha256", "sha256")):
        printed = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", digest,
                                  "-in", cert], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
        value = printed.split("=", 1)[1].strip().replace(":", "")
        assert f'<code class="{css}">{value}</code>' in home

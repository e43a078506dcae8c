"""The bill of materials of one binary release file, in SPDX 2.3 JSON:
draw, every file the release file holds, and each Debian package whose
library files the linker took into the binary, found from the link map
that the build writes (draw.map).  Everything in it comes from the files
themselves and the project's facts, so that the same release file gives
the same document.

Used by packaging/release; the release files' test reads it back.
"""

import functools
import hashlib
import json
import os
import re
import subprocess
import tempfile
import urllib.parse

from . import contents, project


def sha(algorithm, data):
    return hashlib.new(algorithm, data).hexdigest()


def is_binary(name):
    return name == "usr/bin/draw" or re.fullmatch(r"([^/]+/)+draw(\.exe)?", name)


def linked_files(map_path):
    """The library files that went into the binary: the objects the linker
    loaded by path and the archives that gave it members.  The project's
    own, which it names relative to the build, are draw itself."""
    found = set()
    with open(map_path, errors="replace") as f:
        for line in f:
            m = (re.match(r"^LOAD (/\S+\.o)$", line)
                 or re.match(r"^(/\S+\.a)\(", line))
            if m:
                found.add(os.path.normpath(m.group(1)))
    return sorted(found)


DPKG_FIELDS = ["${Version}", "${Architecture}", "${Maintainer}",
               "${source:Package}", "${source:Version}"]

# The upstream project of each Debian package whose files are linked in,
# by the package's name (a cross package's source is a toolchain's, not
# the project's): its CPE 2.3 vendor and product.
UPSTREAM = [(r"libc6-dev", "gnu", "glibc"),
            (r"libgcc-|libstdc\+\+-|gcc-mingw-w64-|g\+\+-mingw-w64-", "gnu", "gcc"),
            (r"mingw-w64-", "mingw-w64", "mingw-w64")]


def upstream(package, version):
    """The CPE 2.3 name of PACKAGE's upstream project at its upstream
    version: the Debian version without its epoch and revision."""
    release = re.sub(r"^\d+:", "", version).split("-")[0]
    for pattern, vendor, product in UPSTREAM:
        if re.match(pattern, package):
            return f"cpe:2.3:a:{vendor}:{product}:{release}:*:*:*:*:*:*:*"
    raise project.Stop(f"sbom: no upstream project known for {package}")


@functools.lru_cache(maxsize=None)
def distro():
    """This system's Debian release, as purls name it: its codename."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


@functools.lru_cache(maxsize=None)
def linked_packages(map_path):
    """{package: {DPKG_FIELDS..., "paths": [files]}} for the Debian
    packages that own the library files of the link map.  A build's
    .deb and .rpm hold the same binary: each map is read and looked up
    once."""
    owners = {}
    for path in linked_files(map_path):
        for candidate in (path, os.path.realpath(path)):
            p = subprocess.run(["dpkg", "-S", candidate], text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if p.returncode == 0:
                package = p.stdout.split(":")[0].split(",")[0].strip()
                owners.setdefault(package, []).append(path)
                break
        else:
            raise project.Stop(f"sbom: no Debian package owns {path}")
    found = {}
    for package, paths in owners.items():
        fields = subprocess.run(
            ["dpkg-query", "-W", "-f", "\t".join(DPKG_FIELDS), package],
            check=True, text=True, stdout=subprocess.PIPE).stdout.split("\t")
        found[package] = dict(zip(DPKG_FIELDS, fields), paths=paths)
    return found


def dll_imports(exe):
    """The DLLs that a PE file, given as bytes, imports, by name."""
    with tempfile.NamedTemporaryFile(suffix=".exe") as f:
        f.write(exe)
        f.flush()
        p = subprocess.run(["objdump", "-p", f.name], check=True,
                           stdout=subprocess.PIPE, text=True)
    return sorted(set(re.findall(r"DLL Name: (\S+)", p.stdout)))


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.]", "-", name)


def supplier(contact):
    """An SPDX supplier from "Name <address>"."""
    m = re.match(r"^(.*?)\s*<([^>]*)>$", contact)
    return f"Organization: {m.group(1)} ({m.group(2)})" if m else (
        f"Organization: {contact}")


def purl(package, version, arch, codename=None):
    """The purl of a Debian package, binary or (ARCH "source") source, of
    CODENAME's release, by default this system's."""
    quote = lambda s: urllib.parse.quote(s, safe="")
    return (f"pkg:deb/debian/{quote(package)}@{quote(version)}"
            f"?arch={quote(arch)}&distro={quote(codename or distro())}")


def ref(category, kind, locator):
    return {"referenceCategory": category, "referenceType": kind,
            "referenceLocator": locator}


def document(release_file, build_dir, facts, package="draw", container=False):
    """The SBOM of RELEASE_FILE, draw's made by the build in BUILD_DIR, or
    for BUILD_DIR None a keyring PACKAGE's, which holds no program and so
    no library, or with CONTAINER draw's container image, whose files are
    its layout's (each program's own SBOM is its .tar.gz's): FACTS are the
    project's (project.Project's fields) and source_date_epoch."""
    name = os.path.basename(release_file)
    with open(release_file, "rb") as f:
        release_sha256 = sha("sha256", f.read())

    files, binary, binary_data = [], None, b""
    for k, (member, data) in enumerate(sorted(contents.members(release_file).items()), 1):
        entry = {"SPDXID": f"SPDXRef-File-{k}", "fileName": "./" + member,
                 "checksums": [
                     {"algorithm": "SHA1", "checksumValue": sha("sha1", data)},
                     {"algorithm": "SHA256", "checksumValue": sha("sha256", data)}]}
        if is_binary(member):
            entry["fileTypes"] = ["BINARY"]
            binary, binary_data = entry, data
        files.append(entry)
    if build_dir and binary is None:
        raise project.Stop(f"sbom: no draw binary in {release_file}")
    code = sha("sha1", "".join(sorted(f["checksums"][0]["checksumValue"]
                                      for f in files)).encode())

    version, purpose = ((facts["version"], "APPLICATION") if build_dir else
                        (facts["version"], "CONTAINER") if container else
                        (facts["keyring_version"], "FILE"))
    draw = {
        "SPDXID": "SPDXRef-draw", "name": package, "versionInfo": version,
        "packageFileName": name, "supplier": supplier(facts["maintainer"]),
        "downloadLocation": facts["homepage"], "homepage": facts["homepage"],
        "filesAnalyzed": True, "hasFiles": [f["SPDXID"] for f in files],
        "packageVerificationCode": {"packageVerificationCodeValue": code},
        "checksums": [{"algorithm": "SHA256", "checksumValue": release_sha256}],
        "licenseConcluded": facts["license"],
        "licenseDeclared": facts["license"],
        "copyrightText": facts["copyright"], "primaryPackagePurpose": purpose,
        "externalRefs": [ref("PACKAGE-MANAGER", "purl",
                             f"pkg:generic/{package}@{urllib.parse.quote(version)}")]}
    if binary:
        draw["comment"] = (f"The draw binary in it is {binary['fileName']}, SHA256 "
                           f"{binary['checksums'][1]['checksumValue']}.")
    packages = [draw]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT",
                      "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": "SPDXRef-draw"}]
    if build_dir:
        _libraries(binary, binary_data, build_dir, packages, relationships)
    return {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT", "name": name,
        "documentNamespace": f"{facts['homepage']}/spdx/{name}-{release_sha256}",
        "creationInfo": {
            "created": project.stamp(int(facts["source_date_epoch"])),
            "creators": [f"Organization: {facts['vendor']}",
                         f"Tool: draw-packaging-release-{facts['version']}"]},
        "documentDescribes": ["SPDXRef-draw"],
        "packages": packages, "files": files, "relationships": relationships}


def _libraries(binary, binary_data, build_dir, packages, relationships):
    """Adds to PACKAGES and RELATIONSHIPS what the build linked into the
    program, and the DLLs that draw.exe loads."""
    linked = linked_packages(os.path.join(build_dir, "draw.map"))
    for package, info in sorted(linked.items()):
        ident = spdx_id("Package-deb", package)
        pkg_version, source, source_version = (
            info["${Version}"], info["${source:Package}"], info["${source:Version}"])
        packages.append({
            "SPDXID": ident, "name": package, "versionInfo": pkg_version,
            "supplier": supplier(info["${Maintainer}"]),
            "downloadLocation": "NOASSERTION",
            "sourceInfo": f"built from the Debian source package {source} "
                          f"{source_version}",
            "filesAnalyzed": False, "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "LIBRARY",
            "externalRefs": [
                ref("PACKAGE-MANAGER", "purl",
                    purl(package, pkg_version, info["${Architecture}"])),
                ref("PACKAGE-MANAGER", "purl",
                    purl(source, source_version, "source")),
                ref("SECURITY", "cpe23Type", upstream(package, pkg_version))],
            "comment": "Linked into draw from " + ", ".join(info["paths"]) + "."})
        relationships.append({"spdxElementId": "SPDXRef-draw",
                              "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": ident})

    if binary["fileName"].endswith(".exe"):
        for dll in dll_imports(binary_data):
            ident = spdx_id("DLL", dll)
            packages.append({
                "SPDXID": ident, "name": dll,
                "supplier": "Organization: Microsoft Corporation",
                "downloadLocation": "NONE", "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
                "primaryPackagePurpose": "OPERATING_SYSTEM",
                "comment": "Part of Windows, loaded when draw.exe starts, "
                           "and not in the release file: its version is "
                           "that of the Windows draw.exe runs on."})
            relationships.append({"spdxElementId": "SPDXRef-draw",
                                  "relationshipType": "DEPENDS_ON",
                                  "relatedSpdxElement": ident})


def write(release_file, build_dir, facts, out, package="draw", container=False):
    with open(out, "w") as f:
        json.dump(document(release_file, build_dir, facts, package, container), f, indent=2)
        f.write("\n")

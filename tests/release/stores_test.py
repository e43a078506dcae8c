"""The manifests of Windows' package managers in the tree's version's
folder: winget's three against what Microsoft documents for manifest
1.10.0 (the fields each kind requires, their patterns, lengths and
enumerations), Scoop's draw.json against Scoop's fields; and both against
the files: every address is the file's under the home page, every
checksum the file's, each ProductCode its MSI's, each path inside a zip
its own, and Scoop's autoupdate names this version's files again.

    /usr/bin/python3 -m pytest tests/release/stores_test.py --site=build/site
"""

import json
import os
import re
import subprocess
import zipfile

import pytest
import yaml

from common import SOURCE
from draw_release import manifest, msi, names, project, site, versions

FACTS = project.load(SOURCE)
# From Microsoft's documentation of manifest 1.10.0: what every manifest
# holds, and the patterns and enumerations of the fields used here.
IDENTIFIER = re.compile(r"[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}){1,7}")
VERSION = re.compile(r"[^\\/:*?\"<>|\x01-\x1f]+")
LOCALE = re.compile(r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*")
URL = re.compile(r"[Hh][Tt][Tt][Pp][Ss]?://.+")
SHA256 = re.compile(r"[A-Fa-f0-9]{64}")
REQUIRED = {
    "version": {"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                "ManifestVersion"},
    "defaultLocale": {"PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher",
                      "PackageName", "License", "ShortDescription", "ManifestType",
                      "ManifestVersion"},
    "installer": {"PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                  "ManifestVersion"},
}
INSTALLER_REQUIRED = {"Architecture", "InstallerUrl", "InstallerSha256", "InstallerType"}
ARCHITECTURES = {"x86", "x64", "arm", "arm64", "neutral"}
INSTALLER_TYPES = {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn",
                   "pwa", "portable", "advancedInstaller"}
NESTED_TYPES = INSTALLER_TYPES - {"zip", "pwa"}
LENGTHS = {"PackageIdentifier": 128, "PackageVersion": 128, "Publisher": 256,
           "PackageName": 256, "License": 512, "ShortDescription": 256, "PackageUrl": 2048,
           "ReleaseNotesUrl": 2048, "InstallerUrl": 2048}


@pytest.fixture(scope="module")
def folder(version_folder):
    record = manifest.read(version_folder)
    if not manifest.of_kind(record, "winget"):
        pytest.skip("this version has no Windows files")
    return version_folder


def winget(folder):
    found = {}
    for f in manifest.of_kind(manifest.read(folder), "winget"):
        with open(os.path.join(folder, f["name"])) as g:
            data = yaml.safe_load(g)
        found[data["ManifestType"]] = data
    return found


def field_problems(kind, data):
    found = [f"{kind}: lacks {k}" for k in sorted(REQUIRED[kind] - set(data))]
    for key, pattern in (("PackageIdentifier", IDENTIFIER), ("PackageVersion", VERSION),
                         ("DefaultLocale", LOCALE), ("PackageLocale", LOCALE),
                         ("PackageUrl", URL), ("ReleaseNotesUrl", URL)):
        if key in data and not pattern.fullmatch(str(data[key])):
            found.append(f"{kind}: {key} {data[key]!r}")
    found += [f"{kind}: {k} longer than {n}" for k, n in LENGTHS.items()
              if len(str(data.get(k, ""))) > n]
    if data.get("ManifestVersion") != "1.10.0" or data.get("ManifestType") != kind:
        found.append(f"{kind}: ManifestType or ManifestVersion")
    for k, installer in enumerate(data.get("Installers", [])):
        where = f"installer {k}"
        found += [f"{where}: lacks {f}" for f in sorted(INSTALLER_REQUIRED - set(installer))]
        if installer.get("Architecture") not in ARCHITECTURES \
                or installer.get("InstallerType") not in INSTALLER_TYPES \
                or not SHA256.fullmatch(installer.get("InstallerSha256", "")) \
                or not URL.fullmatch(installer.get("InstallerUrl", "")):
            found.append(f"{where}: a field out of its pattern or enumeration")
        if installer.get("InstallerType") == "zip":
            nested = installer.get("NestedInstallerFiles") or []
            if installer.get("NestedInstallerType") not in NESTED_TYPES or not nested or any(
                    not 1 <= len(n.get("RelativeFilePath", "")) <= 512
                    or not 1 <= len(n.get("PortableCommandAlias", "x")) <= 40 for n in nested):
                found.append(f"{where}: its nested installer")
        if installer.get("Scope", "machine") not in ("user", "machine"):
            found.append(f"{where}: Scope")
        if any(not 1 <= len(c) <= 40 for c in installer.get("Commands", [])):
            found.append(f"{where}: Commands")
    return found


def test_the_winget_manifests_are_what_manifest_1_10_0_requires(folder):
    manifests = winget(folder)
    assert sorted(manifests) == sorted(REQUIRED)
    assert [p for kind, data in manifests.items() for p in field_problems(kind, data)] == []
    identities = {(m["PackageIdentifier"], m["PackageVersion"]) for m in manifests.values()}
    assert identities == {(FACTS.winget_id, versions.windows(*versions.folder(
        os.path.basename(folder))))}
    locale = manifests["defaultLocale"]
    assert (locale["Publisher"], locale["License"], locale["ShortDescription"],
            locale["PackageUrl"]) == (FACTS.vendor, FACTS.license, FACTS.description,
                                      FACTS.homepage)


def address_of(folder, name):
    return f"{FACTS.homepage}/{names.RELEASES}/{os.path.basename(folder)}/{name}"


def msi_property(path, name):
    table = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout
    return dict(l.split("\t", 1) for l in table.splitlines()[3:])[name]


def msi_table(path, table):
    """The first column of every row of the MSI's TABLE."""
    return [l.split("\t")[0] for l in subprocess.run(
        ["msiinfo", "export", path, table], check=True, stdout=subprocess.PIPE,
        text=True).stdout.splitlines()[3:]]


def test_every_installer_is_a_file_of_the_folder(folder):
    """Its address, its checksum, an MSI's ProductCode and UpgradeCode, a
    zip's path inside it; one MSI and one zip for each Windows file."""
    listed = site.sums(folder)
    installers = winget(folder)["installer"]["Installers"]
    kinds = {f["name"]: f["kind"] for f in manifest.read(folder)["files"]}
    named = []
    for installer in installers:
        name = installer["InstallerUrl"].rsplit("/", 1)[1]
        named.append(name)
        assert installer["InstallerUrl"] == address_of(folder, name)
        assert installer["InstallerSha256"].lower() == listed[name]
        path = os.path.join(folder, name)
        if installer["InstallerType"] == "wix":
            assert kinds[name] == "msi"
            assert installer["ProductCode"] == msi_property(path, "ProductCode")
            # Its own entry, then the other rows', whose products it replaces.
            entry, *others = installer["AppsAndFeaturesEntries"]
            assert (entry["ProductCode"], entry["UpgradeCode"]) == (
                msi_property(path, "ProductCode"), msi_property(path, "UpgradeCode"))
            assert len(others) == len(msi.windows_rows()) - 1
            assert {o["UpgradeCode"] for o in others} < set(
                msi_table(path, "Upgrade"))
            # winget's --location reaches the MSI's own folder property.
            assert installer["InstallerSwitches"] == {
                "InstallLocation": 'INSTALLDIR="<INSTALLPATH>"'}
        else:
            assert kinds[name] == "zip"
            inside = zipfile.ZipFile(path).namelist()
            (nested,) = installer["NestedInstallerFiles"]
            assert nested["RelativeFilePath"].replace("\\", "/") in inside
            assert nested["PortableCommandAlias"] == "draw"
    assert sorted(named) == sorted(n for n, k in kinds.items() if k in ("msi", "zip"))


def test_scoops_manifest_installs_and_updates_from_the_site(folder, version_folder):
    with open(os.path.join(folder, names.SCOOP)) as f:
        scoop = json.load(f)
    assert {"version", "description", "homepage", "license", "architecture", "bin",
            "checkver", "autoupdate"} <= set(scoop)
    current = os.path.basename(folder)
    assert (scoop["version"], scoop["homepage"], scoop["license"], scoop["bin"]) == (
        current, FACTS.homepage, FACTS.license, "draw.exe")
    listed = site.sums(folder)
    assert sorted(scoop["architecture"]) == sorted(scoop["autoupdate"]["architecture"])
    for bits, entry in scoop["architecture"].items():
        assert bits in ("32bit", "64bit")
        name = entry["url"].rsplit("/", 1)[1]
        assert entry["url"] == address_of(folder, name) and entry["hash"] == listed[name]
        inside = zipfile.ZipFile(os.path.join(folder, name)).namelist()
        assert f"{entry['extract_dir']}/{scoop['bin']}" in inside
        later = scoop["autoupdate"]["architecture"][bits]
        assert later["url"].replace("$version", current) == entry["url"]
        assert later["extract_dir"].replace("$version", current) == entry["extract_dir"]
    assert scoop["checkver"]["url"] == f"{FACTS.homepage}/{names.SCOOP}"
    assert scoop["autoupdate"]["hash"]["url"].replace("$version", current) == address_of(
        folder, names.SUMS)
    # The top of the site serves the current version's.
    top = os.path.join(os.path.dirname(os.path.dirname(folder)), names.SCOOP)
    with open(top) as f:
        assert json.load(f) == scoop


def winget_order(version):
    """winget's key of a version: its dot-separated parts as numbers, a
    missing part as 0."""
    parts = [int(p) for p in version.split(".")]
    return parts + [0] * (4 - len(parts))


def test_winget_orders_every_version_and_revision_as_the_site_does(folder):
    """Each version folder's winget version, and its Apps & features
    version, is its own, and winget's order of them is the versions'
    own: a package revision after its version, before the next."""
    top = os.path.dirname(folder)
    shown = []
    for name in sorted(os.listdir(top), key=versions.key):
        manifests = winget(os.path.join(top, name)) if manifest.of_kind(
            manifest.read(os.path.join(top, name)), "winget") else {}
        if manifests:
            installer = manifests["installer"]
            displayed = {e["DisplayVersion"] for i in installer["Installers"]
                         for e in i.get("AppsAndFeaturesEntries", [])}
            assert displayed == {installer["PackageVersion"]}, name
            shown.append(installer["PackageVersion"])
    assert len(set(shown)) == len(shown)
    assert sorted(shown, key=winget_order) == shown

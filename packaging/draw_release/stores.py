"""The manifests of Windows' package managers, written into a version's
folder from the files there: winget's three (version, defaultLocale and
installer, ManifestVersion 1.10.0, as its community repository takes
them), which install the MSIs and the zips, and Scoop's draw.json, which
unpacks the zips.  Each names its files under HOMEPAGE/releases/FOLDER/
with their SHA-256, so that a manifest goes stale with nothing."""

import json
import os

import yaml

from . import kinds, msi, names, project, versions

MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
SCOOP = names.SCOOP
ARCHITECTURES = {"PE32": "x86", "PE32+": "x64"}


def winget_names(facts):
    """The names of the winget manifests, by their kind."""
    base = facts.winget_id
    return {"version": f"{base}.yaml", "defaultLocale": f"{base}.locale.{LOCALE}.yaml",
            "installer": f"{base}.installer.yaml"}


def _url(facts, folder, name):
    return f"{facts.homepage}/{names.RELEASES}/{folder}/{name}"


def _dump(path, data):
    with open(path, "w") as f:
        f.write(f"# {os.path.basename(path)}: written by draw's release.\n")
        yaml.safe_dump(data, f, sort_keys=False, allow_unicode=True, width=1000)


def _digest(out, name):
    return project.sha256(os.path.join(out, name)).upper()


def write(out, facts, rows):
    """Writes the manifests into the version's folder OUT for the Windows
    ROWS (platform table rows) whose files are there; returns their
    {name: kind}."""
    folder = os.path.basename(out)
    version, revision = facts.version, facts.package_release
    windows = [r for r in rows if r["system"] == "Windows"
               and os.path.exists(os.path.join(out, names.zip_(version, revision, r)))]
    if not windows:
        return {}
    ids = winget_names(facts)
    # winget orders versions by their dot-separated parts as numbers: a
    # revision is VERSION.N there, as Apps & features shows it.
    shown = versions.windows(version, revision)
    common = {"PackageIdentifier": facts.winget_id, "PackageVersion": shown}
    installers = []
    for row in windows:
        architecture = ARCHITECTURES[row["format"]]
        package = names.msi(version, revision, row)
        archive = names.zip_(version, revision, row)
        product = msi.product_code(row, version, revision)
        installers.append({
            "Architecture": architecture, "InstallerType": "wix", "Scope": "machine",
            # winget's --location, which it passes TARGETDIR for unless told.
            "InstallerSwitches": {"InstallLocation": 'INSTALLDIR="<INSTALLPATH>"'},
            "InstallerUrl": _url(facts, folder, package),
            "InstallerSha256": _digest(out, package), "ProductCode": product,
            # Its own entry first, then each other Windows row's, whose
            # product it replaces: one draw a machine.
            "AppsAndFeaturesEntries": [
                {"DisplayName": msi.display_name(r), "Publisher": facts.vendor,
                 "DisplayVersion": shown, "ProductCode": msi.product_code(r, version, revision),
                 "UpgradeCode": "{" + r["upgrade"].upper() + "}"}
                for r in [row] + [o for o in msi.windows_rows() if o["id"] != row["id"]]],
            "Commands": ["draw"]})
        installers.append({
            "Architecture": architecture, "InstallerType": "zip",
            "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{
                "RelativeFilePath": kinds.folder(archive) + "\\draw.exe",
                "PortableCommandAlias": "draw"}],
            "InstallerUrl": _url(facts, folder, archive),
            "InstallerSha256": _digest(out, archive), "Commands": ["draw"]})
    _dump(os.path.join(out, ids["version"]), {
        **common, "DefaultLocale": LOCALE, "ManifestType": "version",
        "ManifestVersion": MANIFEST_VERSION})
    _dump(os.path.join(out, ids["defaultLocale"]), {
        **common, "PackageLocale": LOCALE, "Publisher": facts.vendor, "PackageName": "draw",
        "PackageUrl": facts.homepage, "License": facts.license,
        "ShortDescription": facts.description,
        "ReleaseNotesUrl": f"{facts.homepage}/changelog.html",
        "ManifestType": "defaultLocale", "ManifestVersion": MANIFEST_VERSION})
    _dump(os.path.join(out, ids["installer"]), {
        **common, "Installers": installers, "ManifestType": "installer",
        "ManifestVersion": MANIFEST_VERSION})
    scoop = {"version": folder, "description": facts.description, "homepage": facts.homepage,
             "license": facts.license, "architecture": {}, "bin": "draw.exe",
             "checkver": {"url": f"{facts.homepage}/{SCOOP}", "jsonpath": "$.version"},
             "autoupdate": {"architecture": {}, "hash": {
                 "url": f"{facts.homepage}/{names.RELEASES}/$version/{names.SUMS}"}}}
    for row in windows:
        bits = names.windows_bits(row) + "bit"
        archive = names.zip_(version, revision, row)
        scoop["architecture"][bits] = {"url": _url(facts, folder, archive),
                                       "hash": _digest(out, archive).lower(),
                                       "extract_dir": kinds.folder(archive)}
        generic = archive.replace(folder, "$version")
        scoop["autoupdate"]["architecture"][bits] = {
            "url": f"{facts.homepage}/{names.RELEASES}/$version/{generic}",
            "extract_dir": kinds.folder(archive).replace(folder, "$version")}
    with open(os.path.join(out, SCOOP), "w") as f:
        json.dump(scoop, f, indent=2)
        f.write("\n")
    return {**{n: "winget" for n in ids.values()}, SCOOP: "scoop"}

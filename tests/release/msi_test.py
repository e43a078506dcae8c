"""A Windows row's MSI, lived through under Wine in a fresh 64-bit prefix
of its own: msiexec /i /qn installs it per machine into Program Files
(the x86 one into Program Files (x86)), a new console runs draw by name
from PATH and prints the line in CR LF, Apps & features has one entry
(DisplayName draw, the version, the vendor, the home page) and PATH its
folder once; the MSI of the next version, and then of a package
revision, made by the release's own maker from the same program,
replaces it in place with one entry; the first MSI over them is refused;
msiexec /x leaves no folder, no entry and no draw folder on PATH.  Its
ProductCode is the one derived from its version, revision and row.

    /usr/bin/python3 -m pytest tests/release/msi_test.py --platform=windows-x64

Wine's msiexec leaves an empty PATH element where it removed one, and
its cmd stops its search of PATH there: draw runs by name after the first
install only, and the check after msiexec /x is that draw's folder is
gone from PATH, not that PATH is as before.
"""

import dataclasses
import os
import shutil
import subprocess
import types
import zipfile

import pytest

from common import LINE
from draw_release import kinds, msi, versions

UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"


class Prefix:
    """A fresh Wine prefix, its commands run with their output."""

    def __init__(self, folder):
        self.env = dict(os.environ, WINEPREFIX=folder, WINEDEBUG="-all", WINEARCH="win64")
        self.root = folder
        self.run("wineboot", "-i")

    def run(self, *command):
        p = subprocess.run(["wine", *command], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=300)
        return p.returncode, p.stdout.decode(errors="replace").replace("\r\n", "\n"), p.stdout

    def install(self, path, *properties):
        return self.run("msiexec", "/i", "Z:" + path.replace("/", "\\"), "/qn",
                        *properties)[0]

    def remove(self, path):
        return self.run("msiexec", "/x", "Z:" + path.replace("/", "\\"), "/qn")[0]

    def entries(self):
        """Apps & features' entries of draw, in both registry views."""
        found = []
        for view in ("/reg:64", "/reg:32"):
            _, out, _ = self.run("reg", "query", UNINSTALL, "/s", view)
            for block in out.split("\n\n"):
                values = dict(l.split(None, 2)[0::2] for l in block.splitlines()
                              if l.startswith("    ") and len(l.split(None, 2)) == 3)
                if values.get("DisplayName", "").startswith("draw ("):
                    found.append(values)
        return found

    def path(self):
        _, out, _ = self.run("reg", "query", ENVIRONMENT, "/v", "PATH", "/reg:64")
        line = next((l for l in out.splitlines() if l.strip().startswith("PATH")), "")
        # Wine writes a folder it adds with a backslash at its end.
        return [e.rstrip("\\") for e in line.split(None, 2)[-1].split(";")] if line else []

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


# A folder of an administrator's choice.
CHOSEN = r"C:\Tools\draw"


def folder_of(row):
    return (r"C:\Program Files\draw" if row["format"] == "PE32+"
            else r"C:\Program Files (x86)\draw")


@pytest.fixture(scope="module")
def packages(release, tmp_path_factory):
    """{"first": the release's MSI, "next": the next version's, "revised":
    its package revision's}, the later two made by msi.make from the
    program in the release's zip."""
    scratch = tmp_path_factory.mktemp("msi")
    with zipfile.ZipFile(release.file("zip")) as z:
        top = kinds.folder(os.path.basename(release.file("zip")))
        program = scratch / "draw.exe"
        program.write_bytes(z.read(f"{top}/draw.exe"))
    major, minor, patch = (int(p) for p in release.version.split("."))
    later = f"{major}.{minor}.{patch + 1}"
    found = {"first": release.file("msi")}
    installed = types.SimpleNamespace(program=str(program), manual=None)
    (other,) = [r for r in msi.windows_rows() if r["id"] != release.row["id"]]
    for what, version, revision, row in (("next", later, "1", release.row),
                                         ("revised", later, "2", release.row),
                                         ("other row's next", later, "1", other)):
        facts = dataclasses.replace(release.facts, version=version, package_release=revision)
        out = str(scratch / f"{what}.msi")
        with open(scratch / f"{what}.log", "w") as log:
            msi.make(installed, out, row, facts, release.epoch, log)
        found[what] = out
    found["other row"] = other
    # What Apps & features shows of each: a revision is VERSION.N.
    found["versions"] = {"next": later, "revised": versions.windows(later, "2")}
    return found


@pytest.fixture(scope="module")
def lived(release, packages, tmp_path_factory):
    """What Wine shows at each step, by step."""
    prefix = Prefix(str(tmp_path_factory.mktemp("wine") / "prefix"))
    seen = {}
    try:
        seen["install"] = prefix.install(packages["first"])
        seen["run"] = prefix.run("cmd", "/c", "draw")
        seen["first"] = (prefix.entries(), prefix.path())
        seen["files"] = sorted(os.listdir(os.path.join(
            prefix.root, "drive_c", folder_of(release.row)[3:].replace("\\", "/"))))
        for what in ("next", "revised"):
            seen[what + " status"] = prefix.install(packages[what])
            seen[what] = (prefix.entries(), prefix.path())
        # The version's first revision over its second.
        log = os.path.join(prefix.root, "drive_c", "older-revision.log")
        seen["older revision"] = prefix.install(packages["next"], "/l*v",
                                                r"C:\older-revision.log")
        with open(log, errors="replace") as f:
            seen["older revision log"] = f.read()
        seen["after older revision"] = prefix.entries()
        seen["older"] = prefix.install(packages["first"])
        seen["after older"] = prefix.entries()
        seen["remove"] = prefix.remove(packages["revised"])
        seen["removed"] = (prefix.entries(), prefix.path(), os.path.exists(os.path.join(
            prefix.root, "drive_c", folder_of(release.row)[3:].replace("\\", "/"))))
        # An administrator's folder, kept by the upgrade that names none.
        chosen = os.path.join(prefix.root, "drive_c", CHOSEN[3:].replace("\\", "/"))
        seen["chosen"] = prefix.install(packages["first"], f"INSTALLDIR={CHOSEN}")
        seen["chosen upgraded"] = prefix.install(packages["next"])
        default = os.path.join(prefix.root, "drive_c",
                               folder_of(release.row)[3:].replace("\\", "/"))
        seen["chosen files"] = (sorted(os.listdir(chosen)) if os.path.isdir(chosen) else [],
                                sorted(os.listdir(default)) if os.path.isdir(default) else [],
                                prefix.entries(), prefix.path())
        seen["chosen removed"] = prefix.remove(packages["next"])
        seen["chosen gone"] = (os.path.exists(os.path.join(chosen, "draw.exe")), prefix.path())
        # The other row's product: an earlier version of this one refused
        # over it, the same version replacing it.
        seen["other row"] = prefix.install(packages["other row's next"])
        seen["older over the other row"] = prefix.install(packages["first"])
        seen["over the other row"] = prefix.install(packages["next"])
        seen["one draw"] = (prefix.entries(), prefix.path())
    finally:
        prefix.stop()
        shutil.rmtree(prefix.root, ignore_errors=True)
    return seen


@pytest.fixture(scope="module")
def release(release):
    if release.row["system"] != "Windows":
        pytest.skip(f"{release.row['id']} has no MSI")
    return release


def test_its_codes_and_its_kind(release):
    path = release.file("msi")
    properties = dict(l.split("\t", 1) for l in subprocess.run(
        ["msiinfo", "export", path, "Property"], check=True, stdout=subprocess.PIPE,
        text=True).stdout.splitlines()[3:])
    assert properties["ProductCode"] == msi.product_code(
        release.row, release.version, release.facts.package_release)
    assert properties["UpgradeCode"] == "{" + release.row["upgrade"].upper() + "}"
    assert properties["ProductVersion"] == versions.windows(release.version,
                                                            release.facts.package_release)
    # What Apps & features and Windows Installer read of it.
    assert (properties["ARPNOMODIFY"], properties["ARPHELPLINK"]) == (
        "1", release.facts.homepage)
    table = lambda name: [l.rstrip("\r").split("\t") for l in subprocess.run(
        ["msiinfo", "export", path, name], check=True, stdout=subprocess.PIPE,
        text=True).stdout.splitlines()[3:]]
    assert ["SetARPINSTALLLOCATION", "51", "ARPINSTALLLOCATION", "[INSTALLDIR]"] in [
        row[:4] for row in table("CustomAction")]
    assert [row[4] for row in table("File") if row[2] == "draw.exe"] == [
        msi.file_version(release.version, release.facts.package_release)]
    summary = subprocess.run(["msiinfo", "suminfo", path], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
    bits = "x64" if release.row["format"] == "PE32+" else "Intel"
    assert f"Template: {bits};1033" in summary


def test_it_installs_and_draw_runs_from_path(lived, release):
    assert lived["install"] == 0
    status, _, raw = lived["run"]
    assert (status, raw) == (0, f"{LINE}\r\n".encode())
    assert lived["files"] == sorted(msi.FILES)
    entries, path = lived["first"]
    assert len(entries) == 1 and path.count(folder_of(release.row)) == 1, (entries, path)
    (entry,) = entries
    assert entry["DisplayName"] == msi.display_name(release.row)
    assert (entry["DisplayVersion"], entry["Publisher"], entry["URLInfoAbout"]) == (
        versions.windows(release.version, release.facts.package_release),
        release.facts.vendor, release.facts.homepage)


@pytest.mark.parametrize("what", ["next", "revised"])
def test_a_later_one_replaces_it_in_place(what, lived, packages, release):
    assert lived[what + " status"] == 0
    entries, path = lived[what]
    assert [e["DisplayVersion"] for e in entries] == [packages["versions"][what]]
    assert path.count(folder_of(release.row)) == 1


def test_an_earlier_revision_of_the_version_is_refused(lived, packages, release):
    """Revision 1 of a version over its revision 2: status 1603 under
    /qn, the launch condition that refused it in msiexec's log with the
    revision it found, and revision 2 stays.  Windows logs the
    condition's message, which the MSI holds; Wine's log does not."""
    # Wine's exit status is Windows' modulo 256, as Linux keeps 8 bits.
    assert lived["older revision"] in (1603, 1603 % 256)
    log = lived["older revision log"]
    assert "LaunchConditions" in log and "INSTALLED_DRAW_REVISION = 2" in log, log[-800:]
    conditions = subprocess.run(["msiinfo", "export", packages["next"], "LaunchCondition"],
                                check=True, stdout=subprocess.PIPE, text=True).stdout
    assert "later than this package's revision 1" in conditions
    assert [e["DisplayVersion"] for e in lived["after older revision"]] == [
        packages["versions"]["revised"]]


def test_an_earlier_version_is_refused(lived, packages):
    assert lived["older"] != 0
    assert [e["DisplayVersion"] for e in lived["after older"]] == [
        packages["versions"]["revised"]]


def test_it_removes_itself_whole(lived, release):
    assert lived["remove"] == 0
    entries, path, folder = lived["removed"]
    assert (entries, folder) == ([], False)
    assert folder_of(release.row) not in path


def test_the_folder_an_administrator_chose_is_kept(lived, release):
    """Installed with INSTALLDIR, upgraded without it, draw stays in that
    folder, Apps & features names it, and the removal takes it away with
    its PATH entry."""
    assert (lived["chosen"], lived["chosen upgraded"], lived["chosen removed"]) == (0, 0, 0)
    files, in_default, entries, path = lived["chosen files"]
    assert (files, in_default) == (sorted(msi.FILES), [])
    assert [e.get("InstallLocation", "").rstrip("\\") for e in entries] == [CHOSEN]
    assert path.count(CHOSEN) == 1
    assert lived["chosen gone"][0] is False and CHOSEN not in lived["chosen gone"][1]


def test_one_draw_a_machine_whichever_row(lived, packages, release):
    """The other Windows row's MSI installed, this row's earlier version is
    refused over it and the same version replaces it: one entry, named
    by its row, and one folder on PATH."""
    assert lived["other row"] == 0 and lived["older over the other row"] != 0
    assert lived["over the other row"] == 0
    entries, path = lived["one draw"]
    assert [e["DisplayName"] for e in entries] == [msi.display_name(release.row)]
    assert folder_of(packages["other row"]) not in path
    assert path.count(folder_of(release.row)) == 1


def test_it_and_its_draw_exe_are_signed(release, signature_problems, tmp_path):
    path = release.file("msi")
    subprocess.run(["msiextract", "-C", str(tmp_path), path], check=True,
                   stdout=subprocess.DEVNULL)
    (exe,) = [os.path.join(t, n) for t, _, files in os.walk(tmp_path) for n in files
              if n == "draw.exe"]
    assert signature_problems(path) + signature_problems(exe) == []

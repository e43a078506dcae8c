"""Windows Installer's package of a Windows row, made by Debian's wixl
from a .wxs the release writes, with what wixl lacks added by msitools'
msibuild: it installs per machine into Program Files\\draw (the x64 row's
into the 64-bit one), draw.exe with LICENSE.txt and README.txt as the zip
holds them; puts that folder on the system PATH and takes it off again;
replaces any earlier version of its row in place (MajorUpgrade, the same
version too, for a package revision) and refuses a later one.

Its ProductCode and PackageCode come from the version, the revision and
the row (UUID 5 in the project's own namespace), never at random; wixl
and msibuild run at the release's time, the clock stopped there (faketime
-f), since it otherwise runs on by a second now and then; every file takes
that time first, so the same release gives the same bytes."""

import os
import subprocess
import tempfile
import time
import uuid
from xml.sax.saxutils import escape, quoteattr

from . import archives, platforms, stage, versions

# The project's own namespace of the codes it derives.  Fixed forever.
NAMESPACE = uuid.UUID("5c0f3b9e-7a1d-4c62-9e48-2b6d8a1f0e37")
FILES = ("draw.exe", "LICENSE.txt", "README.txt")
# Upgrade table attributes: the new package's own version counts as
# earlier, so that a package revision replaces the first in place.
VERSION_MAX_INCLUSIVE = 0x200
DOWNGRADE = "A later version of draw is installed already: remove it first to install this one."


def code(*words):
    """A code of the project's derived from WORDS, in braces, upper case,
    as Windows Installer takes its codes (the UpgradeCode too)."""
    return "{" + str(uuid.uuid5(NAMESPACE, " ".join(words))).upper() + "}"


def product_code(row, version, revision):
    return code("product", row["id"], version, revision)


def package_code(row, version, revision):
    return code("package", row["id"], version, revision)


# Where INSTALLDIR is not set, or set to the default folder, the one
# recorded takes its place: before costing Windows sets it only from the
# command line, Wine to the default already.
REMEMBERED = ("REMEMBERED_INSTALLDIR AND (NOT INSTALLDIR OR INSTALLDIR = "
              "DEFAULT_INSTALLDIR)")


def windows_rows():
    return [r for r in platforms.rows() if r["system"] == "Windows"]


def display_name(row):
    """What Apps & features and winget call ROW's product: which of the
    two is installed shows."""
    return f"draw ({64 if row['format'] == 'PE32+' else 32}-bit)"


def older_revision(version, revision):
    """What msiexec says, and logs, of this package over a later revision
    of its version."""
    return (f"draw {version} revision [INSTALLED_DRAW_REVISION] is installed, later than "
            f"this package's revision {revision}: install that revision's MSI, or a later "
            "one's")


def wxs(row, project, version, revision, folder):
    """The package's source for wixl: FOLDER, relative to where wixl runs,
    holds the files."""
    x64 = row["format"] == "PE32+"
    files = "".join(
        f'            <File Id={quoteattr(f)} Name={quoteattr(f)} '
        f'Source={quoteattr(folder + "/" + f)}'
        + (' KeyPath="yes"' if f == "draw.exe" else "") + "/>\n" for f in FILES)
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id={quoteattr(product_code(row, version, revision)[1:-1])}
           Name={quoteattr(display_name(row))} Language="1033"
           Version={quoteattr(versions.windows(version, revision))}
           Manufacturer={quoteattr(project.vendor)}
           UpgradeCode={quoteattr(row["upgrade"].upper())}>
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description={quoteattr(f"draw {version}")} Manufacturer={quoteattr(project.vendor)}/>
    <MajorUpgrade DowngradeErrorMessage={quoteattr(DOWNGRADE)}/>
    <Media Id="1" Cabinet="draw.cab" EmbedCab="yes"/>
    <Property Id="ARPURLINFOABOUT" Value={quoteattr(project.homepage)}/>
    <Property Id="ARPHELPLINK" Value={quoteattr(project.homepage)}/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <!-- The folder an administrator chose (INSTALLDIR=...), recorded by
         the install and taken again by every later one that names no
         other (REMEMBERED). -->
    <Property Id="REMEMBERED_INSTALLDIR">
      <RegistrySearch Id="RememberedInstallDir" Root="HKLM" Key="Software\\draw"
                      Name="InstallDir" Type="raw" Win64="{'yes' if x64 else 'no'}"/>
    </Property>
    <!-- Windows Installer leaves a version's fourth part out when it
         looks for related products: an earlier revision of the version
         installed is refused by the revision recorded. -->
    <Property Id="INSTALLED_DRAW_VERSION">
      <RegistrySearch Id="InstalledVersion" Root="HKLM" Key="Software\\draw"
                      Name="Version" Type="raw" Win64="{'yes' if x64 else 'no'}"/>
    </Property>
    <Property Id="INSTALLED_DRAW_REVISION">
      <RegistrySearch Id="InstalledRevision" Root="HKLM" Key="Software\\draw"
                      Name="Revision" Type="raw" Win64="{'yes' if x64 else 'no'}"/>
    </Property>
    <Condition Message={quoteattr(older_revision(version, revision))}>{escape(
        f'NOT INSTALLED_DRAW_VERSION OR INSTALLED_DRAW_VERSION <> "{version}" '
        f"OR INSTALLED_DRAW_REVISION <= {revision}")}</Condition>

    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{'ProgramFiles64Folder' if x64 else 'ProgramFilesFolder'}">
        <Directory Id="INSTALLDIR" Name="draw">
          <Component Id="Program" Guid={quoteattr(code("component", row["id"])[1:-1])}
                     Win64="{'yes' if x64 else 'no'}">
{files}            <RegistryValue Root="HKLM" Key="Software\\draw" Name="InstallDir" Type="string"
                           Value="[INSTALLDIR]"/>
            <RegistryValue Root="HKLM" Key="Software\\draw" Name="Version" Type="string"
                           Value={quoteattr(version)}/>
            <RegistryValue Root="HKLM" Key="Software\\draw" Name="Revision" Type="string"
                           Value={quoteattr(revision)}/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Program"/>
    </Feature>
  </Product>
</Wix>
"""


def file_version(version, revision):
    """draw.exe's version in four parts, as its version resource has it."""
    return f"{version}.{0 if revision == '1' else revision}"


def _table(path, header, rows):
    """An msibuild table file: HEADER, its three lines, then ROWS."""
    with open(path, "w") as f:
        f.write(header + "".join("\t".join(r) + "\n" for r in rows))


def make(installed, out, row, project, epoch, log):
    """The MSI of ROW's program into OUT."""
    version, revision = project.version, project.package_release
    at = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    env = dict(os.environ, TZ="UTC")
    run = lambda *command, **kw: subprocess.run(
        ["faketime", "-f", at, *command], check=True, env=env, stdout=log,
        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)
    with tempfile.TemporaryDirectory() as scratch:
        folder = os.path.join(scratch, "files")
        stage.tree(folder, archives.zip_layout(installed), epoch)
        source = os.path.join(scratch, "draw.wxs")
        with open(source, "w") as f:
            f.write(wxs(row, project, version, revision, "files"))
        # wixl takes a file's source as relative to where it runs.
        run("wixl", "-a", "x64" if row["format"] == "PE32+" else "x86", "-o",
            os.path.abspath(out), source, cwd=scratch)
        # What wixl lacks: PATH, and the Upgrade table's own version.
        tables = os.path.join(scratch, "tables")
        os.mkdir(tables)
        _table(os.path.join(tables, "Environment.idt"),
               "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\n"
               "Environment\tEnvironment\n", [("PATH", "=-*PATH", "[~];[INSTALLDIR]", "Program")])
        export = lambda t: subprocess.run(["msiinfo", "export", out, t], check=True,
                                          stdout=subprocess.PIPE, text=True).stdout
        # The folder recorded (REMEMBERED), just after AppSearch has read
        # it, in both sequences; Apps & features shows the folder it was
        # installed into, once costing has settled INSTALLDIR.
        remembered = [("DefaultInstallDir", "", "51"), ("RememberInstallDir", REMEMBERED, "52")]
        _table(os.path.join(tables, "InstallExecuteSequence.idt"),
               export("InstallExecuteSequence"),
               [("WriteEnvironmentStrings", "", "5200"),
                ("RemoveEnvironmentStrings", "", "3300"),
                ("SetARPINSTALLLOCATION", "", "1001"), *remembered])
        _table(os.path.join(tables, "InstallUISequence.idt"), export("InstallUISequence"),
               remembered)
        folders = "ProgramFiles64Folder" if row["format"] == "PE32+" else "ProgramFilesFolder"
        # Type 51: a property set to a formatted text.
        _table(os.path.join(tables, "CustomAction.idt"),
               "Action\tType\tSource\tTarget\ns72\ti2\tS72\tS255\nCustomAction\tAction\n",
               [("SetARPINSTALLLOCATION", "51", "ARPINSTALLLOCATION", "[INSTALLDIR]"),
                ("DefaultInstallDir", "51", "DEFAULT_INSTALLDIR", f"[{folders}]draw\\"),
                ("RememberInstallDir", "51", "INSTALLDIR", "[REMEMBERED_INSTALLDIR]")])
        # Windows Installer's overwrite rules are a versioned file's for
        # draw.exe, which has a version resource.
        files = export("File").splitlines(keepends=True)
        rows = [line.rstrip("\n").split("\t") for line in files[3:]]
        for cells in rows:
            if cells[2] == "draw.exe":
                cells[4] = file_version(version, revision)
        _table(os.path.join(tables, "File.idt"), "".join(files[:3]), rows)
        upgrade = export("Upgrade").splitlines(keepends=True)
        rows = []
        # One draw a machine: the other Windows rows' products are this
        # one's, to replace where they are as old or older, and to be
        # refused under where they are newer.
        codes = ["{" + r["upgrade"].upper() + "}" for r in windows_rows()
                 if r["id"] != row["id"]]
        for line in upgrade[3:]:
            cells = line.rstrip("\n").split("\t")
            if cells[-1] == "WIX_UPGRADE_DETECTED":
                cells[4] = str(int(cells[4]) | VERSION_MAX_INCLUSIVE)
            rows += [cells] + [[code, *cells[1:]] for code in codes]
        _table(os.path.join(tables, "Upgrade.idt"), "".join(upgrade[:3]), rows)
        for name in ("Environment", "InstallExecuteSequence", "InstallUISequence",
                     "CustomAction", "File", "Upgrade"):
            run("msibuild", out, "-i", os.path.join(tables, f"{name}.idt"))
        template = ("x64" if row["format"] == "PE32+" else "Intel") + ";1033"
        run("msibuild", out, "-s", f"draw {version}", project.vendor, template,
            package_code(row, version, revision))

"""README.md against the release: its Platforms table is the platform
table (cmake/platforms.txt) with each row's release files, and every
release file it names, in its lines too, is one of this revision's.

    /usr/bin/python3 -m pytest tests/release/readme_test.py
"""

import re

import pytest

from common import SOURCE, readme
from draw_release import kinds, names, platforms, project

README = readme()


@pytest.fixture(scope="module")
def facts():
    return project.load(SOURCE)


def release_files(row, facts):
    """The release files of a row, with VERSION for the version, as README
    names them."""
    return [f"`{name}`" for name in
            kinds.of_platform(row, "VERSION", facts.package_release).values()]


def test_readme_platforms_are_the_table(facts):
    rows = README.table("Platforms")[1:]
    want = [[row["name"], row["uname"] or "", row["floor"],
             ", ".join(release_files(row, facts))] for row in platforms.rows()]
    want.append(["any, from source", "", "any",
                 f"`{kinds.once('VERSION', facts.package_release)['source']}`"])
    assert rows == want


# What README names that is no file: dnf's name of the package of a
# version.
NOT_FILES = {"draw-VERSION"}


def named_files(text):
    """Every name of a file of draw's, of any kind, that TEXT names: each
    word from draw-VERSION or draw_VERSION on, to the end of the name."""
    return {n.rstrip(".") for n in re.findall(r"draw[-_]VERSION[-\w.]*", text)} - NOT_FILES


def test_readme_names_only_release_files(facts):
    """Every release file or archive's folder README names, in its lines
    too, is one that this revision's release makes, whatever its kind."""
    assert named_files(README.text) - set(kinds.readme_names(facts.package_release)) == set()


@pytest.mark.parametrize("text, want", [
    ("fetch draw-VERSION-x64.msi, then", {"draw-VERSION-x64.msi"}),
    ("`draw_VERSION-1_amd64.deb`.", {"draw_VERSION-1_amd64.deb"}),
    ("cd draw-VERSION-linux-amd64 && ./draw", {"draw-VERSION-linux-amd64"}),
    ("tar xf draw-VERSION-linux-amd64.tar.xz", {"draw-VERSION-linux-amd64.tar.xz"}),
    ("sudo dnf install draw-VERSION or", set()),
])
def test_a_name_is_read_whole_whatever_its_kind(text, want):
    assert named_files(text) == want


def test_the_windows_lines_name_the_release(facts):
    """Nothing runs winget, Scoop or PowerShell here: each of README's
    Windows lines is checked as written, against the release's winget
    identifier, Scoop manifest's address and file names."""
    lines = README.lines_under("Windows") + README.inline_code("Windows")
    winget = [l for l in lines if l.startswith("winget ")]
    scoop = [l for l in lines if l.startswith("scoop ")]
    assert {l.split()[1] for l in winget} == {"install", "upgrade", "uninstall"}
    assert all(l.endswith(f"--id {facts.winget_id}") for l in winget), winget
    assert {l.split()[1] for l in scoop} == {"install", "update", "uninstall"}
    assert f"scoop install {facts.homepage}/{names.SCOOP}" in scoop
    assert [l for l in scoop if not l.startswith("scoop install")] == [
        "scoop update draw", "scoop uninstall draw"]
    assert any(l.startswith("Get-FileHash -Algorithm SHA256 draw-VERSION-") for l in lines)


def test_the_windows_lines_check_the_signature_of_what_they_run():
    """Each Windows line that runs msiexec or draw.exe checks, first, the
    Authenticode signature of the very file it runs, and throws, which
    ends the line, unless it is valid and by THUMBPRINT's certificate;
    the zip's draw.exe is checked where the zip unpacks it, and the
    scripted install waits for msiexec, logs, and stops on its exit
    code."""
    runs = [l for l in README.lines_under("Windows") if "msiexec" in l or "draw.exe" in l]
    assert len(runs) == 3, runs
    for line in runs:
        check, _, rest = line.partition("}; ")
        target = re.search(r"(?:msiexec /i |'/i )(\S+)|^\.\\(\S+)$", rest)
        target = target.group(1) or target.group(2)
        assert f"Get-AuthenticodeSignature .\\{target};" in check, line
        assert ("if ($s.Status -ne 'Valid' -or $s.SignerCertificate.Thumbprint -ne "
                "'THUMBPRINT') { throw ") in check, line
    unpacked = [l for l in runs if l.startswith("Expand-Archive ")]
    (zip_name,) = re.findall(r"draw-VERSION-win64\.zip", unpacked[0])
    assert unpacked[0].endswith(f"{kinds.folder(zip_name)}\\draw.exe")
    (scripted,) = [l for l in runs if "Start-Process msiexec" in l]
    assert "-Wait -PassThru" in scripted and "/qn /l*v draw-install.log" in scripted
    assert "if ($p.ExitCode -notin 0, 3010) { throw " in scripted


def test_the_exit_codes_an_administrator_meets_are_named():
    text = " ".join(README.section("Windows").split())
    for code in ("0, installed", "3010", "1602", "1603", "1605", "1618", "1638"):
        assert code in text, code


def test_the_signature_line_is_powershells():
    lines = README.inline_code("Windows")
    assert ("Get-AuthenticodeSignature .\\draw-VERSION-win64.msi | Format-List Status, "
            "SignerCertificate") in lines

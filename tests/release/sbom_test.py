"""The names the bills of materials give each library linked into draw,
against names written out by hand: the Debian packages' purls, binary and
source, and the upstream project's CPE at its version."""

import pytest

from draw_release import project, sbom

# package, version, architecture, source package, its version; then the
# binary purl, the source purl and the CPE that scanners look up.
CASES = [
    ("libc6-dev", "2.36-9+deb12u15", "amd64", "glibc", "2.36-9+deb12u15",
     "pkg:deb/debian/libc6-dev@2.36-9%2Bdeb12u15?arch=amd64&distro=bookworm",
     "pkg:deb/debian/glibc@2.36-9%2Bdeb12u15?arch=source&distro=bookworm",
     "cpe:2.3:a:gnu:glibc:2.36:*:*:*:*:*:*:*"),
    ("libstdc++-12-dev", "12.2.0-14+deb12u1", "amd64", "gcc-12", "12.2.0-14+deb12u1",
     "pkg:deb/debian/libstdc%2B%2B-12-dev@12.2.0-14%2Bdeb12u1?arch=amd64&distro=bookworm",
     "pkg:deb/debian/gcc-12@12.2.0-14%2Bdeb12u1?arch=source&distro=bookworm",
     "cpe:2.3:a:gnu:gcc:12.2.0:*:*:*:*:*:*:*"),
    # A cross package's source is a toolchain's, with a version of its own.
    ("libgcc-12-dev-arm64-cross", "12.2.0-14cross1", "all", "gcc-12-cross", "15",
     "pkg:deb/debian/libgcc-12-dev-arm64-cross@12.2.0-14cross1?arch=all&distro=bookworm",
     "pkg:deb/debian/gcc-12-cross@15?arch=source&distro=bookworm",
     "cpe:2.3:a:gnu:gcc:12.2.0:*:*:*:*:*:*:*"),
    ("libc6-dev-mipsel-cross", "2.36-8cross2", "all", "cross-toolchain-base-mipsen", "12",
     "pkg:deb/debian/libc6-dev-mipsel-cross@2.36-8cross2?arch=all&distro=bookworm",
     "pkg:deb/debian/cross-toolchain-base-mipsen@12?arch=source&distro=bookworm",
     "cpe:2.3:a:gnu:glibc:2.36:*:*:*:*:*:*:*"),
    # MinGW-w64's GCC carries both versions; the runtime is MinGW-w64's own.
    ("g++-mingw-w64-i686-win32", "12.2.0-14+deb12u1+25.2+b1", "amd64",
     "gcc-mingw-w64", "25.2",
     "pkg:deb/debian/g%2B%2B-mingw-w64-i686-win32@12.2.0-14%2Bdeb12u1%2B25.2%2Bb1"
     "?arch=amd64&distro=bookworm",
     "pkg:deb/debian/gcc-mingw-w64@25.2?arch=source&distro=bookworm",
     "cpe:2.3:a:gnu:gcc:12.2.0:*:*:*:*:*:*:*"),
    ("mingw-w64-x86-64-dev", "10.0.0-3", "all", "mingw-w64", "10.0.0-3",
     "pkg:deb/debian/mingw-w64-x86-64-dev@10.0.0-3?arch=all&distro=bookworm",
     "pkg:deb/debian/mingw-w64@10.0.0-3?arch=source&distro=bookworm",
     "cpe:2.3:a:mingw-w64:mingw-w64:10.0.0:*:*:*:*:*:*:*"),
    # An epoch is no part of the upstream version.
    ("libc6-dev", "1:2.37-1", "arm64", "glibc", "1:2.37-1",
     "pkg:deb/debian/libc6-dev@1%3A2.37-1?arch=arm64&distro=bookworm",
     "pkg:deb/debian/glibc@1%3A2.37-1?arch=source&distro=bookworm",
     "cpe:2.3:a:gnu:glibc:2.37:*:*:*:*:*:*:*"),
]


@pytest.mark.parametrize("package, version, arch, source, source_version, "
                         "binary, source_purl, cpe", CASES,
                         ids=[f"{c[0]} {c[1]}" for c in CASES])
def test_names(package, version, arch, source, source_version, binary, source_purl, cpe):
    assert sbom.purl(package, version, arch, "bookworm") == binary
    assert sbom.purl(source, source_version, "source", "bookworm") == source_purl
    assert sbom.upstream(package, version) == cpe


def test_a_package_of_no_known_project_stops_the_writer():
    with pytest.raises(project.Stop, match="libfoo-dev"):
        sbom.upstream("libfoo-dev", "1.0-1")

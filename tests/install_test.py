"""`cmake --install` of the build, as users and packaging tools run it,
each with umask 077: what lands, and modes that every user can read
whatever the umask, with a DESTDIR or a prefix relative to where it runs
and with install directories given as absolute paths.

    pytest tests/install_test.py --build-dir BUILD
"""

import os
import stat
import subprocess

import pytest

from common import CMAKE, LINE, SOURCE, cmake_cache, required

# (what, DESTDIR, --prefix, install directories configured, where it lands
# relative to the folder the install runs in)
CASES = [
    ("DESTDIR and prefix absolute", "{tmp}/dest", "/usr", None, "dest/usr"),
    ("DESTDIR relative", "stage", "/usr", None, "stage/usr"),
    ("prefix relative", None, "stage2", None, "stage2"),
    ("install directories absolute", "{tmp}/dest", "/opt/draw",
     ["-DCMAKE_INSTALL_BINDIR=/usr/bin", "-DCMAKE_INSTALL_MANDIR=/usr/share/man"],
     "dest/usr"),
]


@pytest.fixture(scope="module")
def build_dir(request):
    return required(request, "--build-dir")


def configured(build_dir, options, where):
    """BUILD_DIR, or a build of the same source with OPTIONS, made in WHERE
    with the build's generator and compiler."""
    if not options:
        return build_dir
    settings = cmake_cache.read(build_dir)
    same = [f"-D{name}={settings[name]}" for name in (
        "CMAKE_CXX_COMPILER", "CMAKE_TOOLCHAIN_FILE", "DRAW_PLATFORM") if settings.get(name)]
    scratch = os.path.join(where, "build")
    for command in ([CMAKE, "-S", SOURCE, "-B", scratch, "-G",
                     settings["CMAKE_GENERATOR"], *same, "-DBUILD_TESTING=OFF", *options],
                    [CMAKE, "--build", scratch]):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=300)
    return scratch


def tree(base):
    """Every path under BASE, relative to it, and its mode."""
    found = {}
    for top, dirs, files in os.walk(base):
        for name in dirs + files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, base)] = stat.S_IMODE(os.lstat(path).st_mode)
    return found


@pytest.fixture
def manifest(build_dir):
    """The build's install_manifest.txt, which every `cmake --install`
    rewrites, as it was before the test: a run by another user must not
    find one of this user's that it cannot replace."""
    path = os.path.join(build_dir, "install_manifest.txt")
    before = None
    if os.path.exists(path):
        if not os.access(path, os.W_OK):
            pytest.skip(f"{path} is another user's: cmake --install cannot rewrite it")
        with open(path, "rb") as f:
            before = f.read()
    yield
    if before is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        with open(path, "wb") as f:
            f.write(before)


@pytest.mark.parametrize("what, destdir, prefix, options, lands", CASES,
                         ids=[c[0] for c in CASES])
def test_install(build_dir, tmp_path, manifest, what, destdir, prefix, options, lands):
    build = configured(build_dir, options, str(tmp_path))
    work = tmp_path / "work"
    work.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    if destdir:
        env["DESTDIR"] = destdir.format(tmp=work)
    # A relative path that climbs to "" once made the install loop forever.
    subprocess.run(["sh", "-c", 'umask 077 && exec "$@"', "sh", CMAKE,
                    "--install", build, "--prefix", prefix], cwd=work, env=env,
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   timeout=60)
    base = work / lands
    want = {"bin": 0o755, "bin/draw": 0o755, "share": 0o755, "share/man": 0o755,
            "share/man/man1": 0o755, "share/man/man1/draw.1": 0o644}
    assert {p: oct(m) for p, m in tree(base).items()} == {
        p: oct(m) for p, m in want.items()}
    # Every directory the install made, up to the folder it ran in.
    made = base
    while made != work:
        assert oct(stat.S_IMODE(made.stat().st_mode)) == oct(0o755), made
        made = made.parent
    p = subprocess.run([base / "bin" / "draw"], stdout=subprocess.PIPE, timeout=60)
    assert (p.returncode, p.stdout) == (0, f"{LINE}\n".encode())

"""One platform of the release: configures, builds and tests the program
with CMake for its row of cmake/platforms.txt, makes its release files
from the build's install, then runs the release files' tests.
Everything it runs is written to its log, build/ID/release.log."""

import contextlib
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass

import cmake_cache

from . import kinds, project, rpm, stage
from .project import ROOT

TESTS = os.path.join(ROOT, "tests")


class Failed(Exception):
    """A step of a platform failed: str() says which."""


class Tested:
    """The record of DRAW_RELEASE_TESTS=new:PATH: the SHA-256 of every
    release file whose tests passed in an earlier release of the same CI
    run, a line each, so that a release that makes the same bytes again
    tests only what is new.  None of a real release's tests is skipped:
    the release refuses the setting outside a test release."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def _digests(self):
        try:
            with open(self.path) as f:
                return set(f.read().split())
        except FileNotFoundError:
            return set()

    def untested(self, paths):
        """Those of PATHS whose bytes have not passed their tests yet."""
        with self.lock:
            held = self._digests()
        return [p for p in paths if project.sha256(p) not in held]

    def add(self, paths):
        """Records that PATHS passed their tests."""
        with self.lock, open(self.path, "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            f.write("".join(f"{project.sha256(p)}\n" for p in paths))


def tested_record(value, test_release):
    """The Tested of DRAW_RELEASE_TESTS's VALUE, or None where unset.
    Raises project.Stop where it is not new:PATH, or outside a test
    release."""
    if not value:
        return None
    if not test_release:
        raise project.Stop("DRAW_RELEASE_TESTS is for test releases alone "
                           "(DRAW_TEST_RELEASE=1): a release runs every test")
    kind, _, path = value.partition(":")
    if kind != "new" or not path:
        raise project.Stop(f"DRAW_RELEASE_TESTS is {value!r}, not new:PATH")
    return Tested(os.path.abspath(path))


def launcher(build_dir):
    """What runs the build's program here, as its CMake cache says: its
    emulator, or nothing for this machine's own processor."""
    value = cmake_cache.read(build_dir).get("DRAW_TEST_LAUNCHER", "")
    return value.split(";") if value else []


def pytest_command(tests, *options):
    """pytest on the test files TESTS with OPTIONS, as the release runs
    every test of its files."""
    return [sys.executable, "-m", "pytest", "-c", os.path.join(TESTS, "pytest.ini"),
            *tests, *options]


def test_command(row, files_dir, tested_kinds, epoch, build_dir):
    """pytest on the release files' tests of TESTED_KINDS for ROW's files in
    FILES_DIR: the one command that tests them, which HACKING shows."""
    return pytest_command([kinds.test_file(k) for k in tested_kinds], f"--platform={row['id']}",
                          f"--files={files_dir}", f"--build-dir={build_dir}",
                          f"--epoch={epoch}")


@contextlib.contextmanager
def test_environment(build_dir):
    """The environment of the release files' tests: they, and the tools
    they run, keep their temporary and compiled files in the build tree,
    or, where its path holds what a tool takes for quoting (CMake's
    compiler checks, rpm), in a scratch folder of the system's, removed
    afterwards."""
    tmp = os.path.join(build_dir, "release-tmp")
    outside = not project.plain(tmp)
    if outside:
        tmp = tempfile.mkdtemp(prefix="draw-tests-", dir="/tmp")
    else:
        os.makedirs(tmp, exist_ok=True)
    try:
        yield dict(os.environ, TMPDIR=tmp,
                   PYTHONPYCACHEPREFIX=os.path.join(build_dir, "pycache"))
    finally:
        if outside:
            shutil.rmtree(tmp, ignore_errors=True)


@dataclass
class Platform:
    row: dict
    project: object    # project.Project
    epoch: int
    source_archive: str  # beside its files, for the native build's test
    signing_key: object = None  # keys.Key that signs the RPM, if any
    tested: Tested = None  # files whose tests passed already, if any
    windows_signer: object = None  # authenticode.Signer of the Windows files, if any

    @property
    def id(self):
        return self.row["id"]

    @property
    def build_dir(self):
        return os.path.join(ROOT, "build", self.id)

    @property
    def files_dir(self):
        """Where its release files are made, and their tests find them."""
        return os.path.join(self.build_dir, "release-files")

    @property
    def log_path(self):
        return os.path.join(self.build_dir, "release.log")

    def files(self):
        return kinds.of_platform(self.row, self.project.version,
                                 self.project.package_release)

    def run(self, jobs):
        """Builds, tests and packages the platform with JOBS processes at
        once, then tests its release files; returns their paths.  Raises
        Failed."""
        os.makedirs(self.build_dir, exist_ok=True)
        shutil.rmtree(self.files_dir, ignore_errors=True)
        os.makedirs(self.files_dir)
        with open(self.log_path, "w") as log:
            def step(what, command, **kwargs):
                log.write(f"\n=== {what}: {' '.join(command)}\n")
                log.flush()
                status = subprocess.run(command, cwd=ROOT, stdout=log,
                                        stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, **kwargs).returncode
                if status:
                    raise Failed(f"{what} failed with status {status}")

            step("configure", ["cmake", "--preset", "platform", "-B", self.build_dir,
                               f"-DDRAW_PLATFORM={self.id}"])
            step("build", ["cmake", "--build", self.build_dir, "-j", str(jobs)])
            step("test", ["ctest", "--test-dir", self.build_dir, "-j", str(jobs),
                          "--output-on-failure", "--no-tests=error"])
            with tempfile.TemporaryDirectory() as scratch:
                made = self.make_files(scratch, log)
            files = {kind: os.path.join(self.files_dir, name)
                     for kind, name in self.files().items()}
            if not launcher(self.build_dir) and self.row["system"] == "Linux":
                shutil.copy(self.source_archive, self.files_dir)
                files["source"] = os.path.join(self.files_dir,
                                               os.path.basename(self.source_archive))
            if self.tested:
                new = self.tested.untested(files.values())
                log.write("\n=== tested already, in this run: "
                          + (" ".join(os.path.basename(p) for p in files.values()
                                      if p not in new) or "none") + "\n")
                files = {k: p for k, p in files.items() if p in new}
            if files:
                try:
                    with test_environment(self.build_dir) as env:
                        step("release files' tests", test_command(
                            self.row, self.files_dir, list(files), self.epoch,
                            self.build_dir), env=env)
                finally:
                    # The zip's tests start a Wine server, which outlives them.
                    stop_wine(self.build_dir)
                if self.tested:
                    self.tested.add(files.values())
        return made

    def make_files(self, scratch, log):
        """Installs the build once under SCRATCH and makes each release
        file from that install; returns their paths."""
        made = []
        try:
            installed = stage.Installed(self.build_dir, os.path.join(scratch, "install"),
                                        self.epoch, log)
        except subprocess.CalledProcessError as e:
            raise Failed(f"cmake --install exited {e.returncode}") from e
        if self.windows_signer and self.row["system"] == "Windows":
            # Signed before it goes into the zip and the MSI.
            self._sign(installed.program, log)
        for kind, name in self.files().items():
            out = os.path.join(self.files_dir, name)
            log.write(f"\n=== {kind}: {name}\n")
            log.flush()
            try:
                kinds.BY_KIND[kind].make(installed, out, self.row, self.project, self.epoch, log)
            except subprocess.CalledProcessError as e:
                raise Failed(f"making {name} failed: {e.cmd[0]} exited "
                             f"{e.returncode}") from e
            except OSError as e:
                raise Failed(f"making {name} failed: {e}") from e
            if kind == "msi" and self.windows_signer:
                self._sign(out, log)
            if kind == "rpm" and self.signing_key:
                try:
                    rpm.sign(out, self.signing_key, log)
                except subprocess.CalledProcessError as e:
                    raise Failed(f"signing {name} failed: rpmsign exited "
                                 f"{e.returncode}") from e
            made.append(out)
        return made

    def _sign(self, path, log):
        log.write(f"\n=== Authenticode: {os.path.basename(path)}\n")
        log.flush()
        try:
            self.windows_signer.sign(path, log)
        except project.Stop as e:
            raise Failed(str(e)) from e


def stop_wine(build_dir):
    """Ends the Wine server of a Windows build's prefix, if it has one."""
    prefix = os.path.join(build_dir, "wine-prefix")
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

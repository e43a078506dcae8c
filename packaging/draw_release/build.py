"""One platform of the release: configures and builds it with CMake for
its row of cmake/platforms.txt, makes its release files from the build's
install components, then runs its tests, the release files' among them.
Everything it runs is written to its log, build/KEY/release.log."""

import os
import shutil
import subprocess
from dataclasses import dataclass

from . import archives, deb, names, rpm

MAKERS = {"deb": deb.make, "rpm": rpm.make, "tar": archives.make_tar,
          "zip": archives.make_zip}


class Failed(Exception):
    """A step of a platform failed: str() says which."""


@dataclass
class Platform:
    row: dict
    root: str          # the source tree
    project: object    # project.Project
    epoch: int
    source_archive: str  # beside its files, for the native build's test
    signing_key: object = None  # keys.Key that signs the RPM, if any

    @property
    def key(self):
        return self.row["key"]

    @property
    def build_dir(self):
        return os.path.join(self.root, "build", self.key)

    @property
    def files_dir(self):
        """Where its release files are made, and their tests find them."""
        return os.path.join(self.build_dir, "release-files")

    @property
    def log_path(self):
        return os.path.join(self.build_dir, "release.log")

    def files(self):
        return names.of_platform(self.row, self.project.version,
                                 self.project.package_release)

    def run(self, jobs):
        """Builds, packages and tests the platform with JOBS processes at
        once; returns the paths of its release files.  Raises Failed."""
        os.makedirs(self.build_dir, exist_ok=True)
        shutil.rmtree(self.files_dir, ignore_errors=True)
        os.makedirs(self.files_dir)
        with open(self.log_path, "w") as log:
            def step(what, command, **kwargs):
                log.write(f"\n=== {what}: {' '.join(command)}\n")
                log.flush()
                status = subprocess.run(command, cwd=self.root, stdout=log,
                                        stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, **kwargs).returncode
                if status:
                    raise Failed(f"{what} failed with status {status}")

            step("configure", ["cmake", "--preset", "platform", "-B", self.build_dir,
                               f"-DDRAW_PLATFORM={self.key}",
                               f"-DDRAW_RELEASE_DIR={self.files_dir}"])
            step("build", ["cmake", "--build", self.build_dir, "-j", str(jobs)])
            made = []
            for kind, name in self.files().items():
                out = os.path.join(self.files_dir, name)
                log.write(f"\n=== {kind}: {name}\n")
                log.flush()
                try:
                    MAKERS[kind](self.build_dir, out, self.row, self.project,
                                 self.epoch, log)
                except subprocess.CalledProcessError as e:
                    raise Failed(f"making {name} failed: {e.cmd[0]} exited "
                                 f"{e.returncode}") from e
                except OSError as e:
                    raise Failed(f"making {name} failed: {e}") from e
                if kind == "rpm" and self.signing_key:
                    try:
                        rpm.sign(out, self.signing_key, log)
                    except subprocess.CalledProcessError as e:
                        raise Failed(f"signing {name} failed: rpmsign exited "
                                     f"{e.returncode}") from e
                made.append(out)
            shutil.copy(self.source_archive, self.files_dir)
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(self.epoch))
            step("test", ["ctest", "--test-dir", self.build_dir, "-j", str(jobs),
                          "--output-on-failure", "--no-tests=error"], env=env)
        return made

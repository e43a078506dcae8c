"""A release file's tree: the build's own `cmake --install`, into a
scratch root, laid out as the file holds it, beside the texts the file
adds; then the same modes and times whatever the umask and the times of
the checkout."""

import os
import shutil
import subprocess

from . import project

# The packages' text for users, beside the summary that is the project's
# description.
LONG_DESCRIPTION = """\
draw prints one line of 20 pseudo-random whole numbers, each from 1 to 64
and each followed by a space, and exits. The numbers come from the C
runtime's linear congruential generator, which draw never seeds, so every
run, on every platform, prints the same line. A failed write or close of
standard output is reported on standard error with exit status 1."""


class Installed:
    """What `cmake --install` put in place, once for every release file of
    a build: .program and, on Linux, .manual, under a scratch root."""

    def __init__(self, build_dir, root, epoch, log):
        """Installs the build under ROOT as if at /usr (the DESTDIR way),
        the program stripped by the target's own strip.  A PE file that
        strip rewrites takes its time stamp from SOURCE_DATE_EPOCH."""
        env = dict(os.environ, DESTDIR=root, SOURCE_DATE_EPOCH=str(epoch))
        subprocess.run([project.CMAKE, "--install", build_dir,
                        "--prefix", "/usr", "--strip"],
                       env=env, check=True, stdout=log, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
        exe = os.path.join(root, "usr", "draw.exe")
        self.program = exe if os.path.exists(exe) else os.path.join(
            root, "usr", "bin", "draw")
        self.manual = os.path.join(root, "usr", "share", "man", "man1", "draw.1")


def tree(root, layout, epoch):
    """Writes LAYOUT under ROOT and settles it: {path: what}, each what a
    File (a copy, with its mode) or the bytes or text the file holds."""
    for path, what in layout.items():
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if isinstance(what, File):
            shutil.copy(what.path, target)
        else:
            with open(target, "wb") as f:
                f.write(what.encode() if isinstance(what, str) else what)
    settle(root, epoch)


class File:
    def __init__(self, path):
        self.path = path


def settle(root, epoch):
    """Every directory under ROOT 755, every file 755 or 644 by its owner's
    execute bit, and every time EPOCH."""
    paths = [root]
    for top, dirs, files in os.walk(root):
        paths += [os.path.join(top, n) for n in dirs + files]
    for path in paths:
        mode = os.lstat(path).st_mode
        if os.path.isdir(path):
            os.chmod(path, 0o755)
        elif not os.path.islink(path):
            os.chmod(path, 0o755 if mode & 0o100 else 0o644)
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def files(root):
    """Every file under ROOT, as paths relative to it, sorted."""
    found = []
    for top, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(top, n), root) for n in names]
    return sorted(found)

"""A release file's tree, as CMake installs its component: the build's
own install, into a scratch root, with the same modes and times whatever
the umask and the times of the checkout."""

import os
import subprocess

# The packages' text for users, beside the summary that is the project's
# description.
LONG_DESCRIPTION = """\
draw prints one line of 20 pseudo-random whole numbers, each from 1 to 64
and each followed by a space, and exits. The numbers come from the C
runtime's linear congruential generator, which draw never seeds, so every
run, on every platform, prints the same line. A failed write or close of
standard output is reported on standard error with exit status 1."""


def install(build_dir, component, root, prefix, epoch, log):
    """Installs COMPONENT of the build under ROOT as if at PREFIX (the
    DESTDIR way), the program stripped by the target's own strip; then
    every directory 755, every file 755 or 644 as installed, and every
    time EPOCH.  A PE file that strip rewrites takes its time stamp from
    SOURCE_DATE_EPOCH."""
    env = dict(os.environ, DESTDIR=root, SOURCE_DATE_EPOCH=str(epoch))
    subprocess.run(["cmake", "--install", build_dir, "--component", component,
                    "--prefix", prefix, "--strip"],
                   env=env, check=True, stdout=log, stderr=subprocess.STDOUT,
                   stdin=subprocess.DEVNULL)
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

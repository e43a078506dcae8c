"""The last release's site, copied once into the release's scratch folder
before anything of it is checked: the checks and everything after them
read only that copy, so that nothing swapped into the site while the
release runs reaches the new one.  Only regular files and folders are
copied, each opened without following a link; a file that changes while
it is copied is refused."""

import hashlib
import os
import stat

from .previous import Refused

# The parts of a site that a release takes from the last one: the
# repositories and every version's folder.  The pages and the files at
# the top are made anew.
PARTS = ("deb", "rpm", "releases")
# How much of a file is read at a time.
PIECE = 1 << 20
NOFOLLOW = os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)


def take(site, into):
    """Copies PARTS of SITE into INTO, which must not exist; returns
    {path in the site: SHA-256} of every file copied.  Raises Refused,
    naming what is neither a regular file nor a folder, or a file that
    changed while it was copied."""
    digests = {}
    os.mkdir(into, 0o700)
    try:
        top = os.open(site, os.O_RDONLY | os.O_DIRECTORY | NOFOLLOW)
    except OSError as e:
        raise Refused(f"{site}: {e.strerror}") from e
    try:
        for part in PARTS:
            try:
                mode = os.stat(part, dir_fd=top, follow_symlinks=False).st_mode
            except FileNotFoundError:
                continue
            _copy(top, part, part, mode, into, digests)
    finally:
        os.close(top)
    return digests


def _copy(parent, name, path, mode, into, digests):
    """Copies NAME in the folder PARENT (a descriptor), PATH in the site,
    whose lstat() mode is MODE, to INTO/PATH."""
    if stat.S_ISDIR(mode):
        fd = _open(parent, name, path, os.O_DIRECTORY)
        try:
            os.mkdir(os.path.join(into, path), 0o700)
            with os.scandir(fd) as entries:
                found = sorted((e.name, e.stat(follow_symlinks=False).st_mode)
                               for e in entries)
            for child, child_mode in found:
                _copy(fd, child, f"{path}/{child}", child_mode, into, digests)
        finally:
            os.close(fd)
    elif stat.S_ISREG(mode):
        # Not blocking: what was a file a moment ago may be a FIFO now.
        fd = _open(parent, name, path, os.O_NONBLOCK)
        try:
            digests[path] = _copy_file(fd, path, os.path.join(into, path))
        finally:
            os.close(fd)
    else:
        raise Refused(f"{path} is {_kind(mode)}, not a file or a folder")


def _open(parent, name, path, flags):
    try:
        fd = os.open(name, os.O_RDONLY | NOFOLLOW | flags, dir_fd=parent)
    except OSError as e:
        # O_NOFOLLOW refuses a link that took the place of the entry.
        raise Refused(f"{path}: {e.strerror}") from e
    wanted = stat.S_ISDIR if flags & os.O_DIRECTORY else stat.S_ISREG
    mode = os.fstat(fd).st_mode
    if not wanted(mode):
        os.close(fd)
        raise Refused(f"{path} is {_kind(mode)}, not a file or a folder")
    return fd


def _copy_file(fd, path, target):
    """Copies the open file FD to TARGET in pieces, hashing as it goes;
    returns the SHA-256."""
    before = os.fstat(fd)
    digest = hashlib.sha256()
    left = before.st_size
    with open(target, "xb") as out:
        while left:
            piece = os.read(fd, min(PIECE, left))
            if not piece:
                break
            digest.update(piece)
            out.write(piece)
            left -= len(piece)
    after = os.fstat(fd)
    if left or os.read(fd, 1) or (after.st_size, after.st_mtime_ns) != (
            before.st_size, before.st_mtime_ns):
        raise Refused(f"{path} changed while it was copied")
    return digest.hexdigest()


def _kind(mode):
    for test, kind in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISDIR, "a folder"),
                       (stat.S_ISREG, "a file")):
        if test(mode):
            return kind
    return "of an unknown kind"

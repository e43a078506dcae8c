"""The last release's site, taken into the release's scratch folder one
file at a time: listed by name first, without opening a file, then only
the files that the checks ask for copied, each opened without following
a link, hashed while it is copied and refused if it is larger than its
bound, differs from its digest or changes while it is copied.  The checks
and everything after them read only that copy, so that nothing swapped
into the site while the release runs reaches the new one."""

import hashlib
import os
import stat


class Refused(Exception):
    """The last site does not check out: str() says why."""


# The parts of a site that a release takes from the last one: the
# repositories and every version's folder.  The pages and the files at
# the top are made anew.
PARTS = ("deb", "rpm", "releases", "sigstore")
# No file a release makes lies deeper than this below the site: a deeper
# folder holds nothing a signature names, and is not walked.
DEPTH = 10
# How much of a file is read at a time.
PIECE = 1 << 20
NOFOLLOW = os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)


def listing(site):
    """{path in SITE: size} of every file under PARTS of SITE, walked
    without recursion and without opening a file.  Raises Refused, naming
    what is neither a regular file nor a folder, or a folder deeper than
    DEPTH."""
    found = {}
    waiting = [part for part in PARTS if os.path.lexists(os.path.join(site, part))]
    while waiting:
        path = waiting.pop()
        mode = _lstat(site, path)
        if stat.S_ISREG(mode.st_mode):
            found[path] = mode.st_size
        elif not stat.S_ISDIR(mode.st_mode):
            raise Refused(f"{path} is {_kind(mode.st_mode)}, not a file or a folder")
        elif path.count("/") >= DEPTH:
            raise Refused(f"{path}/ is in no signed index: no file a release makes "
                          f"is {DEPTH} folders deep")
        else:
            try:
                children = os.listdir(os.path.join(site, path))
            except OSError as e:
                raise Refused(f"{path}: {e.strerror}") from e
            waiting += [f"{path}/{child}" for child in children]
    return found


def _lstat(site, path):
    try:
        return os.lstat(os.path.join(site, path))
    except OSError as e:
        raise Refused(f"{path}: {e.strerror}") from e


def copy(site, path, into, limit, digest=None, what="its index"):
    """Copies PATH of SITE to INTO/PATH, each folder and the file opened
    without following a link; returns the file's SHA-256.  Refuses a file
    larger than LIMIT bytes before reading it, one whose SHA-256 is not
    DIGEST (where given; WHAT names what gives it), and one that changes
    while it is copied."""
    parts = path.split("/")
    fd = _open(site, None, path, os.O_DIRECTORY)
    try:
        for part in parts[:-1]:
            inner = _open(part, fd, path, os.O_DIRECTORY)
            os.close(fd)
            fd = inner
        # Not blocking: what was a file a moment ago may be a FIFO now.
        file = _open(parts[-1], fd, path, os.O_NONBLOCK)
    finally:
        os.close(fd)
    try:
        size = os.fstat(file).st_size
        if size > limit:
            raise Refused(f"{path} is {size} bytes, more than the {limit} that such a file "
                          "of a release holds")
        target = os.path.join(into, path)
        os.makedirs(os.path.dirname(target), mode=0o700, exist_ok=True)
        found = _copy_file(file, path, target)
    finally:
        os.close(file)
    if digest is not None and found != digest:
        os.remove(target)
        raise Refused(f"{path} is not what {what} says")
    return found


def _open(name, parent, path, flags):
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

"""Publishes the site to a folder that its address serves, in an order
that clients survive, and never changes what is published: a name that
never changes keeps its bytes, and what a client sees only moves forward.

    packaging/publish DEST

copies build/site/ into DEST, after checking DEST against it; an absent
or empty DEST takes any site.  It refuses, with one line, status 1 and
DEST untouched:

- a DEST whose apt InRelease or RPM repomd.xml is neither the one the
  site was made from (its version's made-from record, signed in its
  SHA256SUMS) nor the site's own: the site was made from another state
  of DEST, or is older, and would take versions away;
- a file under a name that never changes (releases/, deb/pool/, apt's
  by-hash/ indexes, the RPMs, the RPM metadata named by its hash) that
  DEST holds with other bytes than the site's;
- a site whose Release Date or repomd revision is not later than DEST's,
  unless DEST's are the site's own.

Publishing the same site again changes nothing; it is also how an
interrupted publish is finished.  Its passes, in order:

1. the versions' folders, releases/..., the packages, apt's indexes by
   their hash (by-hash/) and the RPM metadata, whose names are their
   hashes;
2. apt's indexes by their names, then InRelease, Release and
   Release.gpg: an apt client that reads the new InRelease before the
   rest fetches the indexes by hash, which are in place;
3. repomd.xml and repomd.xml.asc, one after the other: a client that
   reads them between the two finds a signature that does not match, and
   tries again later, as it does for any failed refresh;
4. the files at the top, the keys, the settings, the keyring packages
   and the pages, index.html last, once all it links to is there.

With DRAW_OCI_REGISTRY, the site's newest container image is pushed
there by its digest, every platform, after the checks and before DEST is
written, and its tags are moved forward once the site is published
(registry.py); a site whose image is another registry's is refused.

Each file is written under a temporary name of its own beside its place,
then renamed into it, so a reader sees it whole or not at all; folders
are 755 and files 644 whatever the umask.  One publish at a time holds a
lock on DEST itself (flock); another waits for it.  On any error, a full
disk among them, it removes its temporary files and says which file and
why in one line; the files already in place are whole, and running it
again finishes the work.
"""

import email.utils
import errno
import fcntl
import filecmp
import os
import re
import secrets
import shutil
import stat
import sys
from xml.etree import ElementTree

from debian import deb822

from . import manifest, names, previous, project, registry, snapshot, versions
from . import settings as declared
from .repository import SUITE, XML

__doc__ += "\nIt reads from the environment:\n" + declared.describe("publish")

BUILD = os.path.join(project.ROOT, "build")
# Every temporary name starts so: a publish that holds the lock removes
# those a killed one left.
TEMPORARY = ".publish-"
# The signed indexes, whose digests the made-from record holds.
INDEXES = (f"deb/dists/{SUITE}/InRelease", "rpm/repodata/repomd.xml")
RELEASE = f"deb/dists/{SUITE}/Release"
NONE = "none"
# The names whose bytes never change once published.
IMMUTABLE = re.compile(r"releases/.*|deb/pool/.*|deb/dists/.*/by-hash/.*"
                       r"|rpm/[^/]+\.rpm|rpm/repodata/[0-9a-f]{64}-[^/]+|sigstore/.*")


def passes(site):
    """The files to copy, as (source, path under DEST), in passes."""
    found = [(os.path.join(site, p), p) for top, _, files in os.walk(site)
             for p in (os.path.relpath(os.path.join(top, n), site) for n in files)]
    signed = ("/InRelease", "/Release", "/Release.gpg")

    def kind(path):
        if "/" not in path:
            return 3
        if path.endswith(("/repomd.xml", "/repomd.xml.asc")):
            return 2
        if path.endswith(signed) or (path.startswith("deb/dists/") and "/by-hash/" not in path):
            return 1
        return 0
    # InRelease, Release and Release.gpg after the indexes they name; the
    # home page after the rest.
    order = lambda item: (kind(item[1]), item[1].endswith(signed),
                          item[1] == names.HOME_PAGE, item[1])
    ordered = sorted(found, key=order)
    return [[i for i in ordered if kind(i[1]) == k] for k in range(4)]


def made_from(indexes):
    """The text of the made-from record: each of INDEXES' paths with the
    SHA-256 of that file of the site a release was made from, or NONE."""
    return "".join(f"{path} {indexes.get(path) or NONE}\n" for path in INDEXES)


def read_made_from(site):
    """{path: SHA-256 or None} of the made-from record of SITE's newest
    version, which the release that made SITE wrote."""
    top = os.path.join(site, names.RELEASES)
    folders = [n for n in os.listdir(top) if versions.folder(n)] if os.path.isdir(top) else []
    if not folders:
        raise project.Stop(f"{site} holds no version's folder")
    newest = os.path.join(top, max(folders, key=versions.key))
    records = manifest.of_kind(manifest.read(newest), "record")
    path = os.path.join(newest, records[0]["name"] if records else names.MADE_FROM)
    try:
        with open(path) as f:
            record = dict(line.split() for line in f)
    except (OSError, ValueError) as e:
        raise project.Stop(f"{path}: not a made-from record ({e})") from e
    return {p: None if record.get(p, NONE) == NONE else record[p] for p in INDEXES}


def _digest(path):
    return project.sha256(path) if os.path.isfile(path) else None


def _times(root):
    """(Release's Date, repomd.xml's revision) of ROOT, each None where
    absent."""
    date = revision = None
    try:
        if os.path.isfile(os.path.join(root, RELEASE)):
            with open(os.path.join(root, RELEASE)) as f:
                date = int(email.utils.parsedate_to_datetime(
                    deb822.Release(f)["Date"]).timestamp())
        if os.path.isfile(os.path.join(root, INDEXES[1])):
            revision = int(ElementTree.parse(os.path.join(root, INDEXES[1])).findtext(
                "repo:revision", namespaces=XML))
    except (KeyError, TypeError, ValueError, ElementTree.ParseError) as e:
        raise project.Stop(f"{root}'s {RELEASE} has no Date, or its {INDEXES[1]} no "
                           f"revision ({type(e).__name__}: {e})") from e
    return date, revision


def _folders(root):
    top = os.path.join(root, names.RELEASES)
    return set(os.listdir(top)) if os.path.isdir(top) else set()


def holdings(dest):
    """Every file under DEST, by its path there, walked without following
    a link; raises project.Stop where DEST holds a link, or anything but
    files and folders."""
    found, waiting = [], [""]
    while waiting:
        folder = waiting.pop()
        with os.scandir(os.path.join(dest, folder)) as entries:
            for entry in entries:
                path = f"{folder}/{entry.name}" if folder else entry.name
                if entry.is_symlink():
                    raise project.Stop(f"{dest}/{path} is a symbolic link: publish writes "
                                       "through no link below DEST")
                if entry.is_dir(follow_symlinks=False):
                    waiting.append(path)
                elif entry.is_file(follow_symlinks=False):
                    found.append(path)
                else:
                    raise project.Stop(f"{dest}/{path} is neither a file nor a folder")
    return sorted(found)


def check(site, dest, held=None):
    """Raises project.Stop, naming why, where DEST may not take SITE.
    HELD: DEST's files, as holdings() lists them."""
    held = holdings(dest) if held is None else held
    if not any(p for p in held if not os.path.basename(p).startswith(TEMPORARY)):
        return
    record = read_made_from(site)
    lacks = sorted(_folders(dest) - _folders(site), key=versions.key)
    own = {path: _digest(os.path.join(site, path)) for path in INDEXES}
    theirs = {path: _digest(os.path.join(dest, path)) for path in INDEXES}
    for path in INDEXES:
        if theirs[path] not in (None, record[path], own[path]):
            raise project.Stop(
                f"{dest}'s {path} is neither the one the site was made from nor the site's "
                f"own: it holds " + (", ".join(lacks) if lacks else "a state")
                + " that the site lacks; make the release again from DEST as it is "
                f"(DRAW_PREVIOUS_SITE={dest})")
    ours = {path for step in passes(site) for _, path in step}
    extra = [p for p in held if p.split("/")[0] in snapshot.PARTS and p not in ours
             and not previous.INDEX.fullmatch(p)]
    if extra:
        raise project.Stop(
            f"{dest} holds {len(extra)} file(s) under "
            + ", ".join(f"{part}/" for part in snapshot.PARTS) + " that the site lacks: "
            + ", ".join(extra[:3]) + (", ..." if len(extra) > 3 else "")
            + "; if they came from a publish that did not finish, publish that site again; "
            "otherwise no signature names them: remove them")
    for step in passes(site):
        for source, path in step:
            target = os.path.join(dest, path)
            if IMMUTABLE.fullmatch(path) and os.path.lexists(target) and not (
                    os.path.isfile(target) and not os.path.islink(target)
                    and filecmp.cmp(source, target, shallow=False)):
                raise project.Stop(f"{dest} holds {path} with other bytes than the site's, "
                                   "and a published name never changes")
    for index, what, ours, dest_time in zip(INDEXES, ("Release's Date",
                                                      "repomd.xml's revision"),
                                            _times(site), _times(dest)):
        if dest_time is None or theirs[index] == own[index]:
            continue
        if ours is None or ours <= dest_time:
            raise project.Stop(f"the site's {what}, {ours}, is not later than "
                               f"{dest}'s, {dest_time}")


def _folder(dest, path):
    """The folder of PATH under DEST, opened without following a link,
    each missing folder made 755 on the way."""
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
    fd = os.open(dest, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for part in [p for p in os.path.dirname(path).split("/") if p]:
            try:
                inner = os.open(part, flags, dir_fd=fd)
            except FileNotFoundError:
                os.mkdir(part, 0o755, dir_fd=fd)
                inner = os.open(part, flags, dir_fd=fd)
                os.chmod(inner, 0o755)
            os.close(fd)
            fd = inner
    except OSError:
        os.close(fd)
        raise
    return fd


def _same(source, folder, name):
    """Whether NAME in the open FOLDER is a file with SOURCE's bytes."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                     dir_fd=folder)
    except OSError:
        return False
    with os.fdopen(fd, "rb") as theirs, open(source, "rb") as ours:
        if not stat.S_ISREG(os.fstat(fd).st_mode) or \
                os.fstat(fd).st_size != os.fstat(ours.fileno()).st_size:
            return False
        while True:
            a, b = ours.read(1 << 20), theirs.read(1 << 20)
            if a != b:
                return False
            if not a:
                return True


def copy(source, dest, path, token=None):
    """SOURCE to DEST/PATH, replacing what is there whole, by a rename,
    mode 644; nothing where it is there already.  No link below DEST is
    followed.  The temporary file is removed on any error, which raises
    project.Stop."""
    token = token or f"{os.getpid()}-{secrets.token_hex(4)}"
    name = os.path.basename(path)
    partial = f"{TEMPORARY}{token}-{name}"
    folder = None
    try:
        folder = _folder(dest, path)
        if _same(source, folder, name):
            return
        fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                     | os.O_CLOEXEC, 0o644, dir_fd=folder)
        try:
            os.fchmod(fd, 0o644)
            with open(source, "rb") as f, os.fdopen(fd, "wb", closefd=False) as out:
                shutil.copyfileobj(f, out, 1 << 20)
                out.flush()
                times = os.fstat(f.fileno())
                os.utime(fd, ns=(times.st_atime_ns, times.st_mtime_ns))
                os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(partial, name, src_dir_fd=folder, dst_dir_fd=folder)
    except OSError as e:
        if folder is not None:
            try:
                os.remove(partial, dir_fd=folder)
            except OSError:
                pass
        raise project.Stop(f"{os.path.join(dest, path)}: {e.strerror}") from e
    finally:
        if folder is not None:
            os.close(folder)


def _made(dest):
    """DEST, its missing folders made 755 whatever the umask, so that the
    web server's user can read them; resolved, as DEST itself may be a
    link."""
    missing, folder = [], os.path.abspath(dest)
    while not os.path.lexists(folder):
        missing.append(folder)
        folder = os.path.dirname(folder)
    for folder in reversed(missing):
        os.mkdir(folder)
        os.chmod(folder, 0o755)
    return os.path.realpath(dest)


def image_and_registry(site, to, say):
    """(the site's newest image, TO, DRAW_OCI_REGISTRY) to push, or
    (None, None).  Raises project.Stop where the site's image is another
    registry's."""
    if not to:
        say("publish: DRAW_OCI_REGISTRY is not set: no container image is pushed")
        return None, None
    image = registry.newest(site)
    if not image:
        say("publish: the site's newest version has no container image: none is pushed")
        return None, None
    if image.registry != to:
        raise project.Stop(f"the site's image was made for {image.registry or 'no registry'}"
                           f", not DRAW_OCI_REGISTRY {to}: make the release with it")
    return image, to


def publish(site, dest, say=print, to=None):
    """Checks DEST against SITE, pushes its image to TO, the registry, if
    any, then copies SITE into DEST in passes, holding DEST's lock, and
    moves the image's tags.  Raises project.Stop."""
    given = dest
    try:
        dest = _made(dest)
        if stat.S_IMODE(os.stat(dest).st_mode) != 0o755 and not any(os.scandir(dest)):
            os.chmod(dest, 0o755)
        lock = os.open(dest, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        raise project.Stop(f"{given}: {e.strerror}") from e
    try:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise
            say(f"publish: another publish into {given} is under way; waiting for it")
            fcntl.flock(lock, fcntl.LOCK_EX)
        held = holdings(dest)
        for path in held:
            if os.path.basename(path).startswith(TEMPORARY):
                os.remove(os.path.join(dest, path))
        check(site, dest, [p for p in held if not os.path.basename(p).startswith(TEMPORARY)])
        image, to = image_and_registry(site, to, say)
        if image:
            registry.push(image, to)
            say(f"publish: pushed {image.digest} to {to}, every platform")
        token = f"{os.getpid()}-{secrets.token_hex(4)}"
        for step in passes(site):
            for source, path in step:
                copy(source, dest, path, token)
        if image:
            moved = registry.move_tags(image, to, say)
            say(f"publish: {to}: " + ", ".join(moved) + f" point at {image.digest}")
    except OSError as e:
        raise project.Stop(f"{e.filename or given}: {e.strerror}") from e
    finally:
        os.close(lock)


def main(argv):
    if len(argv) != 1 or argv[0].startswith("-"):
        sys.exit(__doc__)
    site = os.path.join(BUILD, "site")
    if not os.path.isdir(site):
        sys.exit("publish: no build/site: run packaging/release")
    try:
        publish(site, argv[0], to=os.environ.get("DRAW_OCI_REGISTRY"))
    except project.Stop as e:
        print("publish: " + " ".join(str(e).split()), file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

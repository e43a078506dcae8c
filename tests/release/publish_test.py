"""packaging/publish never changes what is published.  Given three
releases' sites, FIRST's, NEXT's (made from FIRST's) and REVISED's (made
from NEXT's), it publishes each over the one it was made from, refuses
with one line and DEST untouched other bytes under a published name, an
older site and a site made from another state of DEST, publishes the same
site twice without a change, makes every folder 755 and file 644 under
umask 077, serializes two publishes at once, and on a full disk leaves
no temporary file behind.

    python3 -m pytest tests/release/publish_test.py --first=. --next=NEXT --revised=REVISED
"""

import os
import shutil
import subprocess
import sys

import pytest

from common import SOURCE, required
from draw_release import names, publish

PUBLISH = os.path.join(SOURCE, "packaging", "publish")


@pytest.fixture(scope="module")
def sites(request):
    """{"first", "next", "revised": site}."""
    return {k: os.path.join(os.path.abspath(required(request, "--" + k)), "build", "site")
            for k in ("first", "next", "revised")}


def command(site, dest):
    """packaging/publish into DEST, as a release manager runs it, with
    its build/site pointed at SITE."""
    return [sys.executable, "-c", (
        "import sys; sys.dont_write_bytecode = True; "
        f"sys.path.insert(0, {os.path.join(SOURCE, 'packaging')!r}); "
        "from draw_release import publish; "
        f"publish.BUILD = {os.path.dirname(site)!r}; "
        f"sys.exit(publish.main([{dest!r}]))")]


def run(site, dest, umask=None):
    preexec = (lambda: os.umask(umask)) if umask is not None else None
    return subprocess.run(command(site, dest), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          preexec_fn=preexec)


def state(dest):
    """Every path under DEST with its mode, size, time and bytes."""
    found = {}
    for top, dirs, files in os.walk(dest):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            data = None
            if name in files:
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, dest)] = (st.st_mode, st.st_size, st.st_mtime_ns, data)
    return found


def published(sites, dest, *which):
    for k in which:
        p = run(sites[k], dest)
        assert p.returncode == 0, p.stderr


def flipped(dest):
    """A byte of a version's file changed in DEST, as a rebuild with other
    bytes under the same name would leave it."""
    folder = os.path.join(dest, names.RELEASES, sorted(os.listdir(
        os.path.join(dest, names.RELEASES)))[0])
    path = os.path.join(folder, sorted(n for n in os.listdir(folder) if n.endswith(".tar.gz"))[0])
    with open(path, "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 1]))
    return os.path.relpath(path, dest)


def planted_page(dest):
    """A page under a name shaped like the RPM metadata's, which no index
    names."""
    path = os.path.join(dest, "rpm", "repodata", "0" * 64 + "-index.html")
    with open(path, "w") as f:
        f.write("<script>alert(document.domain)</script>\n")
    return os.path.relpath(path, dest)


def linked_releases(dest):
    """DEST's releases/ moved beside it, a link in its place."""
    elsewhere = dest + "-releases"
    os.rename(os.path.join(dest, names.RELEASES), elsewhere)
    os.symlink(elsewhere, os.path.join(dest, names.RELEASES))
    return names.RELEASES


def undated(dest):
    """DEST's Release without its Date, as DEST's InRelease still is the
    one the next site was made from."""
    path = os.path.join(dest, "deb", "dists", "stable", "Release")
    with open(path) as f:
        text = "".join(l for l in f if not l.startswith("Date:"))
    with open(path, "w") as f:
        f.write(text)


# (what, the sites DEST holds, a change to DEST, the site published over
# it, what the one line names)
REFUSALS = [
    ("other bytes under a published name", ["first"], flipped, "next", "with other bytes"),
    ("a file no site holds", ["first"], planted_page, "next", "that the site lacks"),
    ("a link below DEST", ["first"], linked_releases, "next", "is a symbolic link"),
    ("a Release without a Date", ["first"], undated, "next", "has no Date"),
    ("an older site", ["first", "next"], None, "first", "neither the one the site was made"),
    ("a site made from another state of DEST", ["first"], None, "revised",
     "neither the one the site was made"),
]


@pytest.mark.parametrize("what, held, change, site, named", REFUSALS,
                         ids=[r[0] for r in REFUSALS])
def test_refuses(what, held, change, site, named, sites, tmp_path):
    dest = str(tmp_path / "dest")
    published(sites, dest, *held)
    changed = change(dest) if change else None
    before = state(dest)
    p = run(sites[site], dest)
    lines = p.stderr.strip().splitlines()
    assert (p.returncode, len(lines)) == (1, 1), p.stderr
    assert lines[0].startswith("publish: ") and named in lines[0], lines[0]
    if changed:
        assert changed in lines[0]
    assert state(dest) == before, "DEST changed"


def test_an_older_site_is_refused_naming_what_dest_holds_that_it_lacks(sites, tmp_path):
    dest = str(tmp_path / "dest")
    published(sites, dest, "first", "next")
    lacks = sorted(set(os.listdir(os.path.join(dest, names.RELEASES)))
                   - set(os.listdir(os.path.join(sites["first"], names.RELEASES))))
    assert lacks
    p = run(sites["first"], dest)
    assert all(v in p.stderr for v in lacks), p.stderr


def holds(dest, site):
    """DEST holds every file of SITE, byte for byte, and no temporary
    file."""
    for source, path in (i for step in publish.passes(site) for i in step):
        with open(source, "rb") as f, open(os.path.join(dest, path), "rb") as g:
            assert f.read() == g.read(), path
    assert [n for _, _, files in os.walk(dest) for n in files
            if n.startswith(publish.TEMPORARY)] == []


def test_each_site_over_the_one_it_was_made_from_under_umask_077(sites, tmp_path):
    """Folders 755 and files 644, on a first publish and after."""
    dest = str(tmp_path / "dest")
    for k in ("first", "next", "revised"):
        p = run(sites[k], dest, umask=0o077)
        assert p.returncode == 0, p.stderr
        holds(dest, sites[k])
    modes = {p: oct(m & 0o7777) for p, (m, *_) in state(dest).items()
             if (m & 0o7777) != (0o755 if os.path.isdir(os.path.join(dest, p)) else 0o644)}
    assert modes == {}
    assert os.stat(dest).st_mode & 0o7777 == 0o755


def test_the_same_site_twice_changes_nothing(sites, tmp_path):
    dest = str(tmp_path / "dest")
    published(sites, dest, "first", "next")
    before = state(dest)
    published(sites, dest, "next")
    assert state(dest) == before


def test_two_publishes_at_once_take_turns(sites, tmp_path):
    """Both finish, one after the other, and DEST holds the site."""
    for attempt in range(3):
        dest = str(tmp_path / f"dest{attempt}")
        published(sites, dest, "first")
        both = [subprocess.Popen(command(sites["next"], dest), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
                for _ in range(2)]
        for p in both:
            _, err = p.communicate(timeout=300)
            assert p.returncode == 0, err
        holds(dest, sites["next"])


def tmpfs(folder, size):
    """FOLDER, made and a tmpfs of SIZE mounted on it, which the caller
    unmounts; the test is skipped where that cannot be done."""
    os.mkdir(folder)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "draw-publish-test",
                       str(folder)], stderr=subprocess.DEVNULL).returncode:
        pytest.skip("cannot mount a tmpfs here (needs root)")
    return str(folder)


def test_a_full_disk_leaves_no_temporary_file(sites, tmp_path):
    """On a 4 MiB tmpfs: one line naming the file and the reason, status
    1, and nothing half-written left; what is in place is whole."""
    dest = tmpfs(tmp_path / "small", "4m")
    try:
        p = run(sites["first"], dest)
        lines = p.stderr.strip().splitlines()
        assert (p.returncode, len(lines)) == (1, 1), p.stderr
        assert lines[0].startswith(f"publish: {dest}/") and "No space left on device" in lines[0]
        assert [n for _, _, files in os.walk(dest) for n in files
                if n.startswith(publish.TEMPORARY)] == []
        for top, _, files in os.walk(dest):
            for name in files:
                path = os.path.join(top, name)
                with open(path, "rb") as f, open(os.path.join(
                        sites["first"], os.path.relpath(path, dest)), "rb") as g:
                    assert f.read() == g.read(), path
    finally:
        subprocess.run(["umount", dest], check=True)
    shutil.rmtree(dest)


def test_a_killed_publish_is_finished_by_its_own_site_alone(sites, tmp_path):
    """A publish of NEXT killed after some of its version's files leaves
    them in DEST: FIRST's site, which lacks them, is refused, naming them
    and how to go on; NEXT's again finishes the work."""
    dest = str(tmp_path / "dest")
    published(sites, dest, "first")
    new = [(source, path) for source, path in publish.passes(sites["next"])[0]
           if not os.path.exists(os.path.join(sites["first"], path))
           and path.startswith(names.RELEASES)]
    for source, path in new[:len(new) // 2]:
        publish.copy(source, dest, path)
    before = state(dest)
    p = run(sites["first"], dest)
    lines = p.stderr.strip().splitlines()
    assert (p.returncode, len(lines)) == (1, 1), p.stderr
    assert "publish that site again" in lines[0] and new[0][1] in lines[0], lines[0]
    assert state(dest) == before
    published(sites, dest, "next")
    holds(dest, sites["next"])


def test_missing_folders_are_made_readable_and_dest_may_be_a_link(sites, tmp_path):
    """Under umask 077, DEST's missing parents are 755 too; a DEST that
    is a link is published into where it points."""
    dest = str(tmp_path / "a" / "b" / "dest")
    p = run(sites["first"], dest, umask=0o077)
    assert p.returncode == 0, p.stderr
    for folder in (tmp_path / "a", tmp_path / "a" / "b"):
        assert folder.stat().st_mode & 0o7777 == 0o755, folder
    link = str(tmp_path / "link")
    os.symlink(dest, link)
    p = run(sites["next"], link)
    assert p.returncode == 0, p.stderr
    holds(dest, sites["next"])


def test_a_read_only_dest_with_a_leftover_is_one_line(sites, tmp_path):
    """A temporary file a killed publish left, on a file system mounted
    read-only since: one line, status 1."""
    dest = tmpfs(tmp_path / "ro", "64m")
    try:
        published(sites, dest, "first")
        with open(os.path.join(dest, names.RELEASES, publish.TEMPORARY + "1-x-left"), "w"):
            pass
        subprocess.run(["mount", "-o", "remount,ro", dest], check=True)
        p = run(sites["next"], dest)
        lines = p.stderr.strip().splitlines()
        assert (p.returncode, len(lines)) == (1, 1), p.stderr
        assert lines[0].startswith("publish: ") and "Read-only file system" in lines[0]
    finally:
        subprocess.run(["umount", dest], check=True)

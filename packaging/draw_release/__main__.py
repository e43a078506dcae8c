"""Makes draw's release: builds, packages and tests every platform named
(every row of cmake/platforms.txt without a name), side by side, then
gathers into build/release-files/ their files and the source archive, an
SPDX bill of materials beside each binary file (FILE.spdx.json), the
settings of the repositories (draw.sources, draw.repo) and the public
keys (draw.asc, draw.pub), and SHA256SUMS, which lists every other file
there; and writes the apt and RPM repositories in build/repository/.

usage: packaging/release [ID...]

ID is a platform's id, the table's first column.  An unknown one stops
it at once.  A platform that fails stops the release with status 1,
naming it and its log.  Read from the environment:

  DRAW_MINISIGN_KEY    a minisign secret key, which signs SHA256SUMS into
                       SHA256SUMS.minisig and gives draw.pub
  DRAW_SIGNING_KEY     the fingerprint of an OpenPGP secret key in
                       GNUPGHOME, which signs the repositories and the
                       RPMs and gives draw.asc
  DRAW_REPOSITORY      the last release's repository folder, checked
                       against that key, to which this version is added
  DRAW_TEST_RELEASE    1 for a release with the placeholder maintainer
                       address and home page, for testing only
  DRAW_SOURCE_ARCHIVE  the source archive, in a tree without history or
                       one that git refuses (by default the one beside the
                       tree), where the time is SOURCE_DATE_EPOCH or the
                       archive's own
"""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from . import archives, build, keys, names, platforms, project, repository, sbom

OUT = os.path.join(project.ROOT, "build", "release-files")
REPOSITORY = os.path.join(project.ROOT, "build", "repository")


def say(text):
    print(f"release: {text}", flush=True)


def stop(text):
    raise project.Stop(text)


def signing_key(epoch):
    fingerprint = os.environ.get("DRAW_SIGNING_KEY")
    if not fingerprint:
        say("DRAW_SIGNING_KEY is not set: the repositories and the RPMs are not signed")
        return None
    try:
        return keys.load(fingerprint, epoch)
    except keys.Unusable as e:
        stop(f"DRAW_SIGNING_KEY: {e}")


def previous_repository(key, version):
    """The last release's repository, checked, or None."""
    previous = os.environ.get("DRAW_REPOSITORY")
    if not previous:
        return None
    if not key:
        stop("DRAW_REPOSITORY is checked against DRAW_SIGNING_KEY, which is not set")
    try:
        repository.check(previous, key)
    except (repository.Refused, OSError) as e:
        stop(f"DRAW_REPOSITORY: {e}")
    if version in repository.versions(previous):
        stop(f"DRAW_REPOSITORY: version {version} is in {previous} already")
    say(f"adding {version} to {previous}, which holds "
        + ", ".join(repository.versions(previous)))
    return previous


def sign(version):
    key = os.environ.get("DRAW_MINISIGN_KEY")
    if not key:
        say(f"DRAW_MINISIGN_KEY is not set: {names.SUMS} is not signed")
        return
    # The trusted comment names only the version, so that signing the same
    # SHA256SUMS again gives the same signature.
    subprocess.run(["minisign", "-S", "-s", key, "-m", names.SUMS,
                    "-x", names.SIGNATURE,
                    "-c", f"signature of draw {version}'s {names.SUMS}",
                    "-t", f"draw {version} {names.SUMS}"], cwd=OUT, check=True,
                   stdin=subprocess.DEVNULL)
    say(f"signed {names.SUMS} into {names.SIGNATURE}")


def settings(facts, key):
    """The release files beside the packages: the repositories' settings
    and the public keys."""
    texts = {names.APT_SOURCES: repository.sources(facts.homepage).encode(),
             names.RPM_REPO: repository.repo(facts.homepage).encode()}
    if key:
        texts[names.OPENPGP_KEY] = key.public()
    minisign_key = os.environ.get("DRAW_MINISIGN_KEY")
    if minisign_key:
        with tempfile.TemporaryDirectory() as scratch:
            public = os.path.join(scratch, "public")
            subprocess.run(["minisign", "-R", "-s", minisign_key, "-p", public],
                           check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            with open(public, "rb") as f:
                texts[names.MINISIGN_KEY] = f.read()
    for name, text in texts.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(text)


def processors():
    return len(os.sched_getaffinity(0))


def build_all(chosen):
    """Runs each Platform, as many at once as there are processors, each
    build with its share of them; returns {id: paths} or stops, naming
    every platform that failed."""
    cores = processors()
    at_once = min(len(chosen), cores)
    jobs = max(1, cores // at_once)
    say(f"{len(chosen)} platforms, {at_once} at once, {jobs} processor(s) each")
    made, failed = {}, []
    with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
        futures = {pool.submit(p.run, jobs): p for p in chosen}
        for future in concurrent.futures.as_completed(futures):
            p = futures[future]
            log = os.path.relpath(p.log_path, project.ROOT)
            try:
                made[p.id] = future.result()
                say(f"{p.id}: built, tested and packaged ({log})")
            except build.Failed as e:
                failed.append(p.id)
                say(f"{p.id}: {e}; its log: {log}")
    if failed:
        stop("no release: these platforms failed: " + " ".join(sorted(failed)))
    return made


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    if any(a.startswith("-") for a in argv):
        sys.exit(__doc__)
    rows = platforms.pick(argv)
    facts = project.load()
    stand_ins = project.placeholders(facts)
    if stand_ins and os.environ.get("DRAW_TEST_RELEASE") != "1":
        stop("these are placeholders (cmake/project.cmake): " + ", ".join(stand_ins)
             + "; set the real ones, or DRAW_TEST_RELEASE=1 for a test release")
    epoch, origin = project.source_date_epoch()
    say(f"draw {facts.version}, time {epoch} from {origin}")
    key = signing_key(epoch)
    previous = previous_repository(key, facts.version)

    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    source = os.path.join(OUT, names.source(facts.version))
    archives.make_source(project.ROOT, source, facts.version, epoch)

    chosen = [build.Platform(row, facts, epoch, source, key) for row in rows]
    made = build_all(chosen)

    details = dict(vars(facts), source_date_epoch=epoch)
    for p in chosen:
        for path in made[p.id]:
            name = os.path.basename(path)
            shutil.copyfile(path, os.path.join(OUT, name))
            sbom.write(path, p.build_dir, details,
                       os.path.join(OUT, name + names.SBOM_SUFFIX))
    settings(facts, key)
    listed = sorted(os.listdir(OUT))
    with open(os.path.join(OUT, names.SUMS), "w") as f:
        for name in listed:
            with open(os.path.join(OUT, name), "rb") as g:
                f.write(f"{hashlib.sha256(g.read()).hexdigest()}  {name}\n")
    sign(facts.version)
    say(f"{len(listed)} files and {names.SUMS} in {os.path.relpath(OUT, project.ROOT)}")

    packages = [path for p in chosen for path in made[p.id]]
    repository.make(REPOSITORY, [p for p in packages if p.endswith(".deb")],
                    [p for p in packages if p.endswith(".rpm")], epoch, key, previous)
    held = repository.versions(REPOSITORY)
    say(f"the repositories in {os.path.relpath(REPOSITORY, project.ROOT)} hold "
        + ", ".join(held) + ("" if key else ", unsigned"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except project.Stop as e:
        print("release: " + " ".join(str(e).split()), file=sys.stderr, flush=True)
        sys.exit(1)

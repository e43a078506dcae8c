"""Makes draw's release: builds, packages and tests every platform named
(every row of cmake/platforms.txt without a name), side by side, then
gathers into build/release-files/ their files and the source archive, an
SPDX bill of materials beside each binary file (FILE.spdx.json), and
SHA256SUMS, which lists every other file there.  With DRAW_MINISIGN_KEY
naming a minisign secret key, it signs SHA256SUMS into SHA256SUMS.minisig.

usage: packaging/release [KEY...]

KEY is a platform's key, the table's first column.  An unknown one stops
it at once.  A platform that fails stops the release with status 1,
naming it and its log.  In a tree without history, or one that git
refuses, the source archive is DRAW_SOURCE_ARCHIVE (by default the one
beside the tree) and the time SOURCE_DATE_EPOCH or the archive's own.
"""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys

from . import archives, build, names, platforms, project, sbom

OUT = os.path.join(project.ROOT, "build", "release-files")


def say(text):
    print(f"release: {text}", flush=True)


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


def processors():
    return len(os.sched_getaffinity(0))


def build_all(chosen):
    """Runs each Platform, as many at once as there are processors, each
    build with its share of them; returns {key: paths} or exits, naming
    every platform that failed."""
    cores = processors()
    at_once = min(len(chosen), cores)
    for p in chosen:
        p.jobs = max(1, cores // at_once)
    say(f"{len(chosen)} platforms, {at_once} at once, {chosen[0].jobs} "
        f"processor(s) each")
    made, failed = {}, []
    with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
        futures = {pool.submit(p.run): p for p in chosen}
        for future in concurrent.futures.as_completed(futures):
            p = futures[future]
            log = os.path.relpath(p.log_path, project.ROOT)
            try:
                made[p.key] = future.result()
                say(f"{p.key}: built, packaged and tested ({log})")
            except build.Failed as e:
                failed.append(p.key)
                say(f"{p.key}: {e}; its log: {log}")
    if failed:
        say("no release: these platforms failed: " + " ".join(sorted(failed)))
        sys.exit(1)
    return made


def main(argv):
    if any(a.startswith("-") for a in argv):
        sys.exit(__doc__)
    rows = platforms.pick(argv)
    facts = project.load()
    epoch, origin = project.source_date_epoch()
    say(f"draw {facts.version}, time {epoch} from {origin}")

    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    source = os.path.join(OUT, names.source(facts.version))
    archives.make_source(project.ROOT, source, facts.version, epoch)

    chosen = [build.Platform(row, project.ROOT, facts, epoch, 1,
                             source if platforms.is_native(row) else None)
              for row in rows]
    made = build_all(chosen)

    details = dict(vars(facts), source_date_epoch=epoch)
    for p in chosen:
        for path in made[p.key]:
            name = os.path.basename(path)
            shutil.copyfile(path, os.path.join(OUT, name))
            sbom.write(path, p.build_dir, details,
                       os.path.join(OUT, name + names.SBOM_SUFFIX))
    listed = sorted(os.listdir(OUT))
    with open(os.path.join(OUT, names.SUMS), "w") as f:
        for name in listed:
            with open(os.path.join(OUT, name), "rb") as g:
                f.write(f"{hashlib.sha256(g.read()).hexdigest()}  {name}\n")
    sign(facts.version)
    say(f"{len(listed)} files and {names.SUMS} in {os.path.relpath(OUT, project.ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

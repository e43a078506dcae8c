"""Makes draw's release: builds, packages and tests every platform named
(every row of cmake/platforms.txt without an id), side by side, then
writes build/site/, the whole tree to publish at the home page's address:
releases/VERSION/ (VERSION-N for a later package revision) with the
platforms' files and the source archive, an SPDX bill of materials beside
each binary file (FILE.spdx.json), the settings of the repositories
(draw.sources, draw.repo), the public keys (draw.asc, draw.pub), the
keyring packages, and SHA256SUMS, which lists every other file there but
its own signature; every earlier version's folder; the apt and RPM
repositories in deb/ and rpm/; and at the top the home page, index.html,
and the current keys, settings and keyring packages.

usage: packaging/release [ID...]

ID is a platform's id, the table's first column.  An unknown one stops
it at once.  A platform that fails stops the release with status 1,
naming it and its log.  Read from the environment:

"""

import concurrent.futures
import functools
import os
import shutil
import subprocess
import sys
import time

from . import (archives, authenticode, build, docs, keyring, keys, kinds, manifest, names,
               oci, page, platforms, project, publish, repository, sbom, site, stores,
               versions)
from . import previous as audit
from . import settings as declared
from . import supervise

__doc__ += declared.describe()

BUILD = os.path.join(project.ROOT, "build")
SITE = os.path.join(BUILD, "site")
# How far the release's time may be ahead of the machine's clock, for
# clocks that disagree a little.
CLOCK_SKEW = 300


def say(text):
    print(f"release: {text}", flush=True)


def stop(text):
    raise project.Stop(text)


def signing_keys(epoch):
    value = os.environ.get("DRAW_SIGNING_KEY")
    if not value:
        say("DRAW_SIGNING_KEY is not set: the repositories and the RPMs are not signed, "
            "and there are no keyring packages")
        return None
    try:
        signers = keys.load_all(value, epoch)
    except keys.Unusable as e:
        stop(f"DRAW_SIGNING_KEY: {e}")
    if os.environ.get("DRAW_REVOKED_KEYS"):
        try:
            signers.revoked = keys.revoked(os.environ["DRAW_REVOKED_KEYS"], signers)
        except keys.Unusable as e:
            stop(f"DRAW_REVOKED_KEYS: {e}")
    return signers


def previous_site(signers, version, folder, epoch, scratch):
    """The last release's site, checked and copied into SCRATCH through
    what its signatures name, as a previous.Previous whose root is that
    copy and whose .releases are its checked version folders, or None.
    Nothing later reads the site given."""
    given = os.environ.get("DRAW_PREVIOUS_SITE")
    if not given:
        return None
    if not signers:
        stop("DRAW_PREVIOUS_SITE's repositories are checked against DRAW_SIGNING_KEY, "
             "which is not set")
    if not os.environ.get("DRAW_MINISIGN_KEY"):
        stop("DRAW_PREVIOUS_SITE's releases are checked against DRAW_MINISIGN_KEY, "
             "which is not set")
    # A key revoked vouches for nothing, even where DRAW_PREVIOUS_KEYS
    # names it.
    revoked = set(signers.revoked_fingerprints)
    trusted = list(signers.fingerprints)
    if os.environ.get("DRAW_PREVIOUS_KEYS"):
        try:
            trusted += keys.known(os.environ["DRAW_PREVIOUS_KEYS"])
        except keys.Unusable as e:
            stop(f"DRAW_PREVIOUS_SITE: DRAW_PREVIOUS_KEYS: {e}")
    trusted = [f for f in dict.fromkeys(trusted) if f not in revoked]
    trust = audit.Trust(trusted, b"".join(keys.export(f) for f in trusted) + signers.revoked)
    # A link is resolved once, here: the site is what it named at the start.
    root = os.path.realpath(given)
    public = site.minisign_public(os.environ["DRAW_MINISIGN_KEY"])
    try:
        previous = audit.take(root, os.path.join(scratch, "previous-site"), trust,
                              public.decode().splitlines()[-1])
    except audit.Refused as e:
        stop(f"DRAW_PREVIOUS_SITE {given}: {e}")
    except OSError as e:
        stop(f"DRAW_PREVIOUS_SITE {given}: copying it into {e.filename or scratch}: "
             f"{e.strerror}")
    say(f"DRAW_PREVIOUS_SITE: {len(previous.digests)} files of {given} checked and copied; "
        "the release reads that copy alone")
    if previous.left_behind:
        say(f"DRAW_PREVIOUS_SITE: {previous.left_behind} earlier indexes left behind, "
            "neither carried nor read: the release makes its own")
    if previous.revoked_signers:
        say(f"DRAW_PREVIOUS_SITE: its indexes are signed by revoked keys alone "
            f"({', '.join(previous.revoked_signers)}), which vouch for nothing: the "
            f"packages are those the version folders' signed {names.SUMS} name, and the "
            "indexes are made anew")
    for what, when in (("its Release's Date", previous.date),
                       ("its RPM metadata's revision", previous.revision)):
        if epoch <= when:
            stop(f"DRAW_PREVIOUS_SITE: the release's time {epoch} ({project.utc(epoch)}) is "
                 f"not later than {what}, {when} ({project.utc(when)})")
    # Every version-revision the site holds, in its repositories or as a
    # folder: the release must go beyond each by dpkg's order and rpm's.
    held = previous.held | {"-".join(versions.folder(n)) for n in previous.releases}
    for earlier in sorted(held, key=functools.cmp_to_key(versions.compare)):
        try:
            forward = versions.compare(version, earlier) > 0
        except ValueError as e:
            stop(f"DRAW_PREVIOUS_SITE: {e}")
        if not forward:
            stop(f"DRAW_PREVIOUS_SITE: draw {version} is not later than draw {earlier}, "
                 f"which {given} holds already, by dpkg's and rpm's order")
    say(f"adding {version} to {given}, which holds "
        + ", ".join(sorted(held, key=functools.cmp_to_key(versions.compare))))
    return previous


def sign(folder, out):
    key = os.environ.get("DRAW_MINISIGN_KEY")
    if not key:
        say(f"DRAW_MINISIGN_KEY is not set: {names.SUMS} is not signed")
        return
    # The trusted comment names the folder, which ties the sums to it, and
    # nothing that varies, so that signing the same SHA256SUMS again gives
    # the same signature.
    subprocess.run(["minisign", "-S", "-s", key, "-m", names.SUMS,
                    "-x", names.SIGNATURE,
                    "-c", f"signature of draw {folder}'s {names.SUMS}",
                    "-t", site.trusted_comment(folder)], cwd=out, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    say(f"signed {names.SUMS} into {names.SIGNATURE}")


def settings(facts, signers, out):
    """The release files beside the packages: the repositories' settings
    and the public keys."""
    texts = {names.APT_SOURCES: repository.sources(facts.homepage).encode(),
             names.RPM_REPO: repository.repo(facts.homepage).encode()}
    if signers:
        texts[names.OPENPGP_KEY] = signers.public()
    if os.environ.get("DRAW_MINISIGN_KEY"):
        texts[names.MINISIGN_KEY] = site.minisign_public(os.environ["DRAW_MINISIGN_KEY"])
    for name, text in texts.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(text)


def keyring_packages(out, signers, facts, epoch, carry, details, tested):
    """Makes the keyring packages into OUT, beside the keys, or copies
    those CARRY names; tests them and writes their SBOMs; returns the
    paths of those made anew.  Their log and scratch files are in
    build/keyring/."""
    if not signers:
        return []
    build_dir = os.path.join(BUILD, "keyring")
    os.makedirs(build_dir, exist_ok=True)
    log_path = os.path.join(build_dir, "release.log")
    where = f"its log: {os.path.relpath(log_path, project.ROOT)}"
    with open(log_path, "w") as log:
        try:
            made = keyring.make(out, signers, facts, epoch, carry, log)
        except subprocess.CalledProcessError as e:
            stop(f"the keyring packages: {e.cmd[0]} exited {e.returncode}; {where}")
        log.flush()
        packages = [os.path.join(out, n) for n in names.keyrings(facts.keyring_version)]
        if tested and not tested.untested(packages):
            log.write("the keyring packages were tested already, in this run\n")
        else:
            if file_tests([os.path.join(build.TESTS, "release", "keyring_test.py")],
                          build_dir, log, f"--files={out}"):
                stop(f"the keyring packages' tests failed; {where}")
            if tested:
                tested.add(packages)
    for name in names.keyrings(facts.keyring_version):
        sbom.write(os.path.join(out, name), None, details,
                   os.path.join(out, name + names.SBOM_SUFFIX),
                   names.KEYRING_DEB if name.endswith(".deb") else names.KEYRING_RPM)
    say(f"the keyring packages, version {facts.keyring_version}: "
        + ("made" if made else "carried from the last repository"))
    return made


def file_tests(tests, build_dir, log, *options):
    """Runs the release files' TESTS with OPTIONS, into LOG, in BUILD_DIR's
    test environment; whether they failed."""
    with build.test_environment(build_dir) as env:
        return subprocess.run(build.pytest_command(tests, *options), stdout=log,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              cwd=project.ROOT, env=env).returncode != 0


def container_image(out, rows, facts, epoch, scratch, details):
    """The container image of the Linux rows, with its SBOM and its
    tests: (path, the index's digest), or None without a Linux row."""
    build_dir = os.path.join(BUILD, "oci")
    os.makedirs(build_dir, exist_ok=True)
    where = f"its log: {os.path.relpath(os.path.join(build_dir, 'release.log'), project.ROOT)}"
    with open(os.path.join(build_dir, "release.log"), "w") as log:
        try:
            image = oci.make(out, rows, facts, epoch, scratch, log)
        except subprocess.CalledProcessError as e:
            stop(f"the container image: {e.cmd[0]} exited {e.returncode}; {where}")
        if not image:
            say("no Linux row: no container image")
            return None
        sbom.write(image[0], None, details, image[0] + names.SBOM_SUFFIX, container=True)
        log.flush()
        if file_tests([kinds.test_file("oci")], build_dir, log, f"--files={out}",
                      f"--epoch={epoch}"):
            stop(f"the container image's tests failed; {where}")
    count = len(oci.image_rows(rows))
    say(f"the container image of {count} Linux row{'' if count == 1 else 's'}: "
        f"index {image[1]}")
    return image


def sign_images(new_site, archive, facts, signers, epoch, previous):
    """Signs the image of ARCHIVE under its VERSION tag at DRAW_OCI_REGISTRY,
    and each earlier version's image of that registry that the last site
    holds without a signature by the first key, into the site's
    lookaside; returns what the version's manifest records of them."""
    registry = os.environ.get("DRAW_OCI_REGISTRY")
    if not registry:
        say("DRAW_OCI_REGISTRY is not set: the container image is not signed, and "
            "publish pushes none")
        return {}
    if not signers:
        say("DRAW_SIGNING_KEY is not set: the container image is not signed")
        return {"registry": registry}
    records = previous.records.values() if previous else []
    carried = [s for r in records for s in r.get("signatures", [])]
    images = [(oci.tag(facts.version, facts.package_release), archive)] + [
        (oci.tag(r["version"], str(r["revision"])), os.path.join(
            previous.root, names.release_folder(r["version"], str(r["revision"])), f["name"]))
        for r in records if r.get("registry") == registry
        for f in r["files"] if f["kind"] == "oci"]
    made = oci.sign_all(new_site, registry, images, signers.first.fingerprint, epoch, carried)
    say(f"{len(made)} signature(s) of the container images as {registry}, into "
        f"{oci.SIGSTORE}/")
    return {"registry": registry, "signatures": made}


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


def checks(argv, scratch):
    """What the release is made of, checked before anything is built:
    (rows, facts, epoch, signers, previous, the keyring packages to
    carry, the record of files tested already, the Signer of the Windows
    files or None).  Stops on the first that fails."""
    rows = platforms.pick(argv)
    facts = project.load()
    for setting, value, problem in (
            ("DRAW_VERSION", facts.version, versions.version_problem(facts.version)),
            ("DRAW_PACKAGE_RELEASE", facts.package_release,
             versions.revision_problem(facts.package_release))):
        if problem:
            stop(f"cmake/project.cmake: {setting} {value} {problem}")
    test_release = os.environ.get("DRAW_TEST_RELEASE") == "1"
    tested = build.tested_record(os.environ.get("DRAW_RELEASE_TESTS"), test_release)
    if os.environ.get("DRAW_OCI_REGISTRY"):
        oci.registry_value(os.environ["DRAW_OCI_REGISTRY"])
    for problem in project.text_problems(facts):
        stop(f"cmake/project.cmake: {problem}")
    problem = project.homepage_problem(facts, test_release)
    if problem:
        stop(f"cmake/project.cmake: {problem}")
    stand_ins = project.placeholders(facts)
    if stand_ins and not test_release:
        stop("these are placeholders (cmake/project.cmake): " + ", ".join(stand_ins)
             + "; set the real ones, or DRAW_TEST_RELEASE=1 for a test release")
    epoch, origin = project.source_date_epoch()
    if origin == "the last commit":
        changed = project.uncommitted()
        if changed:
            stop("the working tree differs from HEAD, which the source archive holds: "
                 + ", ".join(changed) + "; commit or stash them")
    # A time ahead of the clock would hold back every release after this
    # one, which must go beyond it.
    now = time.time()
    if epoch > now + CLOCK_SKEW:
        stop(f"the release's time {epoch} ({project.utc(epoch)}, from {origin}) is later "
             f"than this machine's clock, {int(now)} ({project.utc(now)})")
    # The pages date a version by its CHANGELOG entry, as its packages'
    # changelogs do: that day cannot be after the release.
    folder = os.path.basename(names.release_folder(facts.version, facts.package_release))
    day = {v: d for v, d, _ in docs.entries(docs.read("CHANGELOG.md"))}.get(folder)
    if day and day.isoformat() > time.strftime("%Y-%m-%d", time.gmtime(epoch)):
        stop(f"CHANGELOG.md dates draw {folder} {day}, later than the release's time {epoch} "
             f"({project.utc(epoch)}, from {origin})")
    say(f"draw {facts.version}, time {epoch} from {origin}")
    signers = signing_keys(epoch)
    if os.environ.get("DRAW_MINISIGN_KEY"):
        site.minisign_public(os.environ["DRAW_MINISIGN_KEY"])
    # The repository holds each version's packages of each revision.
    previous = previous_site(signers, f"{facts.version}-{facts.package_release}",
                             names.release_folder(facts.version, facts.package_release), epoch,
                             scratch)
    carry = keyring.carried(previous, signers, facts) if signers else {}
    windows = any(row["system"] == "Windows" for row in rows)
    authenticode_signer = authenticode.load(os.environ, epoch, facts.homepage, scratch,
                                            test_release, windows)
    if windows and not authenticode_signer:
        say("DRAW_WINDOWS_CERT is not set: the Windows files are not signed (a test release)")
    elif windows:
        cert = authenticode.described(authenticode_signer.cert)
        say(f"the Windows files are signed by {cert['subject']} (SHA-1 {cert['sha1']}), "
            + (f"timestamped by {authenticode_signer.timestamp}"
               if authenticode_signer.timestamp else "not timestamped"))
    return rows, facts, epoch, signers, previous, carry, tested, authenticode_signer


def release(argv, scratch):
    """Makes the release's site in SCRATCH, then renames it into place."""
    rows, facts, epoch, signers, previous, carry, tested, windows_signer = checks(argv, scratch)
    # Checked: the build's outputs are this release's alone from here on.
    supervise.hold_outputs(BUILD, say)
    new_site = os.path.join(scratch, "site")
    folder = names.release_folder(facts.version, facts.package_release)
    out = os.path.join(new_site, folder)
    os.makedirs(out)
    source = os.path.join(out, names.source(facts.version, facts.package_release))
    archives.make_source(project.ROOT, source, facts.version, facts.package_release, epoch)

    chosen = [build.Platform(row, facts, epoch, source, signers and signers.first, tested,
                             windows_signer) for row in rows]
    made = build_all(chosen)

    details = dict(vars(facts), source_date_epoch=epoch)
    for p in chosen:
        for path in made[p.id]:
            name = os.path.basename(path)
            shutil.copyfile(path, os.path.join(out, name))
            sbom.write(path, p.build_dir, details,
                       os.path.join(out, name + names.SBOM_SUFFIX))
    image = container_image(out, rows, facts, epoch, scratch, details)
    settings(facts, signers, out)
    keyrings = keyring_packages(out, signers, facts, epoch, carry, details, tested)
    # Signed with the rest: publish checks the site it goes to against it.
    with open(os.path.join(out, names.MADE_FROM), "w") as f:
        f.write(publish.made_from({path: previous.digests[path] for path in publish.INDEXES}
                                  if previous else {}))
    of_kind = {name: (kind, p.id) for p in chosen for kind, name in p.files().items()}
    of_kind[os.path.basename(source)] = ("source", None)
    extra, more = {}, {}
    if image:
        of_kind[os.path.basename(image[0])] = ("oci", None)
        extra[os.path.basename(image[0])] = {"digest": image[1]}
        more = sign_images(new_site, image[0], facts, signers, epoch, previous)
    of_kind.update({n: ("keyring", None) for n in os.listdir(out)
                  if n in names.keyrings(facts.keyring_version)})
    # Windows' package managers' manifests, from the files they name.
    of_kind.update({n: (k, None) for n, k in stores.write(out, facts, rows).items()})
    certificate = authenticode.described(windows_signer.cert) if windows_signer else None
    signed_windows = certificate and any(k in ("msi", "zip") for k, _ in of_kind.values())
    manifest.write(out, facts.version, facts.package_release, epoch, of_kind,
                   certificate if signed_windows else None, extra, more)
    page.write_folder_page(out, facts.description)
    listed = site.write_sums(out)
    sign(os.path.basename(folder), out)

    # Each package with the name of its package, which gives its place in
    # apt's pool.
    packages = [(path, names.PACKAGE) for p in chosen for path in made[p.id]] + [
        (path, names.KEYRING_DEB if path.endswith(".deb") else names.KEYRING_RPM)
        for path in keyrings]
    repository.make(new_site, [p for p in packages if p[0].endswith(".deb")],
                    [p for p, _ in packages if p.endswith(".rpm")], epoch, signers, previous)
    held = repository.versions(new_site)
    if previous:
        site.carry(previous.root, previous.releases, new_site, previous.signatures)
    site.settle_top(new_site, out)
    page.write(new_site, os.path.basename(folder), certificate)
    # The pages' own checks, before anything is published.
    page.check(new_site)
    site.settle(new_site)

    # Everything has passed: the site takes the old one's place in one
    # step, so that build/site is always one site, whole.
    supervise.replace(new_site, SITE)
    where = os.path.relpath(SITE, project.ROOT)
    say(f"{len(listed)} files and {names.SUMS} in {where}/{folder}")
    say(f"the repositories in {where}/deb and {where}/rpm hold "
        + (", ".join(held) or "no version of draw") + ("" if signers else ", unsigned"))


def worker(argv):
    """The release itself, in the process group of its own that the
    release which started it ends if it must stop."""
    scratch = os.environ[supervise.SCRATCH]
    supervise.orphan_guard(BUILD)
    try:
        release(argv, scratch)
    except project.Stop as e:
        print("release: " + " ".join(str(e).split()), file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    if os.environ.get(supervise.SCRATCH):
        sys.exit(worker(sys.argv[1:]))
    sys.exit(supervise.main(sys.argv[1:], __doc__, BUILD))

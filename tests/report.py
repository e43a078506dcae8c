"""How the test scripts report: a line a check, "ok - NAME" or
"not ok - NAME: WHAT IS WRONG", and "ok - NAME # SKIP WHY" for one that
does not apply; last, "N passed, N failed, N skipped".  Also what the tests of release files share: their command line, and the
check of the program a Linux package holds."""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "packaging"))
from draw_release import names, platforms, project  # noqa: E402


class Report:
    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def check(self, name, found):
        """found: what is wrong, as a list of texts; empty when nothing."""
        if found:
            self.failed += 1
            print(f"not ok - {name}: " + "; ".join(found))
        else:
            self.passed += 1
            print(f"ok - {name}")
        sys.stdout.flush()

    def skip(self, name, why):
        self.skipped += 1
        print(f"ok - {name} # SKIP {why}")

    def close(self):
        """Prints the count and returns the exit status."""
        print(f"{self.passed} passed, {self.failed} failed, "
              f"{self.skipped} skipped")
        return 1 if self.failed else 0


def release_file_args(argv, kind, *options):
    """Parses a release file test's command line:
    --platform KEY --dir DIR --build-dir DIR --source-dir DIR
    [--OPTION VALUE...] [-- EMULATOR...], with OPTIONS ("name", required)
    for the test's own.  Returns the arguments, with the platform's row as
    .row, the project's facts as .facts, its version as .version, the
    release's time (SOURCE_DATE_EPOCH, which packaging/release sets) as
    .epoch and the path of the platform's file of KIND (names.py's) as
    .file; the emulator as a list; and a Report.  Exits with a report when
    the file is missing."""
    split = argv.index("--") if "--" in argv else len(argv)
    ap = argparse.ArgumentParser()
    for name in ("platform", "dir", "build-dir", "source-dir"):
        ap.add_argument("--" + name, required=True)
    for name, required in options:
        ap.add_argument("--" + name, required=required)
    args = ap.parse_args(argv[:split])
    args.row = platforms.pick([args.platform])[0]
    args.facts = project.load(args.source_dir)
    args.version = args.facts.version
    args.epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "-1"))
    name = names.of_platform(args.row, args.version, args.facts.package_release).get(
        kind) if kind != "source" else names.source(args.version)
    args.file = os.path.join(args.dir, name or f"(no {kind} for {args.platform})")
    report = Report()
    if not os.path.exists(args.file):
        report.check("the file", [f"{args.file} is missing: run packaging/release"])
        sys.exit(report.close())
    if args.epoch < 0:
        report.check("the time", ["SOURCE_DATE_EPOCH is not set: packaging/release sets it"])
        sys.exit(report.close())
    return args, argv[split + 1:], report


def unstripped_sections(program, name):
    """What is wrong with PROGRAM, shown as NAME, as a packaged Linux
    program: the sections that stripping, and the build's removal of
    .comment, should have left out."""
    sections = subprocess.run(["readelf", "-S", "-W", program], check=True,
                              stdout=subprocess.PIPE).stdout
    return [f"{name} has {section.decode()}"
            for section in (b".symtab", b".debug", b".comment")
            if section in sections]

"""How the test scripts report: a line a check, "ok - NAME" or
"not ok - NAME: WHAT IS WRONG", and "ok - NAME # SKIP WHY" for one that
does not apply; last, "N passed, N failed, N skipped".  Also what the tests of release files share: their command line, and the
check of the program a Linux package holds."""

import argparse
import json
import os
import subprocess
import sys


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


def release_file_args(argv, *options):
    """Parses a release file test's command line:
    --facts RELEASE_JSON --source-dir DIR [--OPTION VALUE...] FILE
    [-- EMULATOR...], with OPTIONS ("name", required) for the test's own.
    Returns the arguments, with the build's release.json as .facts and its
    version as .version, the emulator as a list, and a Report; exits with
    a report when FILE is missing."""
    split = argv.index("--") if "--" in argv else len(argv)
    ap = argparse.ArgumentParser()
    ap.add_argument("--facts", required=True)
    ap.add_argument("--source-dir", required=True)
    for name, required in options:
        ap.add_argument("--" + name, required=required)
    ap.add_argument("file")
    args = ap.parse_args(argv[:split])
    with open(args.facts) as f:
        args.facts = json.load(f)
    args.version = args.facts["version"]
    report = Report()
    if not os.path.exists(args.file):
        report.check("the file", [f"{args.file} is missing: run cpack first"])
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

"""How the test scripts report: a line a check, "ok - NAME" or
"not ok - NAME: WHAT IS WRONG", and "ok - NAME # SKIP WHY" for one that
does not apply; last, "N passed, N failed, N skipped"."""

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

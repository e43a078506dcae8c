"""The platform table, cmake/platforms.txt, as cmake/platforms.cmake reads
it (the one reader): a list of rows, each a dict of its columns, "-" as
None and abi as a list.

python3 packaging/draw_release/platforms.py COLUMN  prints that column, a
row a line.
"""

import functools
import json
import os
import subprocess
import sys

if __name__ == "__main__":
    sys.dont_write_bytecode = True
    # The package's folder in place of the script's own, whose rpm.py
    # would stand for python3-rpm.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from draw_release import project  # noqa: E402

READER = os.path.join(project.ROOT, "cmake", "platforms.cmake")


@functools.lru_cache(maxsize=None)
def _read(reader):
    p = subprocess.run([project.CMAKE, "-P", reader], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    if p.returncode:
        # CMake's message, without its "CMake Error at ..." frame.
        lines = [l.strip() for l in p.stderr.splitlines()
                 if l.strip() and not l.startswith(("CMake Error", "Call Stack"))
                 and "(draw_platform" not in l]
        raise project.Stop(" ".join(lines) or f"{reader} exited {p.returncode}")
    return json.loads(p.stdout)


def rows(reader=READER):
    return [dict(row) for row in _read(reader)]


def pick(ids, reader=READER):
    """The rows of IDS, in the table's order; every row without IDS.  An
    unknown id stops the program, naming it."""
    table = rows(reader)
    unknown = [i for i in ids if i not in {row["id"] for row in table}]
    if unknown:
        raise project.Stop(f"no platform {' '.join(unknown)} in cmake/platforms.txt")
    return [row for row in table if not ids or row["id"] in ids]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        for row in rows():
            if sys.argv[1] not in row:
                sys.exit(__doc__)
            print(row[sys.argv[1]] or "-")
    except project.Stop as e:
        sys.exit(f"platforms.py: {e}")

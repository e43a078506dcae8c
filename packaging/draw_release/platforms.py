"""The platform table, cmake/platforms.txt, as Python reads it: a list of
rows, each a dict of its columns, "-" as None and abi as a list.

python3 packaging/draw_release/platforms.py COLUMN  prints that column, a
row a line.
"""

import os
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "cmake", "platforms.txt")
COLUMNS = ["key", "triple", "system", "processor", "qemu", "deb", "rpm",
           "compiler", "format", "machine", "abi", "cpu", "uname", "floor",
           "name"]


def rows(path=TABLE):
    found = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != len(COLUMNS):
                sys.exit(f"{path}: not {len(COLUMNS)} columns: {line.strip()}")
            row = {k: (None if v == "-" else v) for k, v in zip(COLUMNS, cells)}
            row["abi"] = row["abi"].split(";") if row["abi"] else []
            found.append(row)
    return found


def pick(keys, path=TABLE):
    """The rows of KEYS, in the table's order; every row without KEYS.  An
    unknown key stops the program, naming it."""
    table = rows(path)
    unknown = [k for k in keys if k not in {row["key"] for row in table}]
    if unknown:
        sys.exit(f"no platform {' '.join(unknown)} in cmake/platforms.txt")
    return [row for row in table if not keys or row["key"] in keys]


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in COLUMNS:
        sys.exit(__doc__)
    for row in rows():
        print(row[sys.argv[1]] or "-")

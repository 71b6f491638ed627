#!/usr/bin/env python3
"""Dump a CSV export as Python's csv module reads it, for the export tests.

usage: read_csv.py FILE [ROWS]   (same arguments and output as read_xls.py)
The first line is B<TAB>1 when the file starts with a UTF-8 byte-order mark.
Cells of the header and of the first column are text, and so are empty cells
(the values of a record made without a link); every other cell must read as
a float with Python's own float(), so a decimal comma would fail.
"""
import csv
import sys


def main():
    path = sys.argv[1]
    wanted_arg = sys.argv[2] if len(sys.argv) > 2 else "all"
    with open(path, "rb") as f:
        bom = f.read(3) == b"\xef\xbb\xbf"
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    ncols = max((len(r) for r in rows), default=0)
    out = ["B\t%d" % bom, "S\tcsv\t%d\t%d" % (len(rows), ncols)]
    if wanted_arg == "all":
        wanted = range(len(rows))
    else:
        wanted = []
        for part in wanted_arg.split(","):
            r = int(part)
            if r < 0:
                r += len(rows)
            if 0 <= r < len(rows):
                wanted.append(r)
    for r in wanted:
        cells = []
        for c, text in enumerate(rows[r]):
            if r == 0 or c == 0 or text == "":
                cells.append("t:" + text)
            else:
                cells.append("n:" + repr(float(text)))
        out.append("R\t%d\t" % r + "\t".join(cells))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()

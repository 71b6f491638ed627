#!/usr/bin/env python3
"""Dump an .xls workbook as xlrd sees it, for the export tests.

usage: read_xls.py FILE [ROWS]
ROWS is "all" or a comma list of row numbers per sheet (negative counts from
the end); default "all". Output, UTF-8, one line each:
  S<TAB>name<TAB>nrows<TAB>ncols
  R<TAB>row<TAB>cell<TAB>cell...   cell: t:text | n:repr(float) | e: | ?:type
"""
import sys

import xlrd


def cell_text(cell):
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return "t:" + cell.value
    if cell.ctype == xlrd.XL_CELL_NUMBER:
        return "n:" + repr(cell.value)
    if cell.ctype == xlrd.XL_CELL_EMPTY:
        return "e:"
    return "?:%d" % cell.ctype


def main():
    path = sys.argv[1]
    rows = sys.argv[2] if len(sys.argv) > 2 else "all"
    book = xlrd.open_workbook(path)
    out = []
    for sheet in book.sheets():
        out.append("S\t%s\t%d\t%d" % (sheet.name, sheet.nrows, sheet.ncols))
        if rows == "all":
            wanted = range(sheet.nrows)
        else:
            wanted = []
            for part in rows.split(","):
                r = int(part)
                if r < 0:
                    r += sheet.nrows
                if 0 <= r < sheet.nrows:
                    wanted.append(r)
        for r in wanted:
            out.append("R\t%d\t" % r + "\t".join(cell_text(c) for c in sheet.row(r)))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()

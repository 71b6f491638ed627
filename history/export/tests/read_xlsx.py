#!/usr/bin/env python3
"""Dump an .xlsx workbook for the export tests, with nothing but the standard
library: quick enough for a full day, where gnumeric takes half a minute.

usage: read_xlsx.py FILE [ROWS]   (same arguments and output as read_xls.py)
"""
import html
import re
import sys
import zipfile

SHEET = re.compile(rb'<sheet [^>]*name="([^"]*)"[^>]*r:id="([^"]*)"')
REL = re.compile(rb'<Relationship [^>]*Id="([^"]*)"[^>]*Target="([^"]*)"')
CELL = re.compile(rb'<c r="([A-Z]+)\d+"(?: s="\d+")?(?: t="(\w+)")?(?:/>|>(.*?)</c>)', re.S)
VALUE = re.compile(rb"<v>(.*?)</v>", re.S)
TEXT = re.compile(rb"<t[^>]*>(.*?)</t>", re.S)


def cell_text(kind, body):
    if kind == b"inlineStr":
        return "t:" + html.unescape("".join(t.decode() for t in TEXT.findall(body)))
    if not kind or kind == b"n":
        m = VALUE.search(body or b"")
        return "n:" + repr(float(m.group(1))) if m else "e:"
    return "?:" + kind.decode()


def rows_of(xml):
    """Start offsets of every <row> element."""
    starts = []
    pos = xml.find(b"<row ")
    while pos >= 0:
        starts.append(pos)
        pos = xml.find(b"<row ", pos + 5)
    return starts


def main():
    path = sys.argv[1]
    wanted_arg = sys.argv[2] if len(sys.argv) > 2 else "all"
    out = []
    with zipfile.ZipFile(path) as z:
        rels = dict(REL.findall(z.read("xl/_rels/workbook.xml.rels")))
        for name, rid in SHEET.findall(z.read("xl/workbook.xml")):
            xml = z.read("xl/" + rels[rid].decode())
            starts = rows_of(xml)
            n = len(starts)
            if wanted_arg == "all":
                wanted = range(n)
            else:
                wanted = sorted({int(p) + n if int(p) < 0 else int(p) for p in wanted_arg.split(",")})
            lines = []
            ncols = 0
            for r in wanted:
                if not 0 <= r < n:
                    continue
                end = xml.find(b"</row>", starts[r])
                cells = [cell_text(kind, body) for _, kind, body in CELL.findall(xml[starts[r]:end])]
                ncols = max(ncols, len(cells))
                lines.append("R\t%d\t" % r + "\t".join(cells))
            out.append("S\t%s\t%d\t%d" % (html.unescape(name.decode()), n, ncols))
            out.extend(lines)
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()

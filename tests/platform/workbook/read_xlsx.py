#!/usr/bin/env python3
"""Reads the first worksheet of an XML workbook with openpyxl, an independent reader,
and prints its cells as JSON: one object per cell with its row and column (0-based),
kind (s text, n number, b Boolean, d date or time as the workbook's serial number),
value, number format, font (name, size, bold, italic, colour), fill colour and
horizontal alignment."""
import datetime
import json
import sys

import openpyxl
from openpyxl.utils.datetime import to_excel


def colour(c):
    if c is None or c.type != "rgb" or c.rgb in (None, "00000000"):
        return None
    return c.rgb[-6:].upper()


def main(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    cells = []
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            v = c.value
            if isinstance(v, bool):
                kind = "b"
            elif isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
                kind, v = "d", to_excel(v)
            elif isinstance(v, (int, float)):
                kind = "n"
            elif v is None:
                kind = ""
            else:
                kind = "s"
            fill = c.fill.fgColor if c.fill is not None and c.fill.fill_type == "solid" else None
            cells.append({
                "row": c.row - 1, "col": c.column - 1, "kind": kind, "value": v,
                "format": c.number_format, "font": c.font.name, "size": c.font.sz,
                "bold": bool(c.font.b), "italic": bool(c.font.i), "color": colour(c.font.color),
                "fill": colour(fill), "align": c.alignment.horizontal,
            })
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
    json.dump({"cells": cells, "widths": widths, "comments": wb.properties.description}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

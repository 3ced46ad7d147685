#!/usr/bin/env python3
"""Writes the sample workbook and opens it with one real spreadsheet program.

Usage: workbook_readers_test.py {openpyxl|gnumeric|libreoffice|sheetjs} PATH_TO_sample_workbook

Checks the sheet names, the cells (text with markup characters, Unicode, empty cells, whole and
fractional numbers) and, where the program exposes them, the auto filters, cell formats and column
widths; and that texts holding control characters, carriage returns and what looks like the
format's own escape come back as they were written.
"""

import csv
import gzip
import re
import xml.etree.ElementTree as ET
from pathlib import Path

from spreadsheet_readers import (LIBREOFFICE_CSV, column_letters, convert_with_libreoffice, expect,
                                 read_csv, read_with_sheetjs, run, run_reader_check, text_rows)

NAMES = ["Client Totals", "Empty", "Zip Totals", "Wide"]
FILTERS = {"Client Totals": "A1:E5", "Empty": "A1:A1", "Zip Totals": "A1:B251", "Wide": "A1:AB2"}

# Every sheet's values by row; None is an empty cell.
CLIENT_ROWS = [
    ["Client", "ZIP", "Gross", "Net", 2024],
    ['Tom & Jerry <Co> "Q"', "97201", 1234.5, 1000, None],
    ["Zo\u00eb \u00c6r\u00f8 \u6771\u4eac \U0001F600", "02134", 0.1, -2.25, None],
    ["O'Brien", None, None, 7, None],
    ["two\nlines", None, None, None, None],
]
VALUES = {
    "Client Totals": CLIENT_ROWS,
    "Empty": [],
    "Zip Totals": [["ZIP", "Net"]] + [[str(97000 + i), i * 1.5] for i in range(250)],
    "Wide": [[f"Column {j}" for j in range(1, 29)], [None] * 27 + [-42]],
}

# Texts as the writer gets them (bytes), each written into one row of the sheet "Texts".
TEXTS = [
    b"\x1b[2J\x1b]0;Injected title\x07Name",  # terminal escape sequences
    bytes(c for c in range(1, 32) if c not in (9, 10, 13)),  # every other C0 control
    b"carriage\rreturn",
    b"line\r\nbreak\n\rand\ttab",
    b"_x0041_ stays _x005F_ and _x001b_",  # the format's escape, literally
    "U+FFFE \ufffe U+FFFF \uffff".encode(),
    "Tom & \"Jerry\" <Co> Zo\u00eb \U0001F600".encode(),
    b"bad \xff byte",  # not UTF-8: no character to keep
]
TEXTS_SHEET = "Texts"
ESCAPED = re.compile(r"_x[0-9A-Fa-f]{4}_")


def texts_written():
    """The texts as every reader should hold them: the input, invalid bytes as U+FFFD."""
    return [t.decode("utf-8", errors="replace") for t in TEXTS]


def escape_spelled_out(text):
    """The text as a reader that does not decode the format's _xHHHH_ escape shows it: the
    escape of each character XML cannot carry, and of each literal escape, spelled out."""
    text = ESCAPED.sub(lambda m: "_x005F" + m.group(0), text)
    return "".join(f"_x{ord(c):04X}_" if (ord(c) < 32 and c not in "\t\n\r")
                   or c in "\ufffe\uffff" else c for c in text)


def check_openpyxl(workbook, folder):
    import openpyxl

    wb = openpyxl.load_workbook(workbook)
    expect(wb.sheetnames, NAMES + [TEXTS_SHEET], "sheet names")
    for name in NAMES:
        ws = wb[name]
        expect(ws.auto_filter.ref, FILTERS[name], f"{name}: auto filter")
        values = [list(row) for row in ws.iter_rows(values_only=True)]
        expect(values, VALUES[name], f"{name}: values")
    ws = wb["Client Totals"]
    expect([c.font.b for c in ws[1]], [True] * 5, "header row bold")
    expect([c.font.b for c in ws[2]], [False] * 5, "second row not bold")
    expect(ws["E1"].number_format, "General", "number in the header row")
    expect([ws[r].number_format for r in ("C2", "D2", "D3")], ["#,##0.00"] * 3, "number format")
    expect(ws["A2"].number_format, "General", "text below the header")
    widths = {k: d.width for k, d in ws.column_dimensions.items()}
    expect(widths, {"A": 22, "B": 12, "C": 12, "D": 12, "E": 12}, "column widths")
    expect(wb["Empty"].column_dimensions["A"].width, 12, "width in an empty sheet")
    # openpyxl does not decode the _xHHHH_ escape of inline text; everything else is exact.
    texts = [row[0] for row in wb[TEXTS_SHEET].iter_rows(values_only=True)]
    expect(texts, [escape_spelled_out(t) for t in texts_written()], "texts")


def check_sheetjs(workbook, folder):
    data = read_with_sheetjs(workbook)
    expect(data["names"], NAMES + [TEXTS_SHEET], "sheet names")
    cells = data["sheets"][TEXTS_SHEET]["cells"]
    texts = [cells[f"A{r}"]["v"] for r in range(1, len(TEXTS) + 1)]
    expect(texts, texts_written(), "texts")
    for name in NAMES:
        sheet = data["sheets"][name]
        expect(sheet["autofilter"], FILTERS[name], f"{name}: auto filter")
        cells = sheet["cells"]
        for r, row in enumerate(VALUES[name], start=1):
            for c, value in enumerate(row):
                ref = column_letters(c + 1) + str(r)
                cell = cells.get(ref)
                if value is None:  # absent, or a stub cell of type "z"
                    expect(cell and cell["t"], cell and "z", f"{name}!{ref}")
                    continue
                kind = "n" if isinstance(value, (int, float)) else "s"
                expect((cell["t"], cell["v"]), (kind, value), f"{name}!{ref}")
                if kind == "n":
                    expect(cell["z"], "General" if r == 1 else "#,##0.00", f"{name}!{ref} format")


def check_gnumeric(workbook, folder):
    run(["ssconvert", "-S", str(workbook), str(folder / "sheet_%n.csv")])
    for index, name in enumerate(NAMES):
        expect(read_csv(folder / f"sheet_{index}.csv"), text_rows(VALUES[name]), f"{name}: cells")
    # Gnumeric's own file format shows the names and filters it read.
    run(["ssconvert", str(workbook), str(folder / "book.gnumeric")])
    # Its file holds carriage returns raw, which an XML parser would read as line feeds.
    book = gzip.decompress((folder / "book.gnumeric").read_bytes()).replace(b"\r", b"&#13;")
    root = ET.fromstring(book)
    ns = {"gnm": "http://www.gnumeric.org/v10.dtd"}
    sheets = root.findall("gnm:Sheets/gnm:Sheet", ns)
    expect([s.findtext("gnm:Name", namespaces=ns) for s in sheets], NAMES + [TEXTS_SHEET],
           "sheet names")
    filters = {
        s.findtext("gnm:Name", namespaces=ns): [f.get("Area") for f in s.findall("gnm:Filters/gnm:Filter", ns)]
        for s in sheets if s.findtext("gnm:Name", namespaces=ns) != TEXTS_SHEET
    }
    # Gnumeric names a one-cell range by its one cell.
    expected = {name: [ref.replace("A1:A1", "A1")] for name, ref in FILTERS.items()}
    expect(filters, expected, "auto filters")
    # Gnumeric does not decode the _xHHHH_ escape either; its own file keeps carriage returns,
    # which its CSV export would not.
    cells = sheets[-1].findall("gnm:Cells/gnm:Cell", ns)
    expect([c.text for c in cells], [escape_spelled_out(t) for t in texts_written()], "texts")


def check_libreoffice(workbook, folder):
    # All sheets, UTF-8, raw values; one start of the program with a fresh profile.
    convert_with_libreoffice([workbook], LIBREOFFICE_CSV, folder / "out", folder)
    exported = sorted(p.name for p in (folder / "out").iterdir())
    expect(exported, sorted(f"{workbook.stem}-{name}.csv" for name in NAMES + [TEXTS_SHEET]),
           "one file per sheet")
    for name in NAMES:
        rows = read_csv(folder / "out" / f"{workbook.stem}-{name}.csv")
        expect(rows, text_rows(VALUES[name]), f"{name}: cells")
    # LibreOffice holds a line break in a cell as one line feed, so CR LF and LF CR become one.
    with open(folder / "out" / f"{workbook.stem}-{TEXTS_SHEET}.csv", newline="", encoding="utf-8") as f:
        texts = [row[0] for row in csv.reader(f)]
    expect(texts, [re.sub("\r\n|\n\r", "\n", t) for t in texts_written()], "texts")


CHECKS = {
    "openpyxl": check_openpyxl,
    "sheetjs": check_sheetjs,
    "gnumeric": check_gnumeric,
    "libreoffice": check_libreoffice,
}


def write_sample(folder, writer):
    workbook = folder / "sample.xlsx"
    (folder / "texts").write_bytes(b"\0".join(TEXTS))
    run([writer, str(workbook), str(folder / "texts")])
    return workbook


def main():
    reader = run_reader_check(CHECKS, __doc__, write_sample)
    print(f"{reader}: read the sample workbook as written")


if __name__ == "__main__":
    main()

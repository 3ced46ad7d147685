#!/usr/bin/env python3
"""Writes reports from the bundled examples with ziptally and opens them with one real spreadsheet
program.

Usage: report_readers_test.py {openpyxl|gnumeric|libreoffice|sheetjs} PATH_TO_ziptally SOURCE_DIR

Two reports: the full one with diagnostics and the zip-only one, both with the lookup workbook
beside the program. Checks the sheet names of each mode, a few cells of every sheet with their
type (ZIPs and percents stay text, amounts and counts are numbers) and, where the program
exposes them, the auto filters.
"""

import gzip
import xml.etree.ElementTree as ET
from pathlib import Path

from spreadsheet_readers import (column_number, convert_with_libreoffice, expect, read_with_sheetjs,
                                 run, run_reader_check)

MODES = {
    "full": ["--diagnostics"],
    "zip-only": ["--output-mode", "zip-only"],
}
SHEETS = {
    "full": ["Client Totals", "Zip Totals", "Unmatched", "Apportionment", "Preflight Checks",
             "Match Diagnostics"],
    "zip-only": ["Zip Totals", "Apportionment"],
}
# The examples hold 42 clients and 294 transaction rows; "Preflight Checks" depends on the date of
# the run, so its range is taken from the findings the tool printed.
FILTERS = {
    "Client Totals": "A1:E43",
    "Zip Totals": "A1:E41",
    "Unmatched": "A1:G12",
    "Apportionment": "A1:G53",
    "Match Diagnostics": "A1:L295",
}
# A few cells of each sheet: text, a number, or None for an empty cell.
CELLS = {
    "Client Totals": {"A1": "Client Name", "E1": "Transaction Count", "A2": "Gideon Marsh",
                      "B2": None, "C2": 1320.25, "E2": 6, "B3": None, "B4": "94110"},
    "Zip Totals": {"A1": "Zip Code", "A2": "94110", "C2": 786.47, "D2": 1, "E2": 5,
                   "A41": "Unmatched", "D41": 0},
    "Unmatched": {"A1": "Source Row", "A2": 13, "C2": "Bram Okafor-Lee",
                  "E2": "no zip code found", "F2": 480.25, "B2": None},
    "Apportionment": {"A1": "Apportionment Summary", "A2": "Category", "A3": "Portland",
                      "B3": 25904.94, "C3": "55.36%", "D3": 19, "A10": "Total Net",
                      "B10": 46793.7, "C10": "100.00%", "D10": 40, "A11": None,
                      "A12": "ZIP/Bucket Detail", "A13": "ZIP Code or Bucket", "G13": "Oregon",
                      "A15": "97005", "D15": None, "F15": "Yes", "G15": "Yes"},
    "Preflight Checks": {"A1": "Severity", "B1": "Check", "C1": "Details"},
    "Match Diagnostics": {"A2": 2, "B2": "matched", "D2": "odile marchetti",
                          "G2": "Odile Marchetti", "H2": "97123", "I2": "exact client name",
                          "J2": None, "K2": 480.5, "L2": 466.27},
}


def expect_cells(read_cell, mode):
    """`read_cell(sheet, ref)` gives a str, a number or None."""
    for name in SHEETS[mode]:
        for ref, value in CELLS[name].items():
            actual = read_cell(name, ref)
            what = f"{mode}: {name}!{ref}"
            if isinstance(value, (int, float)):
                if isinstance(actual, str) or actual is None or abs(actual - value) > 1e-9:
                    raise AssertionError(f"{what}: expected the number {value!r}, got {actual!r}")
            else:
                expect(actual, value, what)


def expected_filters(mode, findings):
    filters = {name: FILTERS.get(name) for name in SHEETS[mode]}
    if "Preflight Checks" in filters:
        filters["Preflight Checks"] = f"A1:C{findings + 1}"
    return filters


# --- The readers: each checks both reports ---------------------------------------------------------

def check_openpyxl(reports, folder):
    import openpyxl

    for mode, (workbook, findings) in reports.items():
        wb = openpyxl.load_workbook(workbook)
        expect(wb.sheetnames, SHEETS[mode], f"{mode}: sheet names")
        expect({name: wb[name].auto_filter.ref for name in wb.sheetnames},
               expected_filters(mode, findings), f"{mode}: auto filters")
        expect_cells(lambda name, ref: wb[name][ref].value, mode)
        # Only the first row is bold; numbers below it, counts included, show two decimals.
        ws = wb["Apportionment"]
        expect([ws[ref].font.b for ref in ("A1", "A2", "A12", "A13")], [True, False, False, False],
               f"{mode}: bold title only")
        expect([ws[ref].number_format for ref in ("B3", "D3")], ["#,##0.00"] * 2,
               f"{mode}: number format")


def check_sheetjs(reports, folder):
    for mode, (workbook, findings) in reports.items():
        data = read_with_sheetjs(workbook)
        expect(data["names"], SHEETS[mode], f"{mode}: sheet names")
        expect({name: data["sheets"][name]["autofilter"] for name in data["names"]},
               expected_filters(mode, findings), f"{mode}: auto filters")

        def read_cell(name, ref):
            cell = data["sheets"][name]["cells"].get(ref)
            if cell is None or cell["t"] == "z":
                return None
            expect(cell["t"] in ("s", "n"), True, f"{name}!{ref} type {cell['t']}")
            return cell["v"]

        expect_cells(read_cell, mode)


def check_gnumeric(reports, folder):
    # Gnumeric's own file format shows the names, the filters and each cell's type.
    ns = {"gnm": "http://www.gnumeric.org/v10.dtd"}
    for mode, (workbook, findings) in reports.items():
        book = folder / f"{workbook.stem}.gnumeric"
        run(["ssconvert", str(workbook), str(book)])
        root = ET.fromstring(gzip.decompress(book.read_bytes()))
        sheets = {s.findtext("gnm:Name", namespaces=ns): s
                  for s in root.findall("gnm:Sheets/gnm:Sheet", ns)}
        expect(list(sheets), SHEETS[mode], f"{mode}: sheet names")
        filters = {name: [f.get("Area") for f in s.findall("gnm:Filters/gnm:Filter", ns)]
                   for name, s in sheets.items()}
        expect(filters, {name: [ref] for name, ref in expected_filters(mode, findings).items()},
               f"{mode}: auto filters")

        def read_cell(name, ref):
            col, row = column_number(ref)
            for cell in sheets[name].findall("gnm:Cells/gnm:Cell", ns):
                if int(cell.get("Row")) == row - 1 and int(cell.get("Col")) == col - 1:
                    kind = cell.get("ValueType")
                    if kind == "60":  # string
                        return cell.text
                    expect(kind, "40", f"{name}!{ref} value type")  # float
                    return float(cell.text)
            return None

        expect_cells(read_cell, mode)


def check_libreoffice(reports, folder):
    # One start of the program with a fresh profile converts both reports to flat OpenDocument,
    # which shows the sheet names and each cell's type. LibreOffice shows an .xlsx auto filter
    # only when the workbook also defines a hidden filter range name, which the writer does not,
    # so the filters are not checked here.
    out = folder / "libreoffice"
    convert_with_libreoffice([workbook for workbook, _ in reports.values()], "fods", out, folder)
    table = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
    office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
    for mode, (workbook, _) in reports.items():
        root = ET.parse(out / f"{workbook.stem}.fods").getroot()
        grids = {}
        for sheet in root.iter(f"{{{table}}}table"):
            grid = []
            for row in sheet.iter(f"{{{table}}}table-row"):
                cells = []
                for cell in row:
                    if cell.tag not in (f"{{{table}}}table-cell", f"{{{table}}}covered-table-cell"):
                        continue
                    kind = cell.get(f"{{{office}}}value-type")
                    if kind == "float":
                        value = float(cell.get(f"{{{office}}}value"))
                    elif kind == "string":
                        value = "\n".join("".join(p.itertext()) for p in cell.iter(f"{{{text}}}p"))
                    else:
                        expect(kind, None, "cell value type")
                        value = None
                    repeat = int(cell.get(f"{{{table}}}number-columns-repeated", "1"))
                    cells.extend([value] * min(repeat, 64))
                repeat = int(row.get(f"{{{table}}}number-rows-repeated", "1"))
                grid.extend([cells] * min(repeat, 1024))
            grids[sheet.get(f"{{{table}}}name")] = grid
        expect(list(grids), SHEETS[mode], f"{mode}: sheet names")

        def read_cell(name, ref):
            col, row = column_number(ref)
            grid = grids[name]
            if row > len(grid) or col > len(grid[row - 1]):
                return None
            return grid[row - 1][col - 1]

        expect_cells(read_cell, mode)


CHECKS = {
    "openpyxl": check_openpyxl,
    "sheetjs": check_sheetjs,
    "gnumeric": check_gnumeric,
    "libreoffice": check_libreoffice,
}


def write_reports(folder, ziptally, source):
    source = Path(source)
    reports = {}
    for mode, options in MODES.items():
        workbook = folder / f"report-{mode}.xlsx"
        printed = run([
            ziptally, "--clients", str(source / "examples" / "clients.csv"),
            "--transactions", str(source / "examples" / "transactions.csv"),
            "--output", str(workbook), *options,
        ])
        findings = sum(1 for line in printed.splitlines() if line.startswith("- ["))
        reports[mode] = (workbook, findings)
    return reports


def main():
    reader = run_reader_check(CHECKS, __doc__, write_reports)
    print(f"{reader}: read the full and the zip-only report as written")


if __name__ == "__main__":
    main()

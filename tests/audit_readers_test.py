#!/usr/bin/env python3
"""Writes an audited report from the bundled examples with ziptally and opens its "Apportionment
Worksheet" with one real spreadsheet program.

Usage: audit_readers_test.py {openpyxl|gnumeric|libreoffice|sheetjs} PATH_TO_ziptally SOURCE_DIR

openpyxl and SheetJS read the stored formulas' cached values: each equals the report's own figure
on the "Apportionment" sheet, to the cent. Gnumeric and LibreOffice recalculate the formulas: each
gives its cached value; and in a copy where one ZIP leaves the Portland category, the Portland net
and share move by exactly that ZIP's net.
"""

import csv
from pathlib import Path

from spreadsheet_readers import (LIBREOFFICE_CSV, convert_with_libreoffice, expect,
                                 read_with_sheetjs, run, run_reader_check)

CATEGORIES = ["Portland", "Multnomah", "Trimet", "Oregon"]
SHEETS = ["Client Totals", "Zip Totals", "Unmatched", "Apportionment", "Preflight Checks", "Audit",
          "Monthly Coverage", "Apportionment Worksheet"]
WORKSHEET = "Apportionment Worksheet"
FIRST_ZIP_ROW = 8  # the ZIP table's first row; its header is row 7
CENT = 0.005 + 1e-9


def prepare(folder, ziptally, source_dir):
    examples = Path(source_dir) / "examples"
    report = folder / "audited.xlsx"
    out = run([ziptally, "--clients", str(examples / "clients.csv"), "--transactions",
               str(examples / "transactions.csv"), "--output", str(report), "--with-audit"])
    expect("Audit mismatch" in out, False, "no control total fails")

    # The copy a preparer makes: one ZIP of the Portland column cleared, the rest as written.
    import openpyxl

    book = openpyxl.load_workbook(report)
    sheet = book[WORKSHEET]
    moved_row = next(r for r in range(FIRST_ZIP_ROW, sheet.max_row + 1)
                     if sheet.cell(r, 3).value == "Yes" and (sheet.cell(r, 2).value or 0) > 0)
    moved_net = sheet.cell(moved_row, 2).value
    sheet.cell(moved_row, 3).value = None
    moved = folder / "moved.xlsx"
    book.save(moved)
    return report, moved, moved_net


# --- What the worksheet must show ----------------------------------------------------------------

def report_figures(report):
    """Net and share of each category as the "Apportionment" sheet shows them, and the total."""
    import openpyxl

    sheet = openpyxl.load_workbook(report)["Apportionment"]
    figures = {}
    for row in range(3, 11):
        name, net, share = (sheet.cell(row, c).value for c in (1, 2, 3))
        figures[name] = (net, float(share.rstrip("%")))
    return figures


def expect_close(actual, expected, what, within=CENT):
    if not isinstance(actual, (int, float)) or abs(actual - expected) > within:
        raise AssertionError(f"{what}: expected {expected!r} within {within}, got {actual!r}")


def expect_summary(values, figures, what, moved_net=0.0):
    """`values[category]` is (net inside, total net, share) as a program shows them."""
    total = figures["Total Net"][0]
    for category in CATEGORIES:
        net, share = figures[category]
        if category == "Portland" and moved_net:
            net -= moved_net
            share = net / total * 100
        inside, whole, shown_share = values[category]
        expect_close(inside, net, f"{what}: {category} net")
        expect_close(whole, total, f"{what}: {category} total net")
        expect_close(shown_share, share, f"{what}: {category} share")


def rows_of_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def summary_from_rows(rows):
    def number(text):
        return float(text.replace(",", ""))

    return {row[0]: tuple(number(row[c]) for c in (1, 2, 3)) for row in rows[1:5]}


# --- The readers ---------------------------------------------------------------------------------

def check_openpyxl(prepared, folder):
    import openpyxl

    report, _, _ = prepared
    expect(openpyxl.load_workbook(report).sheetnames, SHEETS, "sheet names")
    formulas = openpyxl.load_workbook(report)[WORKSHEET]
    expect([formulas.cell(2, c).value for c in (2, 3, 4)],
           [f'=SUMIF($C${FIRST_ZIP_ROW}:$C$47,"Yes",$B${FIRST_ZIP_ROW}:$B$47)',
            f"=SUM($B${FIRST_ZIP_ROW}:$B$47)", "=IF(C2=0,0,B2/C2*100)"],
           "Portland's formulas")
    cached = openpyxl.load_workbook(report, data_only=True)[WORKSHEET]
    values = {cached.cell(r, 1).value: tuple(cached.cell(r, c).value for c in (2, 3, 4))
              for r in range(2, 6)}
    expect_summary(values, report_figures(report), "cached")
    expect(cached["B2"].number_format, "#,##0.00", "number format of a formula cell")


def check_sheetjs(prepared, folder):
    report, _, _ = prepared
    data = read_with_sheetjs(report)
    expect(data["names"], SHEETS, "sheet names")
    cells = data["sheets"][WORKSHEET]["cells"]

    def value(ref):
        cell = cells[ref]
        expect(cell["t"], "n", f"{ref} type")
        return cell["v"]

    values = {cells[f"A{r}"]["v"]: (value(f"B{r}"), value(f"C{r}"), value(f"D{r}"))
              for r in range(2, 6)}
    expect_summary(values, report_figures(report), "cached")


def check_gnumeric(prepared, folder):
    report, moved, moved_net = prepared
    figures = report_figures(report)
    index = SHEETS.index(WORKSHEET)
    for name, book, net in (("recalculated", report, 0.0), ("moved", moved, moved_net)):
        out = folder / name
        out.mkdir()
        run(["ssconvert", "--recalc", "-S", str(book), str(out / "sheet%n.csv")])
        expect_summary(summary_from_rows(rows_of_csv(out / f"sheet{index}.csv")), figures,
                       f"Gnumeric, {name}", net)


def check_libreoffice(prepared, folder):
    report, moved, moved_net = prepared
    figures = report_figures(report)
    # A fresh profile that recalculates every formula on load, whatever the file caches.
    user = folder / "profile" / "user"
    user.mkdir(parents=True)
    (user / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
        'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load">'
        '<prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>'
        '</oor:items>\n', encoding="utf-8")
    out = folder / "csv"
    convert_with_libreoffice([report, moved], LIBREOFFICE_CSV, out, folder)
    for name, stem, net in (("recalculated", report.stem, 0.0), ("moved", moved.stem, moved_net)):
        rows = rows_of_csv(out / f"{stem}-{WORKSHEET}.csv")
        expect_summary(summary_from_rows(rows), figures, f"LibreOffice, {name}", net)


if __name__ == "__main__":
    checks = {"openpyxl": check_openpyxl, "gnumeric": check_gnumeric,
              "libreoffice": check_libreoffice, "sheetjs": check_sheetjs}
    reader = run_reader_check(
        checks, "usage: audit_readers_test.py {openpyxl|gnumeric|libreoffice|sheetjs} ZIPTALLY SOURCE",
        prepare)
    print(f"{reader}: the apportionment worksheet reads and recalculates to the report's figures")

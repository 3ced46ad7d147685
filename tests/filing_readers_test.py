#!/usr/bin/env python3
"""Writes reports with the "Filing Figures" sheet (ziptally --with-filing) and opens them with one
real spreadsheet program.

Usage: filing_readers_test.py {openpyxl|gnumeric|libreoffice|sheetjs} PATH_TO_ziptally SOURCE_DIR

The figures are worked out here again with Python's decimal arithmetic, from the report's own
"Zip Totals" sheet as openpyxl reads it and from the lookup file: on the bundled examples, on
generated inputs, and on inputs whose gross is zero, negative, or placed by an empty lookup.
openpyxl and SheetJS read the stored values, which must be those figures to the fourth decimal,
and the run record's `filing` must say the same. Gnumeric and LibreOffice recalculate every
formula: each gives its stored value; and in a copy where the preparer has filled in receipts
outside the card report and the base, the factor and the apportioned amount move by exactly the
arithmetic expected.
"""

import csv
import json
import random
import re
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

from spreadsheet_readers import (LIBREOFFICE_CSV, convert_with_libreoffice, expect,
                                 read_with_sheetjs, run, run_reader_check)

CATEGORIES = ["Portland", "Multnomah", "Trimet", "Oregon"]
SHEET = "Filing Figures"
COLUMNS = "BCDE"
# Sheet rows, counted from 1.
INSIDE, TOTAL, FACTOR, UNKNOWN, AT_LEAST, AT_MOST, PARTIAL, AT_MOST_PARTIAL = 8, 9, 10, 11, 12, 13, 14, 15
EXTRA_INSIDE, EXTRA_OUTSIDE, FACTOR_WITH_EXTRA, BASE, AMOUNT = 17, 18, 19, 21, 22
FOUR = Decimal("0.0001")
CENT = Decimal("0.01")


# --- The figures, worked out again ----------------------------------------------------------------

def normal_header(text):
    return re.sub(r"[^a-z0-9]+", " ", text.lower()).strip()


def read_lookup(path):
    """Each category's ZIPs and the ZIPs partly inside the district (None without that column)."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    headers = [normal_header(h) for h in rows[0]] if rows else []

    def column(name):
        key = normal_header(name)
        if key not in headers:
            return None
        i = headers.index(key)
        zips = set()
        for row in rows[1:]:
            match = re.search(r"\d{5}", row[i]) if i < len(row) else None
            if match:
                zips.add(match.group(0))
        return zips

    return {c: column(c) or set() for c in CATEGORIES}, column("Trimet (partial)")


def zip_totals(report):
    import openpyxl

    sheet = openpyxl.load_workbook(report, data_only=True)["Zip Totals"]
    return [(row[0], Decimal(str(row[1]))) for row in sheet.iter_rows(min_row=2, values_only=True)]


def factor(inside, everywhere):
    if everywhere == 0:
        return Decimal(0)
    value = (inside * 100 / everywhere).quantize(FOUR, rounding=ROUND_HALF_UP)
    return min(max(value, Decimal(0)), Decimal(100))


def expected_figures(totals, lookup):
    zips, partial_zips = lookup
    figures = {}
    for category in CATEGORIES:
        inside = unknown = partial = Decimal(0)
        everywhere = sum((gross for _, gross in totals), Decimal(0))
        for label, gross in totals:
            five = re.fullmatch(r"[0-9]{5}", label) is not None
            if label == "Portland":
                placed = category in ("Portland", "Oregon")
                undecided = not placed
            elif label == "Not Portland":
                placed, undecided = False, category != "Portland"
            else:
                placed, undecided = five and label in zips[category], not five
            if placed:
                inside += gross
            elif undecided:
                unknown += gross
            if (category == "Trimet" and partial_zips is not None and label in partial_zips
                    and not placed):
                partial += gross
        low, high = factor(inside, everywhere), factor(inside + unknown, everywhere)
        f = {"inside": inside, "total": everywhere, "unknown": unknown, "factor": low,
             "at_least": min(low, high), "at_most": max(low, high)}
        if category == "Trimet" and partial_zips is not None:
            f["partial"] = partial
            f["at_most_partial"] = max(low, high, factor(inside + partial, everywhere),
                                       factor(inside + unknown + partial, everywhere))
        figures[category] = f
    return figures


# --- The runs -------------------------------------------------------------------------------------

def write_csv(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)


def generated_inputs(folder, seed):
    """Clients in Portland, partly-inside, Oregon-only and Washington ZIPs, without a ZIP in and out
    of Portland, with a four-digit ZIP; sales, refunds and payers no client matches."""
    rng = random.Random(seed)
    zips = ["97201", "97209", "97229", "97223", "97080", "97401", "97301", "98660", "98101", "9720",
            ""]
    clients = []
    for i in range(rng.randint(3, 14)):
        zip_code = rng.choice(zips)
        city = rng.choice(["Portland", "Salem", ""]) if zip_code == "" else ""
        clients.append((f"Client {seed}-{i}", zip_code, city))
    transactions = []
    for _ in range(rng.randint(1, 40)):
        if rng.random() < 0.15:
            name = f"Walk-in {rng.randint(1, 5)}"
        else:
            name = rng.choice(clients)[0]
        gross = Decimal(rng.randint(-30000, 90000)) / 100
        kind = "Refund" if gross < 0 else "Sale"
        transactions.append((name, f"{gross}", f"{gross * Decimal('0.97'):.2f}", kind))
    c, t = folder / f"clients_{seed}.csv", folder / f"transactions_{seed}.csv"
    write_csv(c, ["Client Name", "Zip", "City"], clients)
    write_csv(t, ["Client Name", "Amount", "Net", "Transaction Type"], transactions)
    return c, t


def edge_inputs(folder):
    """(name, clients, transactions, lookup): a gross that cancels to zero, refunds larger than
    sales inside, refunds larger than all sales, an empty lookup, and a factor half way between
    two fourth decimals."""
    cases = []
    for name, rows in (("zero", [("Ann", "97201", "10.00"), ("Bo", "98660", "-10.00")]),
                       ("refunds_inside", [("Ann", "97201", "-50.00"), ("Bo", "98660", "80.00")]),
                       ("refunds_everywhere", [("Ann", "97201", "-50.00"), ("Bo", "98660", "20.00")]),
                       ("empty_lookup", [("Ann", "97201", "60.00"), ("Cy", "", "40.00")]),
                       # 1 / 3200 is 0.03125 %: exactly half way, which goes up.
                       ("half", [("Ann", "97201", "1.00"), ("Bo", "98660", "3199.00")])):
        c, t = folder / f"clients_{name}.csv", folder / f"transactions_{name}.csv"
        write_csv(c, ["Client Name", "Zip", "City"], [(n, z, "Portland") for n, z, _ in rows])
        write_csv(t, ["Client Name", "Amount", "Net", "Transaction Type"],
                  [(n, g, g, "Refund" if g.startswith("-") else "Sale") for n, _, g in rows])
        lookup = None
        if name == "empty_lookup":
            lookup = folder / "empty_lookup.csv"
            lookup.write_text("Portland,Multnomah,Trimet,Oregon\n", encoding="utf-8")
        cases.append((name, c, t, lookup))
    return cases


def report_run(folder, ziptally, name, clients, transactions, lookup, *more):
    report = folder / f"{name}.xlsx"
    record = folder / f"{name}.json"
    run([ziptally, "--clients", str(clients), "--transactions", str(transactions), "--output",
         str(report), "--apportionment-file", str(lookup), "--with-filing", "--summary-json",
         str(record), *more])
    expected = expected_figures(zip_totals(report), read_lookup(lookup))
    return {"name": name, "report": report, "record": json.loads(record.read_text()),
            "expected": expected}


def filled_copy(folder, run_):
    """The copy a preparer makes: receipts outside the card report and the base filled in."""
    import openpyxl

    rng = random.Random(run_["name"])
    book = openpyxl.load_workbook(run_["report"])
    sheet = book[SHEET]
    moved = {}
    for column, category in zip(COLUMNS, CATEGORIES):
        extra_in = Decimal(rng.randint(0, 500000)) / 100
        extra_out = Decimal(rng.randint(0, 500000)) / 100
        base = Decimal(rng.randint(-100000, 9000000)) / 100
        sheet[f"{column}{EXTRA_INSIDE}"] = float(extra_in)
        sheet[f"{column}{EXTRA_OUTSIDE}"] = float(extra_out)
        sheet[f"{column}{BASE}"] = float(base)
        f = run_["expected"][category]
        new_factor = factor(f["inside"] + extra_in, f["total"] + extra_in + extra_out)
        moved[category] = {"factor_with_extra": new_factor, "amount": base * new_factor / 100}
    path = folder / f"{run_['name']}_filled.xlsx"
    book.save(path)
    return path, moved


def prepare(folder, ziptally, source_dir):
    source = Path(source_dir)
    shipped = source / "config" / "apportionment_zips.csv"
    runs = [report_run(folder, ziptally, "examples", source / "examples" / "clients.csv",
                       source / "examples" / "transactions.csv", shipped, "--with-audit")]
    for seed in range(6):
        clients, transactions = generated_inputs(folder, seed)
        runs.append(report_run(folder, ziptally, f"generated_{seed}", clients, transactions,
                               shipped))
    for name, clients, transactions, lookup in edge_inputs(folder):
        runs.append(report_run(folder, ziptally, name, clients, transactions, lookup or shipped))
    fills = {r["name"]: filled_copy(folder, r) for r in runs}
    return runs, fills


# --- What each program must show -------------------------------------------------------------------

def stored_cells(run_):
    """(row, column) -> value of every figure as the sheet stores it, and what it must be."""
    cells = {}
    for column, category in zip(COLUMNS, CATEGORIES):
        f = run_["expected"][category]
        for row, key in ((INSIDE, "inside"), (TOTAL, "total"), (UNKNOWN, "unknown"),
                         (FACTOR, "factor"), (AT_LEAST, "at_least"), (AT_MOST, "at_most"),
                         (FACTOR_WITH_EXTRA, "factor"), (PARTIAL, "partial"),
                         (AT_MOST_PARTIAL, "at_most_partial")):
            if key in f:
                cells[(row, column)] = f[key]
        for row in (EXTRA_INSIDE, EXTRA_OUTSIDE, BASE, AMOUNT):
            cells[(row, column)] = Decimal(0)
    return cells


def expect_figure(actual, expected, what):
    """A figure to the fourth decimal: the double a program holds is the decimal's nearest."""
    if not isinstance(actual, (int, float)) or abs(Decimal(str(actual)) - expected) > Decimal("1e-9"):
        raise AssertionError(f"{what}: expected {expected}, got {actual!r}")


def check_record(run_):
    record = run_["record"]["filing"]
    expect([entry["category"] for entry in record], CATEGORIES, f"{run_['name']}: record order")
    for entry in record:
        f = run_["expected"][entry["category"]]
        what = f"{run_['name']}: record, {entry['category']}"
        for key, name in (("gross_inside", "inside"), ("gross_total", "total"),
                          ("unknown_gross", "unknown")):
            expect(entry[key], f"{f[name].quantize(CENT)}", f"{what} {key}")
        for key, name in (("factor_percent", "factor"), ("at_least_percent", "at_least"),
                          ("at_most_percent", "at_most")):
            expect(entry[key], f"{f[name]:.4f}", f"{what} {key}")
        if entry["category"] == "Trimet" and "partial" in f:
            expect(entry["partial_gross"], f"{f['partial'].quantize(CENT)}", f"{what} partial")
            expect(entry["at_most_with_partial_percent"], f"{f['at_most_partial']:.4f}",
                   f"{what} at most with partial")
        elif entry["category"] == "Trimet":
            expect((entry["partial_gross"], entry["at_most_with_partial_percent"]), (None, None),
                   f"{what}: no partly-inside ZIPs without their column")


def check_openpyxl(prepared, folder):
    import openpyxl

    runs, _ = prepared
    for run_ in runs:
        names = openpyxl.load_workbook(run_["report"]).sheetnames
        expect(names[-1], SHEET, f"{run_['name']}: the sheet comes last")
        if run_["name"] == "examples":
            expect(names[-4:-1], ["Audit", "Monthly Coverage", "Apportionment Worksheet"],
                   "the audit's sheets before it")
        stored = openpyxl.load_workbook(run_["report"], data_only=True)[SHEET]
        formulas = openpyxl.load_workbook(run_["report"])[SHEET]
        for (row, column), value in stored_cells(run_).items():
            expect_figure(stored[f"{column}{row}"].value, value, f"{run_['name']} {column}{row}")
        for column in COLUMNS:
            expect(formulas[f"{column}{FACTOR}"].value,
                   f"=IF({column}9=0,0,MIN(100,MAX(0,ROUND({column}8/{column}9*100,4))))",
                   f"{column}{FACTOR} formula")
            expect(stored[f"{column}{FACTOR}"].number_format, "#,##0.0000", "factor's format")
            expect(stored[f"{column}{INSIDE}"].number_format, "#,##0.00", "amount's format")
        check_record(run_)
    record = runs[0]["record"]["filing"]
    print("examples:", ", ".join(
        f"{e['category']} {e['factor_percent']} (at least {e['at_least_percent']}, at most "
        f"{e['at_most_percent']}" + (f", with partly-inside ZIPs {e['at_most_with_partial_percent']}"
                                     if e["category"] == "Trimet" else "") + ")"
        for e in record))


def check_sheetjs(prepared, folder):
    runs, _ = prepared
    for run_ in runs:
        data = read_with_sheetjs(run_["report"])
        cells = data["sheets"][SHEET]["cells"]
        for (row, column), value in stored_cells(run_).items():
            cell = cells[f"{column}{row}"]
            expect(cell["t"], "n", f"{run_['name']} {column}{row} type")
            expect_figure(cell["v"], value, f"{run_['name']} {column}{row}")


def figures_from_rows(rows, run_, moved=None):
    """Checks a recalculated sheet's rows (text as the program exported it) against the figures."""
    def number(row, column):
        cells = rows[row - 1] if row - 1 < len(rows) else []
        at = "ABCDE".index(column)
        text = cells[at] if at < len(cells) else ""
        return float(text.replace(",", "")) if text else None

    expected = stored_cells(run_)
    if moved:
        for column, category in zip(COLUMNS, CATEGORIES):
            expected.pop((EXTRA_INSIDE, column))
            expected.pop((EXTRA_OUTSIDE, column))
            expected.pop((BASE, column))
            expected[(FACTOR_WITH_EXTRA, column)] = moved[category]["factor_with_extra"]
            expected[(AMOUNT, column)] = moved[category]["amount"]
    return expected, number


def check_recalculated(rows, run_, moved, program):
    """Both programs export the values they calculated, not the text the cells show."""
    expected, number = figures_from_rows(rows, run_, moved)
    for (row, column), value in expected.items():
        what = f"{program}, {run_['name']}{' filled' if moved else ''} {column}{row}"
        actual = number(row, column)
        if row == AMOUNT:
            # A product of doubles: the same figure to far below a cent.
            if actual is None or abs(Decimal(str(actual)) - value) > Decimal("1e-6"):
                raise AssertionError(f"{what}: expected {value}, got {actual!r}")
        else:
            expect_figure(actual, value, what)


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def check_gnumeric(prepared, folder):
    runs, fills = prepared
    for run_ in runs:
        index = len(__import__("openpyxl").load_workbook(run_["report"]).sheetnames) - 1
        for book, moved in ((run_["report"], None), fills[run_["name"]]):
            out = folder / f"gnumeric_{run_['name']}_{'filled' if moved else 'plain'}"
            out.mkdir()
            run(["ssconvert", "--recalc", "-S", str(book), str(out / "sheet%n.csv")])
            check_recalculated(read_rows(out / f"sheet{index}.csv"), run_, moved, "Gnumeric")


def check_libreoffice(prepared, folder):
    runs, fills = prepared
    # A fresh profile that recalculates every formula on load, whatever the file stores.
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
    books = [r["report"] for r in runs] + [fills[r["name"]][0] for r in runs]
    convert_with_libreoffice(books, LIBREOFFICE_CSV, out, folder)
    for run_ in runs:
        for book, moved in ((run_["report"], None), fills[run_["name"]]):
            rows = read_rows(out / f"{Path(book).stem}-{SHEET}.csv")
            check_recalculated(rows, run_, moved, "LibreOffice")


if __name__ == "__main__":
    checks = {"openpyxl": check_openpyxl, "gnumeric": check_gnumeric,
              "libreoffice": check_libreoffice, "sheetjs": check_sheetjs}
    reader = run_reader_check(
        checks,
        "usage: filing_readers_test.py {openpyxl|gnumeric|libreoffice|sheetjs} ZIPTALLY SOURCE",
        prepare)
    print(f"{reader}: the filing figures read and recalculate to the figures worked out again")

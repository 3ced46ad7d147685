#!/usr/bin/env python3
"""Runs rowmask on small inputs and opens both de-identified workbooks with one real program.

Usage: rowmask_readers_test.py {openpyxl|libreoffice} PATH_TO_rowmask

Checks the sheet names and every cell: aliases, emptied columns, and kept text with markup
characters and Unicode.
"""

import subprocess
from pathlib import Path

from spreadsheet_readers import (LIBREOFFICE_CSV, convert_with_libreoffice, expect, read_csv,
                                 run_reader_check, text_rows)

CLIENTS_CSV = (
    "Client ID,Client,Email,City,Zip\n"
    'C-1,Ada Finch,ada@example.com,"Tom & ""Jerry"" <Co>",97201-1234\n'
    "C-2,Zo\u00eb \u00c6r\u00f8,,\u6771\u4eac,97202\n"
)
TRANSACTIONS_CSV = (
    "Date,Client Name,Memo,Transaction Type,Amount,Net\n"
    "2025-01-02,\"Finch, Ada\",Ada's class,Sale,$10.00,9.50\n"
    "01/03/25,Zed Quill,Drop-in,Sale,20,19\n"
    "2025-01-04,,Transfer,Payout,-30.00,-30.00\n"
    "2025-01-05,zo\u00eb \u00e6r\u00f8,Class <b>,Refund,(5.00),(5.00)\n"
)

# Expected sheets by workbook file; None is an empty cell.
SHEETS = {
    "anonymized_client_details.xlsx": (
        "Client Details",
        [
            ["Client ID", "Client", "Email", "City", "Zip", "Anonymous Client Code"],
            ["C-1", "Client 0001", None, 'Tom & "Jerry" <Co>', "97201-1234", "Client 0001"],
            ["C-2", "Client 0002", None, "\u6771\u4eac", "97202", "Client 0002"],
        ],
    ),
    "anonymized_transaction_report.xlsx": (
        "Transactions",
        [
            ["Date", "Client Name", "Memo", "Transaction Type", "Amount", "Net",
             "Anonymous Client Code"],
            ["2025-01-02", "Client 0001", None, "Sale", "$10.00", "9.50", "Client 0001"],
            ["01/03/25", "UNMATCHED-000001", None, "Sale", "20", "19", "UNMATCHED-000001"],
            ["2025-01-05", "Client 0002", None, "Refund", "(5.00)", "(5.00)", "Client 0002"],
        ],
    ),
}
SUMMARY = (
    "Wrote {out}/anonymized_client_details.xlsx\n"
    "Wrote {out}/anonymized_transaction_report.xlsx\n"
    "Matched anonymized transactions: 2\n"
    "Unmatched anonymized transactions: 1\n"
    "Negative payout rows removed: 1\n"
)


def check_openpyxl(out, folder):
    import openpyxl

    for file, (name, rows) in SHEETS.items():
        wb = openpyxl.load_workbook(out / file)
        expect(wb.sheetnames, [name], f"{file}: sheet names")
        values = [list(row) for row in wb[name].iter_rows(values_only=True)]
        expect(values, rows, f"{file}: cells")
        kinds = {cell.data_type for row in wb[name].iter_rows() for cell in row if cell.value}
        expect(kinds, {"s"}, f"{file}: every value is text")


def check_libreoffice(out, folder):
    # Both workbooks in one start of the program, with a fresh profile; every sheet, UTF-8.
    convert_with_libreoffice([out / file for file in SHEETS], LIBREOFFICE_CSV, folder / "csv",
                             folder)
    exported = sorted(p.name for p in (folder / "csv").iterdir())
    expected = sorted(f"{Path(file).stem}-{name}.csv" for file, (name, _) in SHEETS.items())
    expect(exported, expected, "one file per sheet")
    for file, (name, rows) in SHEETS.items():
        actual = read_csv(folder / "csv" / f"{Path(file).stem}-{name}.csv")
        expect(actual, text_rows(rows), f"{file}: cells")


CHECKS = {"openpyxl": check_openpyxl, "libreoffice": check_libreoffice}


def write_copies(folder, rowmask):
    (folder / "clients.csv").write_text(CLIENTS_CSV, encoding="utf-8")
    (folder / "transactions.csv").write_text(TRANSACTIONS_CSV, encoding="utf-8")
    out = folder / "shared"
    result = subprocess.run(
        [rowmask, "--clients", str(folder / "clients.csv"), "--transactions",
         str(folder / "transactions.csv"), "--output-dir", str(out), "--style", "fake-name",
         "--description-column", "Memo", "--keep-extra-client-columns"],
        capture_output=True, text=True)
    expect((result.returncode, result.stdout, result.stderr),
           (0, SUMMARY.format(out=out), ""), "rowmask run")
    return out


def main():
    reader = run_reader_check(CHECKS, __doc__, write_copies)
    print(f"{reader}: read both de-identified workbooks as written")


if __name__ == "__main__":
    main()

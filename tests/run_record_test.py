#!/usr/bin/env python3
"""The run record of both tools, held against what they wrote.

Usage: run_record_test.py PATH_TO_ziptally PATH_TO_rowmask SOURCE_DIR

Every figure of ziptally's record is compared with the workbook it wrote, read back with
openpyxl, and with Python's decimal arithmetic over the input cells: on the bundled examples and
on generated inputs with repeated and non-ASCII names, clients without ZIP, payouts, refunds and
amounts below a cent. rowmask's record is compared with the two workbooks it wrote. The record in
the summary file and on the progress channel are the same object; a failed run writes none and
leaves an earlier one byte for byte as it was; without the option every output stays the same.
"""

import csv
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
import zipfile
from decimal import ROUND_HALF_EVEN, ROUND_HALF_UP, Decimal
from pathlib import Path

import openpyxl

ZIPTALLY, ROWMASK, SOURCE = sys.argv[1], sys.argv[2], Path(sys.argv[3])
EXAMPLES = SOURCE / "examples"
LOOKUP = SOURCE / "config" / "apportionment_zips.csv"
CENT = Decimal("0.01")

# The report's column roles as the audit's "Settings" rows name them.
ROLE_LABELS = {
    "client_name": "Client name column",
    "zip": "Client zip column",
    "city": "Client city column",
    "client_id": "Client ID column",
    "transaction_client_id": "Transaction client ID column",
    "transaction_name": "Transaction client name column",
    "description": "Transaction description column",
    "transaction_type": "Transaction type column",
    "transaction_date": "Transaction date column",
    "transaction_zip": "Transaction zip column",
    "gross": "Gross column",
    "net": "Net column",
}


def environment():
    env = dict(os.environ)
    env.pop("LEDGERLOOM_PROGRESS_FD", None)
    return env


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, env=environment(), capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def run_with_channel(args, cwd):
    """Runs with a pipe's write end named by LEDGERLOOM_PROGRESS_FD; returns the result and what
    came through the pipe."""
    read_end, write_end = os.pipe()
    env = environment()
    env["LEDGERLOOM_PROGRESS_FD"] = str(write_end)
    child = subprocess.Popen(args, cwd=cwd, env=env, pass_fds=(write_end,),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as reader:
        channel = reader.read()
    out, err = child.communicate(timeout=300)
    return subprocess.CompletedProcess(args, child.returncode, out, err), channel


def amount(text):
    """An amount cell of the inputs, read as the tools read it: parentheses for negative, only
    digits, "." and "-" kept."""
    negative = text.strip().startswith("(") and text.strip().endswith(")")
    kept = "".join(ch for ch in text if ch in "0123456789.-")
    if kept in ("", ".", "-", "-."):
        return Decimal(0)
    value = Decimal(kept)
    return -value if negative else value


def cents(value):
    return value.quantize(CENT, rounding=ROUND_HALF_UP)


def cell_amount(value):
    """An amount cell of the workbook as an exact decimal of its shortest text."""
    return Decimal(repr(float(value)))


def percent_text(record_percent):
    return str(Decimal(record_percent).quantize(CENT, rounding=ROUND_HALF_EVEN)) + "%"


def sheet_rows(workbook, name):
    return [list(row) for row in workbook[name].iter_rows(values_only=True)]


def read_csv_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


# --- Generated inputs ------------------------------------------------------------------------------

FIRST = ["Ada", "Bruno", "José", "Zoë", "Łukasz", "Mei", "Omar", "Priya", "Walter", "Søren",
         "Anne", "Marie"]
LAST = ["Finch", "Okafor", "Núñez", "Smith", "Vale", "Kowalczyk", "Brandt", "Ødegaard", "Lee",
        "Smith Jr"]
STRANGERS = ["Harbor Lights Studio", "Unknown Payer", "Ghislaine Ötzi", "", "Smith", "Ann & Bo",
             "Walter", "Studio Finch Vale"]


def generate_inputs(folder, seed, sub_cent):
    rng = random.Random(seed)
    lookup = read_csv_rows(LOOKUP)
    known_zips = sorted({row[c] for row in lookup for c in row if row[c]})
    clients = []
    for i in range(rng.randint(15, 40)):
        name = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        zip_code = rng.choice(known_zips + ["", "N/A", "9721", "97214-1234", "10001", "94110"])
        city = rng.choice(["Portland", "Beaverton", "", "portland "])
        clients.append({"Client": name, "Zip": zip_code, "City": city, "Email": f"c{i}@x.test"})
    transactions = []
    for i in range(rng.randint(60, 200)):
        kind = rng.random()
        if kind < 0.7:
            name = rng.choice(clients)["Client"]
            name = rng.choice([name, name.lower(), name.upper(), " " + name + " "])
        else:
            name = rng.choice(STRANGERS)
        if sub_cent:
            gross = Decimal(rng.randint(-2000, 90000)) / 1000
        else:
            gross = Decimal(rng.randint(-2000, 90000)) / 100
        net = (gross * Decimal("0.97")).quantize(Decimal("0.001") if sub_cent else CENT)
        type_ = rng.choice(["Sale", "Sale", "Sale", "Refund", "Payout", "PAYOUT "])
        description = rng.choice(["", "Monthly session", f"Session for {name}", "Gift card"])
        transactions.append({"Date": f"2025-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
                             "Client Name": name, "Description": description,
                             "Transaction Type": type_, "Amount": str(gross),
                             "Net": f"({-net})" if net < 0 and rng.random() < 0.5 else str(net)})
    for rows, file_name in ((clients, "clients.csv"), (transactions, "transactions.csv")):
        with open(folder / file_name, "w", newline="", encoding="utf-8") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]))
            writer.writeheader()
            writer.writerows(rows)
    return folder / "clients.csv", folder / "transactions.csv"


# --- The checks -----------------------------------------------------------------------------------

class ReportRecord(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.folder = Path(cls.temp.name)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def report(self, clients, transactions, name, *options):
        """Runs ziptally with a summary file; returns the record, the workbook and the output."""
        out = self.folder / name
        out.mkdir()
        workbook = out / "report.xlsx"
        summary = out / "record.json"
        result = run([ZIPTALLY, "--clients", str(clients), "--transactions", str(transactions),
                      "--output", str(workbook), "--summary-json", str(summary), *options], out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["record.json", "report.xlsx"])
        record = json.loads(summary.read_text(encoding="utf-8"))
        return record, openpyxl.load_workbook(workbook), result.stdout.decode()

    def check_against_workbook(self, record, workbook, printed, clients, transactions):
        rows = read_csv_rows(transactions)
        client_rows = read_csv_rows(clients)
        self.assertEqual((record["tool"], record["record_version"]), ("ziptally", 1))
        self.assertEqual(record["sheets"], workbook.sheetnames)
        zip_only = record["output_mode"] == "zip-only"
        self.assertEqual("Client Totals" not in workbook.sheetnames, zip_only)

        # Counts: the printed summary, the sheets, the inputs.
        counts = record["counts"]
        self.assertEqual(counts["transactions"], len(rows))
        self.assertEqual(counts["clients"], len(client_rows))
        self.assertIn(f"Matched transactions: {counts['matched']}\n", printed)
        self.assertIn(f"Unmatched transactions: {counts['unmatched']}\n", printed)
        self.assertIn(f"Negative payout rows skipped: {counts['skipped_payouts']}\n", printed)
        self.assertEqual(counts["matched"] + counts["unmatched"] + counts["skipped_payouts"],
                         len(rows))
        zips = sheet_rows(workbook, "Zip Totals")[1:]
        unmatched_row = [z for z in zips if z[0] == "Unmatched"]
        self.assertEqual(sum(z[3] for z in zips), counts["matched_clients"])
        self.assertEqual(sum(z[4] for z in zips), counts["matched"] + counts["unmatched"])
        self.assertEqual(unmatched_row[0][4] if unmatched_row else 0, counts["unmatched"])

        # Totals: the "Zip Totals" sheet's sums, and the exact sums of the input cells of the rows
        # that are no skipped payouts.
        totals = record["totals"]
        statuses = self.statuses(workbook, rows)
        kept = [r for r, status in zip(rows, statuses) if status != "skipped payout"]
        self.assertEqual(Decimal(totals["gross"]), cents(sum(amount(r["Amount"]) for r in kept)))
        self.assertEqual(Decimal(totals["net"]), cents(sum(amount(r["Net"]) for r in kept)))
        for key, column in (("gross", 1), ("net", 2)):
            cells = sum(cell_amount(z[column]) for z in zips)
            # Each cell rounds to a cent; the total rounds once.
            self.assertLessEqual(abs(Decimal(totals[key]) - cells), len(zips) * CENT / 2)

        self.check_apportionment(record, workbook)
        self.check_unmatched(record, workbook, rows, statuses)

        if "Preflight Checks" in workbook.sheetnames:
            self.assertEqual([[f["severity"], f["title"], f["detail"]] for f in record["findings"]],
                             sheet_rows(workbook, "Preflight Checks")[1:])
        listed = [line[2:] for line in printed.split("Please add zip codes to these clients:\n")[1]
                  .splitlines()] if record["clients_without_zip"] else []
        self.assertEqual(record["clients_without_zip"], listed)
        self.assertEqual(len(record["findings"]), printed.count("\n- ["))
        if "Audit" in workbook.sheetnames:
            self.check_against_audit(record, workbook)

    def statuses(self, workbook, rows):
        """Each transaction row's status: from "Match Diagnostics" when the workbook has it, else
        from the rows of "Unmatched" and the payout rule."""
        if "Match Diagnostics" in workbook.sheetnames:
            return [row[1] for row in sheet_rows(workbook, "Match Diagnostics")[1:]]
        unmatched = {row[0] for row in sheet_rows(workbook, "Unmatched")[1:]} \
            if "Unmatched" in workbook.sheetnames else set()
        statuses = []
        for number, row in enumerate(rows, start=2):
            payout = row.get("Transaction Type", "").strip().lower() == "payout"
            negative = amount(row["Amount"]) < 0 or amount(row["Net"]) < 0
            statuses.append("skipped payout" if payout and negative else
                            "unmatched" if number in unmatched else "matched")
        return statuses

    def check_apportionment(self, record, workbook):
        if "Apportionment" not in workbook.sheetnames:
            self.assertIsNone(record["apportionment"])
            self.assertIsNone(record["trimet_bounds"])
            return
        summary = sheet_rows(workbook, "Apportionment")[2:10]
        self.assertEqual(len(record["apportionment"]), 8)
        for row, cells in zip(record["apportionment"], summary):
            self.assertEqual(row["category"], cells[0])
            self.assertEqual(Decimal(row["net"]), cell_amount(cells[1]).quantize(CENT), row)
            self.assertEqual(percent_text(row["percent"]), cells[2], row)
            self.assertEqual(row["zip_count"], cells[3], row)

    def check_unmatched(self, record, workbook, rows, statuses):
        """The groups hold exactly the unmatched rows, by name as written, in order of each name's
        first row; their sums are the exact sums of the input cells."""
        zips = {z[0]: z for z in sheet_rows(workbook, "Zip Totals")[1:]}
        summary = record["unmatched_summary"]
        if "Unmatched" in zips:
            self.assertEqual(Decimal(summary["net"]), cell_amount(zips["Unmatched"][2]))
            self.assertEqual(Decimal(summary["gross"]), cell_amount(zips["Unmatched"][1]))
        else:
            self.assertEqual((summary["gross"], summary["net"]), ("0.00", "0.00"))
        if "Unmatched" not in workbook.sheetnames:
            return  # the rows are not in the workbook; the tests compare with a full run
        unmatched_numbers = [row[0] for row in sheet_rows(workbook, "Unmatched")[1:]]
        self.assertEqual(unmatched_numbers,
                         [n for n, status in enumerate(statuses, start=2) if status == "unmatched"])
        groups = {}
        for number in unmatched_numbers:
            name = rows[number - 2]["Client Name"].strip()
            groups.setdefault(name, []).append(number)
        self.assertEqual([(g["name"], g["first_row"], g["rows"]) for g in record["unmatched"]],
                         [(name, numbers[0], len(numbers)) for name, numbers in groups.items()])
        for group in record["unmatched"]:
            numbers = groups[group["name"]]
            self.assertEqual(Decimal(group["gross"]),
                             cents(sum(amount(rows[n - 2]["Amount"]) for n in numbers)))
            self.assertEqual(Decimal(group["net"]),
                             cents(sum(amount(rows[n - 2]["Net"]) for n in numbers)))
        if "Match Diagnostics" in workbook.sheetnames:
            diagnostics = sheet_rows(workbook, "Match Diagnostics")
            for group in record["unmatched"]:
                shown = diagnostics[group["first_row"] - 1][9] or ""
                self.assertEqual("; ".join(group["candidates"]), shown, group)
        self.assertEqual((summary["rows"], summary["payers"]),
                         (len(unmatched_numbers), len(groups)))

    def check_against_audit(self, record, workbook):
        audit = sheet_rows(workbook, "Audit")
        settings = {row[0]: row for row in audit if row and row[0] in ROLE_LABELS.values()}
        self.assertEqual(len(record["columns"]), len(ROLE_LABELS))
        for column in record["columns"]:
            row = settings[ROLE_LABELS[column["role"]]]
            self.assertEqual(column["header"] or "(none)", row[1], column)
            how = row[2] or ""
            expected = ("option" if how.startswith("named on the command line") else
                        "alias" if how.startswith("found by alias") else
                        "position" if how.startswith("found between") else None)
            self.assertEqual(column["found_by"], expected, column)
        bounds = {row[0]: row for row in audit if row and isinstance(row[0], str) and
                  row[0].startswith("Trimet, at ")}
        if record["trimet_bounds"] is None:
            return
        for key, label in (("at_least", "Trimet, at least (the report's figure)"),
                           ("at_most", "Trimet, at most (with those clients)")):
            self.assertEqual(Decimal(record["trimet_bounds"][key + "_net"]),
                             cell_amount(bounds[label][1]).quantize(CENT))
            self.assertEqual(percent_text(record["trimet_bounds"][key + "_percent"]),
                             bounds[label][2])

    def test_the_record_holds_the_figures_of_the_examples_workbooks(self):
        clients, transactions = EXAMPLES / "clients.csv", EXAMPLES / "transactions.csv"
        records = {}
        for mode, options in (("full", ("--diagnostics", "--with-audit")),
                              ("plain", ()),
                              ("zip-only", ("--output-mode", "zip-only"))):
            with self.subTest(mode=mode):
                record, workbook, printed = self.report(clients, transactions, f"ex-{mode}",
                                                        *options)
                self.check_against_workbook(record, workbook, printed, clients, transactions)
                self.assertEqual(Path(record["output"]),
                                 (self.folder / f"ex-{mode}" / "report.xlsx").resolve())
                records[mode] = record
        # The shares the window shows, and the same candidates in every mode.
        shares = {row["category"]: percent_text(row["percent"])
                  for row in records["full"]["apportionment"]}
        self.assertEqual([shares[c] for c in ("Portland", "Multnomah", "Trimet", "Oregon")],
                         ["55.36%", "51.10%", "57.72%", "87.79%"])
        self.assertIsNotNone(records["full"]["trimet_bounds"])
        for mode in ("plain", "zip-only"):
            self.assertEqual(records[mode]["unmatched"], records["full"]["unmatched"])

    def test_the_record_holds_the_figures_of_generated_workbooks(self):
        with_candidates = 0
        for seed in range(6):
            sub_cent = seed % 3 == 2
            with self.subTest(seed=seed, sub_cent=sub_cent):
                inputs = self.folder / f"inputs-{seed}"
                inputs.mkdir()
                clients, transactions = generate_inputs(inputs, seed, sub_cent)
                options = [("--diagnostics", "--with-audit"), ("--output-mode", "zip-only"),
                           ("--with-audit", "--apportionment-file", str(inputs / "none.csv"))]
                records = []
                for i, extra in enumerate(options):
                    record, workbook, printed = self.report(clients, transactions,
                                                            f"gen-{seed}-{i}", *extra)
                    self.check_against_workbook(record, workbook, printed, clients,
                                                transactions)
                    records.append(record)
                self.assertGreater(len(records[0]["unmatched"]), 0)
                for record in records[1:]:
                    for key in ("counts", "totals", "unmatched_summary", "unmatched"):
                        self.assertEqual(record[key], records[0][key], key)
                with_candidates += sum(1 for g in records[0]["unmatched"] if g["candidates"])
        self.assertGreater(with_candidates, 0)

    def test_the_channel_carries_the_same_record_in_ascii(self):
        inputs = self.folder / "channel"
        inputs.mkdir()
        clients, transactions = generate_inputs(inputs, 11, False)
        summary = inputs / "record.json"
        args = [ZIPTALLY, "--clients", str(clients), "--transactions", str(transactions),
                "--output", str(inputs / "report.xlsx"), "--summary-json", str(summary)]
        result, channel = run_with_channel(args, inputs)
        self.assertEqual(result.returncode, 0, result.stderr)
        last = channel.decode("ascii").splitlines()[-1]
        self.assertTrue(last.startswith("record {"))
        from_channel = json.loads(last[len("record "):])
        self.assertEqual(from_channel, json.loads(summary.read_text(encoding="utf-8")))
        self.assertFalse(summary.read_bytes().isascii())  # the file keeps names as written


class RowmaskRecord(unittest.TestCase):
    def test_the_record_names_the_workbooks_written_and_their_counts(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = Path(temp)
            clients, transactions = generate_inputs(folder, 5, False)
            for extra in ((), ("--check-leaks", "--style", "fake-name")):
                with self.subTest(extra=extra):
                    out = folder / ("out" + "".join(extra))
                    summary = folder / f"rowmask{len(extra)}.json"
                    result = run([ROWMASK, "--clients", str(clients), "--transactions",
                                  str(transactions), "--output-dir", str(out),
                                  "--summary-json", str(summary), *extra], folder)
                    self.assertEqual(result.returncode, 0, result.stdout)
                    record = json.loads(summary.read_text(encoding="utf-8"))
                    self.assertEqual((record["tool"], record["record_version"]), ("rowmask", 1))
                    counts = record["counts"]
                    books = {}
                    for key in ("clients", "transactions"):
                        path = Path(record["outputs"][key])
                        self.assertTrue(path.is_absolute())
                        self.assertEqual(path.parent, out.resolve())
                        book = openpyxl.load_workbook(path)
                        books[key] = sheet_rows(book, book.sheetnames[0])
                    self.assertEqual(len(books["clients"]) - 1, counts["clients"])
                    self.assertEqual(counts["clients"], len(read_csv_rows(clients)))
                    self.assertEqual(counts["transactions"], len(read_csv_rows(transactions)))
                    self.assertEqual(len(books["transactions"]) - 1, counts["transactions_written"])
                    self.assertEqual(counts["transactions"] - counts["transactions_written"],
                                     counts["removed_payouts"])
                    printed = result.stdout.decode()
                    self.assertIn(f"Matched anonymized transactions: {counts['matched']}\n", printed)
                    self.assertIn(f"Unmatched anonymized transactions: {counts['unmatched']}\n",
                                  printed)
                    self.assertIn(f"Negative payout rows removed: {counts['removed_payouts']}\n",
                                  printed)
                    self.assertEqual(counts["matched"] + counts["unmatched"],
                                     counts["transactions_written"])
                    self.assertEqual(record["leak_check"],
                                     {"checked": True, "findings": 0} if extra else None)
                    _, channel = run_with_channel(
                        [ROWMASK, "--clients", str(clients), "--transactions", str(transactions),
                         "--output-dir", str(out), *extra], folder)
                    self.assertEqual(json.loads(channel.decode("ascii").splitlines()[-1][7:]),
                                     record)


def archive_contents(path):
    """The members of a workbook without their time stamps."""
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist()]


class SummaryFile(unittest.TestCase):
    def test_a_failed_run_leaves_an_earlier_summary_as_it_was(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = Path(temp)
            clients, transactions = EXAMPLES / "clients.csv", EXAMPLES / "transactions.csv"
            bad = folder / "bad.csv"
            bad.write_text(transactions.read_text() + "2025-02-02,Ada Finch,,Sale,1.2.3,1,2\n")
            summary = folder / "kept.json"
            earlier = b'{"tool": "earlier"}\n'
            report = folder / "report.xlsx"
            cases = [
                ("a missing input", [ZIPTALLY, "--clients", str(folder / "none.csv"),
                                     "--transactions", str(transactions), "--output",
                                     str(report)], 1, "File not found"),
                ("an amount that cannot be read", [ZIPTALLY, "--clients", str(clients),
                                                   "--transactions", str(bad), "--output",
                                                   str(report)], 1, "Could not parse amount"),
                ("a usage error", [ZIPTALLY, "--clients", str(clients), "--output",
                                   str(report)], 2, "--transactions"),
                ("a summary over the workbook", [ZIPTALLY, "--clients", str(clients),
                                                 "--transactions", str(transactions),
                                                 "--output", str(summary)], 1, None),
                ("a summary over an input", [ZIPTALLY, "--clients", str(summary),
                                             "--transactions", str(transactions), "--output",
                                             str(report)], 1, None),
                ("rowmask without its input", [ROWMASK, "--clients", str(clients),
                                               "--transactions", str(folder / "none.csv"),
                                               "--output-dir", str(folder / "masked")], 1,
                 "File not found"),
                ("a summary over rowmask's output", [ROWMASK, "--clients", str(clients),
                                                     "--transactions", str(transactions),
                                                     "--output-dir", str(folder / "kept")], 1,
                 None),
            ]
            (folder / "kept").mkdir()
            for what, args, status, message in cases:
                with self.subTest(what):
                    if "rowmask's output" in what:
                        summary = folder / "kept" / "anonymized_client_details.xlsx"
                    summary.write_bytes(earlier)
                    result = run(args + ["--summary-json", str(summary)], folder)
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    if message:
                        self.assertIn(message, (result.stdout + result.stderr).decode())
                    self.assertEqual(summary.read_bytes(), earlier)
                    self.assertEqual([p.name for p in folder.iterdir() if p.name.startswith(".")],
                                     [])
            # A summary that could not be written is refused before anything else is written.
            (folder / "a folder").mkdir()
            for args, written in (
                    ([ZIPTALLY, "--clients", str(clients), "--transactions", str(transactions),
                      "--output", str(folder / "new.xlsx")], [folder / "new.xlsx"]),
                    ([ROWMASK, "--clients", str(clients), "--transactions", str(transactions),
                      "--output-dir", str(folder / "new")], [folder / "new"])):
                with self.subTest(args[0], summary="a folder"):
                    result = run(args + ["--summary-json", str(folder / "a folder")], folder)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(f"Could not write {folder / 'a folder'}: Is a directory.",
                                  (result.stdout + result.stderr).decode())
                    self.assertEqual([p for p in written if p.exists()], [])
            # "~" is the home folder, and the run's earlier summary is replaced whole.
            home = folder / "home"
            home.mkdir()
            env = environment()
            env["HOME"] = str(home)
            for _ in range(2):
                result = subprocess.run(
                    [ZIPTALLY, "--clients", str(clients), "--transactions", str(transactions),
                     "--output", str(report), "--summary-json", "~/records//2025/./run.json"],
                    cwd=folder, env=env, capture_output=True, timeout=300)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads((home / "records/2025/run.json").read_text())["output"],
                                 str(report.resolve()))
            self.assertEqual(os.listdir(home / "records/2025"), ["run.json"])

    def test_without_the_option_every_output_stays_the_same(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = Path(temp)
            clients, transactions = EXAMPLES / "clients.csv", EXAMPLES / "transactions.csv"
            for tool in ("ziptally", "rowmask"):
                with self.subTest(tool=tool):
                    outputs = []
                    for name, extra in (("plain", []), ("asked", ["--summary-json", "r.json"])):
                        cwd = folder / f"{tool}-{name}"
                        cwd.mkdir()
                        if tool == "ziptally":
                            args = [ZIPTALLY, "--clients", str(clients), "--transactions",
                                    str(transactions), "--output", "out/report.xlsx",
                                    "--diagnostics"]
                        else:
                            args = [ROWMASK, "--clients", str(clients), "--transactions",
                                    str(transactions), "--output-dir", "out"]
                        result = run(args + extra, cwd)
                        written = {p.name: archive_contents(p) for p in (cwd / "out").iterdir()}
                        outputs.append((result.returncode, result.stdout, result.stderr, written))
                    self.assertEqual(outputs[0], outputs[1])
                    self.assertTrue((folder / f"{tool}-asked" / "r.json").exists())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

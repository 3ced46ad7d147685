#!/usr/bin/env python3
"""The decisions file, applied by both tools, held against inputs edited by hand.

Usage: decisions_test.py PATH_TO_ziptally PATH_TO_rowmask SOURCE_DIR

A run with --decisions must write the same "Zip Totals" and "Apportionment" sheets (read back with
openpyxl) as a run on copies of the inputs edited to say the same thing: a "match" payer's name
cells replaced by the client's name, a "payer zip" payer added to the client list with its ZIP, a
"client zip" written into the client's ZIP cell. This holds on the bundled examples and on
generated inputs; rowmask with the same decisions matches exactly as many rows as the report.
Each bad decision ends both tools with its one line; unused decisions are listed; a decisions
file re-saved as .csv by LibreOffice gives the same run; --with-audit shows the file's SHA-256.
"""

import csv
import hashlib
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import openpyxl

ZIPTALLY, ROWMASK, SOURCE = sys.argv[1], sys.argv[2], Path(sys.argv[3])
EXAMPLES = SOURCE / "examples"
LOOKUP = SOURCE / "config" / "apportionment_zips.csv"
HEADER = ["Decision", "Transaction Name", "Client", "Zip", "Note"]


def environment():
    env = dict(os.environ)
    env.pop("LEDGERLOOM_PROGRESS_FD", None)
    return env


def run(args):
    return subprocess.run([str(a) for a in args], env=environment(), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=300)


def write_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows(rows)
    return path


def read_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return list(csv.reader(f))


def sheet_cells(workbook, name):
    book = openpyxl.load_workbook(workbook, read_only=True)
    try:
        return [list(row) for row in book[name].iter_rows(values_only=True)]
    finally:
        book.close()


def report(folder, clients, transactions, *extra, name="report"):
    """Runs ziptally; returns its record and the two sheets the decisions must agree on."""
    output = Path(folder) / f"{name}.xlsx"
    summary = Path(folder) / f"{name}.json"
    result = run([ZIPTALLY, "--clients", clients, "--transactions", transactions, "--output",
                  output, "--apportionment-file", LOOKUP, "--summary-json", summary, *extra])
    if result.returncode != 0:
        raise AssertionError(f"ziptally failed: {result.stderr}")
    record = json.loads(summary.read_text(encoding="utf-8"))
    return record, sheet_cells(output, "Zip Totals"), sheet_cells(output, "Apportionment"), result


def rowmask_counts(folder, clients, transactions, *extra):
    summary = Path(folder) / "rowmask.json"
    result = run([ROWMASK, "--clients", clients, "--transactions", transactions, "--output-dir",
                  Path(folder) / "deidentified", "--summary-json", summary, *extra])
    if result.returncode != 0:
        raise AssertionError(f"rowmask failed: {result.stdout}")
    return json.loads(summary.read_text(encoding="utf-8")), result


def edited_copies(folder, clients_path, transactions_path, decisions, client_columns,
                  transaction_name_column):
    """The inputs edited by hand to say what `decisions` says."""
    clients = read_csv(clients_path)
    transactions = read_csv(transactions_path)
    name_at = clients[0].index(client_columns["name"])
    zip_at = clients[0].index(client_columns["zip"])
    id_at = clients[0].index(client_columns["id"]) if client_columns.get("id") else None
    tname_at = transactions[0].index(transaction_name_column)

    def norm(text):
        return " ".join("".join(c if c.isascii() and c.isalnum() else " "
                                for c in text.lower()).split())

    def client_row(named):
        for row in clients[1:]:
            if id_at is not None and row[id_at].lower() == named.lower():
                return row
        for row in clients[1:]:
            if norm(row[name_at]) == norm(named):
                return row
        raise AssertionError(f"no client {named}")

    for decision, payer, client, zip_code, _ in decisions:
        if decision == "match":
            target = client_row(client)[name_at]
            for row in transactions[1:]:
                if norm(row[tname_at]) == norm(payer):
                    row[tname_at] = target
        elif decision == "payer zip":
            added = [""] * len(clients[0])
            added[name_at], added[zip_at] = payer, zip_code
            clients.append(added)
        elif decision == "client zip":
            client_row(client)[zip_at] = zip_code
    return (write_csv(Path(folder) / "edited_clients.csv", clients),
            write_csv(Path(folder) / "edited_transactions.csv", transactions))


# The examples' unmatched payers and clients without a usable ZIP, each decided once.
EXAMPLE_DECISIONS = [
    ["match", "Bram Okafor-Lee", "Bruno Okafor", "", "same person, new card"],
    ["match", "Lucia Ferrante", "C-1001", "", ""],
    ["payer zip", "Harbor Lights Studio", "", "97209", "studio rental, Pearl District"],
    ["not a client", "Trevor Kinsey", "", "", "refund of a deposit"],
    ["client zip", "", "Gideon Marsh", "97202", ""],
    ["client zip", "", "Harper Lowell", "97035", ""],
    ["client zip", "", "Pax Whitcombe", "97209", "moved"],
]
EXAMPLE_COLUMNS = {"name": "Client", "zip": "Zip", "id": "Client ID"}


class DecisionsAgainstEditedInputs(unittest.TestCase):
    def check(self, clients, transactions, decisions, columns, tname, rowmask_args=()):
        with tempfile.TemporaryDirectory() as folder:
            path = write_csv(Path(folder) / "decisions.csv", [HEADER, *decisions])
            record, zips, apportionment, _ = report(folder, clients, transactions,
                                                    "--decisions", path, name="decided")
            edited_clients, edited_transactions = edited_copies(
                folder, clients, transactions, decisions, columns, tname)
            plain, plain_zips, plain_apportionment, _ = report(
                folder, edited_clients, edited_transactions, name="edited")
            self.assertEqual(zips, plain_zips)
            self.assertEqual(apportionment, plain_apportionment)
            self.assertEqual(record["counts"]["matched"], plain["counts"]["matched"])
            self.assertEqual(record["counts"]["unmatched"], plain["counts"]["unmatched"])
            self.assertNotIn("decisions", plain)

            masked, _ = rowmask_counts(folder, clients, transactions, "--decisions", path,
                                       *rowmask_args)
            self.assertEqual(masked["counts"]["matched"], record["counts"]["matched"])
            self.assertEqual(masked["counts"]["unmatched"], record["counts"]["unmatched"])
            self.assertEqual(masked["decisions"], record["decisions"])
            # In the copies, an unmatched row carries an UNMATCHED label, a payer made a client the
            # code after the list's last client's.
            rows = sheet_cells(Path(folder) / "deidentified" / "anonymized_transaction_report.xlsx",
                               "Transactions")
            at = rows[0].index("Anonymous Client Code")
            codes = [row[at] for row in rows[1:]]
            self.assertEqual(sum(code.startswith("UNMATCHED-") for code in codes),
                             record["counts"]["unmatched"])
            clients = record["counts"]["clients"]
            applied = {d["row"] for d in record["decisions"]["applied"]}
            payer_codes = {f"CLIENT-{clients + k:06X}" for k, row in enumerate(
                (i + 2 for i, d in enumerate(decisions) if d[0] == "payer zip"), start=1)
                if row in applied}
            self.assertEqual({code for code in codes if code.startswith("CLIENT-")
                              and int(code[len("CLIENT-"):], 16) > clients}, payer_codes)
            return record

    def test_examples(self):
        record = self.check(EXAMPLES / "clients.csv", EXAMPLES / "transactions.csv",
                            EXAMPLE_DECISIONS, EXAMPLE_COLUMNS, "Client Name")
        self.assertEqual(record["counts"]["unmatched"], 11 - 2 - 1 - 2)
        self.assertEqual(record["clients_without_zip"], [])
        self.assertEqual([g["name"] for g in record["unmatched"] if g.get("not_a_client")],
                         ["Trevor Kinsey"])
        self.assertEqual([d["row"] for d in record["decisions"]["applied"]], [2, 3, 4, 5, 6, 7, 8])
        self.assertEqual(record["decisions"]["unused"], [])
        self.assertEqual(record["decisions"]["applied"][2]["rows"], 2)

    def test_the_review_is_offered_only_what_no_decision_decided(self):
        # The window's review merges its answers by exact text, relying on this: a decision that
        # names a payer or a client in any spelling the tools take as the same takes it out of
        # what the record leaves to review (a "not a client" payer stays, marked).
        clients = [["Client", "Zip"], ["Ann Lee", "97201"], ["Bo Ray", ""], ["Cy Dunn", "N/A"],
                   ["Di Moss", ""]]
        payers = ["Walk-in Cash", "Refund Desk", "J. Q. Public", "Zed Stone", "Ann Lee", "Bo Ray",
                  "Cy Dunn", "Di Moss"]
        transactions = [["Client Name", "Amount", "Net", "Transaction Type"]]
        transactions += [[name, "10.00", "9.50", "Charge"] for name in payers]
        decisions = [["match", "walk in CASH", "Ann Lee", "", ""],
                     ["not a client", "REFUND-desk", "", "", ""],
                     ["payer zip", "j q public", "", "97214", ""],
                     ["client zip", "", "BO RAY", "97202", ""],
                     ["client zip", "", "cy-dunn", "97203", ""]]
        with tempfile.TemporaryDirectory() as folder:
            clients_path = write_csv(Path(folder) / "clients.csv", clients)
            transactions_path = write_csv(Path(folder) / "transactions.csv", transactions)
            before, *_ = report(folder, clients_path, transactions_path, name="before")
            self.assertEqual([g["name"] for g in before["unmatched"]], payers[:4])
            self.assertEqual(before["clients_without_zip"], ["Bo Ray", "Cy Dunn", "Di Moss"])
            path = write_csv(Path(folder) / "decisions.csv", [HEADER, *decisions])
            after, *_ = report(folder, clients_path, transactions_path, "--decisions", path,
                               name="after")
            offered = [g["name"] for g in after["unmatched"] if not g.get("not_a_client")]
            self.assertEqual(offered, ["Zed Stone"])
            self.assertEqual([g["name"] for g in after["unmatched"] if g.get("not_a_client")],
                             ["Refund Desk"])
            self.assertEqual(after["clients_without_zip"], ["Di Moss"])
            self.assertEqual(after["decisions"]["unused"], [])

    def test_generated_inputs(self):
        zips = ["97201", "97202", "97209", "97214", "97230", "97005", "97401", "98660", "N/A", ""]
        for seed in range(12):
            rng = random.Random(seed)

            def name():
                return " ".join(rng.choice("BCDFGHJKLMNPRSTVWZ") +
                                "".join(rng.choice("aeiounrstl") for _ in range(7))
                                for _ in range(2))
            clients = [["Client", "Zip", "City"]]
            clients += [[name(), rng.choice(zips), rng.choice(["Portland", "Salem", ""])]
                        for _ in range(rng.randint(3, 15))]
            payers = [name() for _ in range(rng.randint(2, 8))]
            transactions = [["Client Name", "Amount", "Net", "Transaction Type"]]
            for _ in range(rng.randint(20, 120)):
                who = rng.choice(payers) if rng.random() < 0.3 else rng.choice(clients[1:])[0]
                gross = rng.randint(-2000, 90000) / 100
                kind = rng.choice(["Sale", "Sale", "Refund", "Payout"])
                transactions.append([who.upper() if rng.random() < 0.2 else who, f"{gross:.2f}",
                                     f"{gross * 0.97:.2f}", kind])
            decisions = []
            for payer in payers:
                pick = rng.randrange(3)
                if pick == 0:
                    decisions.append(["match", payer, rng.choice(clients[1:])[0], "", ""])
                elif pick == 1:
                    decisions.append(["payer zip", payer, "", rng.choice(zips[:8]), "walk-in"])
                else:
                    decisions.append(["not a client", payer, "", "", ""])
            for client in clients[1:]:
                if len(client[1]) != 5 and rng.random() < 0.7:
                    decisions.append(["client zip", "", client[0], rng.choice(zips[:8]), ""])
            with tempfile.TemporaryDirectory() as folder:
                c = write_csv(Path(folder) / "clients.csv", clients)
                t = write_csv(Path(folder) / "transactions.csv", transactions)
                with self.subTest(seed=seed):
                    self.check(c, t, decisions, {"name": "Client", "zip": "Zip"}, "Client Name")


class DecisionsFileFaults(unittest.TestCase):
    def test_each_bad_decision_gives_its_one_line(self):
        cases = [
            (["matched", "Trevor Kinsey", "Ada Finch", "", ""],
             'row 3: unknown Decision "matched"; it must be one of match, client zip, payer zip, '
             'not a client.'),
            (["match", "Trevor Kinsey", "Ada Finchley", "", ""],
             'row 3: the client list has no client named or numbered "Ada Finchley".'),
            (["payer zip", "Trevor Kinsey", "", "9721", ""],
             'row 3: the Zip "9721" is not a ZIP code of five digits.'),
            (["not a client", "bram okafor lee", "", "", ""],
             'row 3: it contradicts row 2 about "bram okafor lee".'),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for row, message in cases:
                path = write_csv(Path(folder) / "decisions.csv",
                                 [HEADER, ["match", "Bram Okafor-Lee", "Bruno Okafor", "", ""], row])
                expected = f"Error: Decisions file {path}, {message}\n"
                out = Path(folder) / "report.xlsx"
                result = run([ZIPTALLY, "--clients", EXAMPLES / "clients.csv", "--transactions",
                              EXAMPLES / "transactions.csv", "--output", out,
                              "--apportionment-file", LOOKUP, "--decisions", path])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", expected))
                self.assertFalse(out.exists())
                masked = run([ROWMASK, "--clients", EXAMPLES / "clients.csv", "--transactions",
                              EXAMPLES / "transactions.csv", "--output-dir",
                              Path(folder) / "masked", "--decisions", path])
                self.assertEqual((masked.returncode, masked.stdout), (1, expected))
                self.assertFalse((Path(folder) / "masked").exists())

    def test_unused_decisions_are_listed_not_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            path = write_csv(Path(folder) / "decisions.csv", [
                HEADER, ["match", "Nobody Paid", "Ada Finch", "", ""],
                ["match", "Bram Okafor-Lee", "Bruno Okafor", "", ""],
                ["not a client", "Never Seen", "", "", ""]])
            record, _, _, result = report(folder, EXAMPLES / "clients.csv",
                                          EXAMPLES / "transactions.csv", "--decisions", path)
            self.assertIn(f"- [info] Unused decisions: rows 2 and 4 of {path} applied to no "
                          "transaction.\n", result.stdout)
            self.assertEqual([d["row"] for d in record["decisions"]["unused"]], [2, 4])
            self.assertEqual(record["decisions"]["applied"],
                             [{"row": 3, "decision": "match", "transaction_name": "Bram Okafor-Lee",
                               "client": "Bruno Okafor", "zip": "", "rows": 2}])
            _, masked = rowmask_counts(folder, EXAMPLES / "clients.csv",
                                       EXAMPLES / "transactions.csv", "--decisions", path)
            self.assertTrue(masked.stdout.endswith(
                f"Unused decisions: rows 2 and 4 of {path}\n"), masked.stdout)

    def test_audit_records_the_file_and_each_decision(self):
        with tempfile.TemporaryDirectory() as folder:
            path = write_csv(Path(folder) / "decisions.csv", [HEADER, *EXAMPLE_DECISIONS,
                                                              ["match", "Gone", "Ada Finch", "", ""]])
            out = Path(folder) / "audit.xlsx"
            result = run([ZIPTALLY, "--clients", EXAMPLES / "clients.csv", "--transactions",
                          EXAMPLES / "transactions.csv", "--output", out, "--apportionment-file",
                          LOOKUP, "--decisions", path, "--with-audit"])
            self.assertEqual(result.returncode, 0, result.stderr)
            audit = sheet_cells(out, "Audit")
            row = next(r for r in audit if r[0] == "Decisions file")
            data = Path(path).read_bytes()
            self.assertEqual((row[1], row[2], row[4], row[5]),
                             (str(path), len(data), hashlib.sha256(data).hexdigest(), 8))
            decisions = sheet_cells(out, "Decisions")
            self.assertEqual(decisions[0][5:], ["Transaction Rows", "Status"])
            self.assertEqual([r[5:] for r in decisions[1:]],
                             [[2, "applied"], [1, "applied"], [2, "applied"], [3, "applied"],
                              [6, "applied"], [8, "applied"], [2, "applied"], [0, "unused"]])


class SpreadsheetResave(unittest.TestCase):
    def test_a_file_resaved_by_libreoffice_reads_the_same(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            original = write_csv(folder / "decisions.csv", [HEADER, *EXAMPLE_DECISIONS])
            (folder / "resaved").mkdir()
            subprocess.run([
                "soffice", f"-env:UserInstallation=file://{folder / 'profile'}", "--headless",
                "--infilter=CSV:44,34,76,1", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                "--outdir", str(folder / "resaved"), str(original)],
                check=True, capture_output=True, timeout=150)
            resaved = folder / "resaved" / "decisions.csv"
            self.assertNotEqual(resaved.read_bytes(), Path(original).read_bytes())
            first, zips, apportionment, _ = report(folder, EXAMPLES / "clients.csv",
                                                   EXAMPLES / "transactions.csv", "--decisions",
                                                   original, name="first")
            second, zips2, apportionment2, _ = report(folder, EXAMPLES / "clients.csv",
                                                      EXAMPLES / "transactions.csv",
                                                      "--decisions", resaved, name="second")
            self.assertEqual((zips, apportionment), (zips2, apportionment2))
            for record in (first, second):
                del record["decisions"]["file"]
            self.assertEqual(first["decisions"], second["decisions"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

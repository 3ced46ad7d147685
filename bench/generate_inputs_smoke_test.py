"""Smoke test of the benchmark inputs: a tiny data set is generated, every file loads (with the
engine's reader inside the generator, and with openpyxl and Python's csv module here), the same
seed gives the same bytes, a second run reuses the folder, and each floor runs on the files.

Usage: generate_inputs_smoke_test.py GENERATE_INPUTS FLOORS
"""

import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest

import openpyxl

GENERATOR, FLOORS = sys.argv[1], sys.argv[2]

CLIENT_HEADERS = ["Client ID", "Client", "Address", "City", "State Name", "Zip", "Phone Number",
                  "Email"]
TRANSACTION_HEADERS = ["Date", "Client ID", "Client Name", "Description", "Transaction Type",
                       "Amount", "Fee", "Net"]


def generate(out_dir, *extra):
    done = subprocess.run([GENERATOR, "--size", "tiny", "--seed", "7", "--out-dir", out_dir,
                           *extra], capture_output=True, text=True, check=True)
    dataset = done.stdout.strip().splitlines()[-1].removeprefix("Dataset: ")
    return done.stdout, dataset


class GeneratedInputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.output, cls.dataset = generate(cls.tmp.name, "--verify")
        with open(os.path.join(cls.dataset, "manifest.json")) as f:
            cls.manifest = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dataset, name)

    def test_engine_reader_loads_every_file_as_written(self):
        verified = [line for line in self.output.splitlines() if line.startswith("verify ")]
        self.assertEqual(len(verified), len(self.manifest["files"]))
        for line in verified:
            self.assertTrue(line.endswith(": ok"), line)

    def test_csv_and_xlsx_hold_the_same_rows(self):
        for stem, headers in (("clients", CLIENT_HEADERS), ("transactions", TRANSACTION_HEADERS)):
            with open(self.path(stem + ".csv"), newline="", encoding="utf-8-sig") as f:
                rows = list(csv.reader(f))
            sheet = openpyxl.load_workbook(self.path(stem + ".xlsx"), read_only=True).worksheets[0]
            cells = list(sheet.iter_rows(values_only=True))
            self.assertEqual(rows[0], headers)
            self.assertEqual(list(cells[0]), headers)
            self.assertEqual(len(rows) - 1, self.manifest["files"][stem + ".csv"]["rows"])
            self.assertEqual(len(cells), len(rows))

    def test_transactions_carry_the_promised_variety(self):
        with open(self.path("transactions.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        types = {r["Transaction Type"] for r in rows}
        self.assertLessEqual({"Payment", "Refund", "Payout"}, types)
        self.assertEqual(sum(r["Transaction Type"] == "Payout" for r in rows),
                         self.manifest["payout_rows"])
        amounts = [r["Amount"] for r in rows]
        self.assertTrue(any(a.startswith("$") and "," in a for a in amounts))
        self.assertTrue(any(a.startswith("(") for a in amounts))
        dates = [r["Date"] for r in rows]
        self.assertTrue(any("/" in d for d in dates) and any("," in d for d in dates))
        self.assertTrue(any(" & " in r["Client Name"] or " and " in r["Client Name"]
                            for r in rows))
        self.assertTrue(any(not r["Client Name"] and "Payment from" in r["Description"]
                            for r in rows))
        sheet = openpyxl.load_workbook(self.path("transactions.xlsx"), read_only=True).worksheets[0]
        first = next(sheet.iter_rows(min_row=2, max_row=2, values_only=True))
        self.assertIsInstance(first[5], float)  # amounts are numbers in the workbook
        self.assertIsInstance(first[0], (int, float))  # dates are serials

    def test_same_seed_same_bytes_and_reuse(self):
        with tempfile.TemporaryDirectory() as other:
            _, again = generate(other)
            for name in ("clients.csv", "transactions.csv", "scaling/transactions.csv"):
                with open(self.path(name), "rb") as a, open(os.path.join(again, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
        before = os.stat(self.path("transactions.xlsx")).st_mtime_ns
        output, dataset = generate(self.tmp.name)
        self.assertIn("Reusing", output)
        self.assertEqual(dataset, self.dataset)
        self.assertEqual(os.stat(self.path("transactions.xlsx")).st_mtime_ns, before)

    def test_floors_run_on_the_files(self):
        cases = [
            ["xlsx-read", self.path("clients.xlsx"), self.path("transactions.xlsx")],
            ["csv-split", self.path("clients.csv"), self.path("transactions.csv")],
            ["compress-diagnostics", self.path("transactions.csv")],
            ["compress-deidentified", self.path("transactions.csv"), self.path("clients.csv")],
        ]
        for case in cases:
            done = subprocess.run([FLOORS, "--repeat", "1", *case], capture_output=True,
                                  text=True, check=True)
            result = json.loads(done.stdout)
            self.assertEqual(result["floor"], case[0])
            self.assertGreater(result["input_bytes"], 0)
        split = json.loads(subprocess.run([FLOORS, "--repeat", "1", "csv-split",
                                           self.path("transactions.csv")],
                                          capture_output=True, text=True, check=True).stdout)
        self.assertEqual(split["records"], self.manifest["transactions"] + 1)
        self.assertEqual(split["fields"], 8 * split["records"])


class LongerThanAWorksheet(unittest.TestCase):
    def test_a_report_past_a_worksheets_rows_is_written_as_csv_only(self):
        # One row more than a worksheet holds beside its header: the .xlsx copy cannot exist.
        with tempfile.TemporaryDirectory() as tmp:
            done = subprocess.run([GENERATOR, "--clients", "50", "--transactions", "1048576",
                                   "--seed", "3", "--out-dir", tmp],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            dataset = done.stdout.strip().splitlines()[-1].removeprefix("Dataset: ")
            with open(os.path.join(dataset, "manifest.json")) as f:
                files = json.load(f)["files"]
            self.assertEqual(files["transactions.csv"]["rows"], 1048576)
            self.assertNotIn("transactions.xlsx", files)
            self.assertFalse(os.path.exists(os.path.join(dataset, "transactions.xlsx")))
            self.assertIn("clients.xlsx", files)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

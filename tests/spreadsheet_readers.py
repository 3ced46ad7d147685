"""What the tests that open written workbooks in real spreadsheet programs share: running a
program, comparing with a readable message, rows as a CSV export shows them, cell references,
and starting SheetJS and LibreOffice."""

import csv
import json
import subprocess
import sys
import tempfile
from pathlib import Path

READERS_DIR = Path(__file__).resolve().parent / "readers"

# LibreOffice's CSV export of every sheet, in UTF-8, with raw values.
LIBREOFFICE_CSV = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"


def run_reader_check(checks, usage, prepare):
    """Runs the check that the command line ("READER ARGUMENT...") names, in a fresh folder:
    `prepare(folder, ARGUMENT...)` writes what the check reads and returns it, and the check gets
    that and the folder. Exits with `usage` when the reader is unknown or the arguments do not fit
    `prepare`. Returns the reader's name."""
    arguments = prepare.__code__.co_argcount - 1
    if len(sys.argv) != arguments + 2 or sys.argv[1] not in checks:
        sys.exit(usage)
    reader = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix=f"{reader}_") as temp:
        folder = Path(temp)
        checks[reader](prepare(folder, *sys.argv[2:]), folder)
    return reader


def expect(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def text_rows(rows):
    """The rows as a CSV export shows them, without trailing empty fields and rows."""
    shown = []
    for row in rows:
        fields = ["" if v is None else f"{v:g}" if isinstance(v, (int, float)) else v for v in row]
        while fields and fields[-1] == "":
            fields.pop()
        shown.append(fields)
    while shown and not shown[-1]:
        shown.pop()
    return shown


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return text_rows(list(csv.reader(f)))


def column_number(ref):
    """The column and row numbers of a reference such as "B12", counted from 1."""
    letters = "".join(ch for ch in ref if ch.isalpha())
    number = 0
    for ch in letters:
        number = number * 26 + ord(ch) - ord("A") + 1
    return number, int(ref[len(letters):])


def column_letters(number):
    letters = ""
    while number > 0:
        number, rest = divmod(number - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def read_with_sheetjs(workbook):
    """The sheet names and cells SheetJS reads from the workbook (see readers/read_xlsx.mjs)."""
    script = READERS_DIR / "read_xlsx.mjs"
    if not (READERS_DIR / "node_modules" / "xlsx").is_dir():
        raise AssertionError(f"SheetJS is not installed in {READERS_DIR}; run scripts/setup.sh")
    return json.loads(run(["node", str(script), str(workbook)]))


def convert_with_libreoffice(files, convert_to, outdir, folder):
    """Converts the files in one start of LibreOffice, with a fresh profile inside `folder`."""
    run([
        "soffice", f"-env:UserInstallation=file://{folder / 'profile'}", "--headless",
        "--convert-to", convert_to, "--outdir", str(outdir), *[str(f) for f in files],
    ], timeout=150)

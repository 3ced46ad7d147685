#!/usr/bin/env python3
"""How the tools end when their run does not: a signal, SIGKILL, a file size limit, a full disk,
another run writing into the same folder. Whatever the ending, the outputs hold their old content
or the whole new one (for rowmask: the old pair or the new pair, never one of each), and nothing
else is left beside them that a later run does not remove.

Usage: endings_test.py PATH_TO_ziptally PATH_TO_rowmask SOURCE_DIR

A run is caught in the middle of writing by its progress channel: the test reads the channel
until the writing stage has begun producing rows and stops the tool there (SIGSTOP), so that the
signal under test arrives while the staging files exist, however fast the machine is.
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
from pathlib import Path

ZIPTALLY, ROWMASK, SOURCE = sys.argv[1], sys.argv[2], Path(sys.argv[3])
LOOKUP = SOURCE / "config" / "apportionment_zips.csv"
OLD = b"the workbook of an earlier run"
PAIR = ("anonymized_client_details.xlsx", "anonymized_transaction_report.xlsx")
# Inputs grow to this many rows at most: a sheet of one row per transaction holds 1,048,575 below
# its header, and past that the tools refuse before they write anything, so a larger input could
# never be caught writing.
MOST_ROWS = 1_000_000
STAGING = re.compile(r"^\.(?P<target>.+)\.(?P<pid>[1-9][0-9]*)\.[a-z0-9]{8}\.unfinished$")


def write_inputs(folder, transactions):
    """A client list and `transactions` rows that all match; large enough that writing takes a
    while."""
    folder = Path(folder)
    with open(folder / "clients.csv", "w") as out:
        out.write("Client ID,Client,City,Zip\n")
        for i in range(500):
            out.write(f"C{i},Client Person{i} Name{i % 97},Portland,{97201 + i % 30}\n")
    with open(folder / "transactions.csv", "w") as out:
        out.write("Date,Client Name,Description,Transaction Type,Amount,Fee,Net\n")
        for i in range(transactions):
            c = (i * 7919) % 500
            out.write(f"2025-01-{1 + i % 28:02d},Client Person{c} Name{c % 97},Session {i},Sale,"
                      f"{100 + i % 50}.25,3.01,{97 + i % 50}.24\n")
    return str(folder / "clients.csv"), str(folder / "transactions.csv")


def ziptally_args(inputs, output):
    return [ZIPTALLY, "--clients", inputs[0], "--transactions", inputs[1], "--output", output,
            "--apportionment-file", str(LOOKUP), "--diagnostics"]


def rowmask_args(inputs, folder, *extra):
    return [ROWMASK, "--clients", inputs[0], "--transactions", inputs[1], "--output-dir", folder,
            *extra]


def run(args, cwd, limit_file_size=None):
    def limit():
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    return subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=limit, timeout=300)


def stopped_while_writing(args, cwd, stage, past_rows=0):
    """Starts the tool with a progress channel and stops it once `stage` has reported more than
    `past_rows` rows written but not all of them. Returns the stopped process, or None when the
    stage had ended by the time the tool stopped (the tool has then run to its end)."""
    read_end, write_end = os.pipe()
    env = dict(os.environ, LEDGERLOOM_PROGRESS_FD=str(write_end))
    process = subprocess.Popen(args, cwd=cwd, env=env, pass_fds=(write_end,),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    os.close(write_end)

    def in_the_middle(line):
        # Other lines (the run record, sent at the end) are not progress.
        fields = line.split(" ")
        if len(fields) != 3 or not fields[1].isdigit() or not fields[2].isdigit():
            return False
        name, done, total = fields
        return name == stage and past_rows < int(done) < int(total)

    caught = False
    pending = b""
    with os.fdopen(read_end, "rb", buffering=0) as channel:
        while not caught:
            chunk = channel.read(4096)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for i, line in enumerate(lines):
                if in_the_middle(line.decode()):
                    os.kill(process.pid, signal.SIGSTOP)
                    # The line may have waited in the pipe while the tool went on: what it wrote
                    # since tells whether the stage is still under way.
                    os.set_blocking(channel.fileno(), False)
                    later = b"\n".join(lines[i + 1:] + [pending])
                    while True:
                        try:
                            more = channel.read(4096)
                        except BlockingIOError:
                            break
                        if not more:
                            break
                        later += more
                    caught = all(in_the_middle(l.decode()) for l in later.split(b"\n") if l)
                    if not caught:
                        os.kill(process.pid, signal.SIGCONT)
                    break
            else:
                continue
            break
    if not caught:
        process.communicate()
        return None
    return process


def end_stopped(process, signal_number):
    os.kill(process.pid, signal_number)
    os.kill(process.pid, signal.SIGCONT)
    out, err = process.communicate(timeout=120)
    return process.returncode, out, err


def hidden_files(folder):
    return [name for name in os.listdir(folder) if name.startswith(".")]


def staging_files(folder):
    return sorted(name for name in os.listdir(folder) if STAGING.match(name))


class Endings(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = Path(self.temp.name)
        self.rows = 300000

    def tearDown(self):
        self.temp.cleanup()

    def inputs(self):
        if not (self.root / "clients.csv").exists():
            write_inputs(self.root, self.rows)
        return str(self.root / "clients.csv"), str(self.root / "transactions.csv")

    def catch(self, make_args, stage, past_rows=0, prepare=lambda: None):
        """The tool stopped in the middle of `stage`, on inputs that grow until it can be caught
        (a machine fast enough to write them before the first report needs more rows).
        `prepare` sets up the outputs before each try; `make_args` gives the command line for
        the inputs."""
        for _ in range(6):
            prepare()
            process = stopped_while_writing(make_args(self.inputs()), self.root, stage, past_rows)
            if process is not None:
                return process
            if self.rows < MOST_ROWS:
                self.rows = min(self.rows * 2, MOST_ROWS)
                for name in ("clients.csv", "transactions.csv"):
                    (self.root / name).unlink()
        self.fail(f"{stage} never caught in the middle with {self.rows:,} rows")

    def old_pair(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        for name in PAIR:
            (folder / name).write_bytes(OLD + b" " + name.encode())

    def assert_old_pair(self, folder):
        for name in PAIR:
            self.assertEqual((folder / name).read_bytes(), OLD + b" " + name.encode(), name)

    # --- Signals a user or the desktop sends ------------------------------------------------

    def test_a_signal_during_the_write_leaves_the_old_workbook_and_nothing_else(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for existing in (True, False):
                with self.subTest(signal=number.name, existing=existing):
                    out = self.root / f"out-{number.name}-{existing}"

                    def prepare():
                        if existing:
                            out.mkdir(exist_ok=True)
                            (out / "r.xlsx").write_bytes(OLD)
                        else:
                            shutil.rmtree(out, ignore_errors=True)
                    # Without an earlier workbook the folders are the run's own: they go too.
                    output = out / "r.xlsx" if existing else out / "new" / "r.xlsx"
                    process = self.catch(lambda inputs: ziptally_args(inputs, str(output)),
                                         "writing", prepare=prepare)
                    self.assertTrue(hidden_files(output.parent), "nothing staged")
                    status, _, err = end_stopped(process, number)
                    self.assertEqual(status, -number, err)
                    if existing:
                        self.assertEqual(os.listdir(out), ["r.xlsx"])
                        self.assertEqual((out / "r.xlsx").read_bytes(), OLD)
                    else:
                        self.assertFalse(out.exists())

    def test_a_signal_during_either_copy_leaves_the_old_pair_and_nothing_else(self):
        cases = [(number, extra, past) for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
                 for extra in ((), ("--check-leaks",))
                 # In the client workbook, and in the transaction workbook with the client one staged.
                 for past in (0, 600)]
        for number, extra, past in cases:
            with self.subTest(signal=number.name, extra=extra, past_rows=past):
                folder = self.root / f"copies-{number.name}-{len(extra)}-{past}"
                process = self.catch(lambda inputs: rowmask_args(inputs, str(folder), *extra),
                                     "writing_deidentified", past, lambda: self.old_pair(folder))
                self.assertTrue(hidden_files(folder), "nothing staged")
                status, out, _ = end_stopped(process, number)
                self.assertEqual(status, -number, out)
                self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
                self.assert_old_pair(folder)

    # --- SIGKILL: nothing can be removed at once, and nothing can be taken for a result --------

    def killed_while_writing(self, out, copies):
        """Kills both tools in the middle of writing, over an earlier workbook and pairs (rowmask
        with and without the leak check, into `copies` and `copies`-plain); checks what they leave
        and returns the processes' command lines and staged files."""
        report_args = lambda inputs: ziptally_args(inputs, str(out / "r.xlsx"))
        out.mkdir(exist_ok=True)
        before = set(staging_files(out))
        killed = [(out, report_args, self.catch(report_args, "writing",
                                                prepare=lambda: (out / "r.xlsx").write_bytes(OLD)),
                   {"r.xlsx"})]
        for folder, extra in ((copies, ("--check-leaks",)), (self.plain(copies), ())):
            copies_args = lambda inputs, folder=folder, extra=extra: rowmask_args(
                inputs, str(folder), *extra)
            killed.append((folder, copies_args,
                           self.catch(copies_args, "writing_deidentified", 600,
                                      lambda folder=folder: self.old_pair(folder)), set(PAIR)))
        left_by = []
        for folder, make_args, process, targets in killed:
            status, _, _ = end_stopped(process, signal.SIGKILL)
            self.assertEqual(status, -signal.SIGKILL)
            left = [name for name in staging_files(folder) if name not in before]
            self.assertTrue(left)
            for name in left:
                match = STAGING.match(name)
                self.assertIn(match["target"], targets)
                self.assertEqual(int(match["pid"]), process.pid)
                self.assertEqual(os.stat(folder / name).st_mode & 0o777, 0o600, name)
            left_by.append((make_args(self.inputs()), [str(folder / name) for name in left]))
        self.assertEqual((out / "r.xlsx").read_bytes(), OLD)
        self.assert_old_pair(copies)
        self.assert_old_pair(self.plain(copies))
        return left_by

    @staticmethod
    def plain(copies):
        return copies.with_name(copies.name + "-plain")

    def test_after_sigkill_the_staged_files_are_private_and_a_later_run_removes_them(self):
        out, copies = self.root / "out", self.root / "copies"
        # A file of a live process, and files of other names, stay whoever cleans up.
        live = subprocess.Popen(["sleep", "300"])
        foreign = [f".r.xlsx.{live.pid}.abcdefgh.unfinished", ".r.xlsx.k3x9q2mz.tmp",
                   "r.xlsx.1.abcdefgh.unfinished"]
        (self.root / "small").mkdir()
        small = write_inputs(self.root / "small", 50)
        try:
            # The removal asked for by itself: the command line of the run with one flag more.
            left_by = self.killed_while_writing(out, copies)
            for name in foreign:
                (out / name).write_bytes(b"not the dead run's")
            for args, left in left_by:
                result = run([*args, "--remove-leftovers"], self.root)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.decode().splitlines(),
                                 [f"Removed {path}" for path in sorted(left)])
                self.assertEqual(result.stderr, b"")
                again = run([*args, "--remove-leftovers"], self.root)
                self.assertEqual((again.returncode, again.stdout, again.stderr), (0, b"", b""))
            self.assertEqual(sorted(os.listdir(out)), sorted(["r.xlsx", *foreign]))
            self.assertEqual((out / "r.xlsx").read_bytes(), OLD)
            for folder in (copies, self.plain(copies)):
                self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
                self.assert_old_pair(folder)

            # The next run of each tool into the same place.
            self.killed_while_writing(out, copies)
            result = run(ziptally_args(small, str(out / "r.xlsx")), self.root)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(out)), sorted(["r.xlsx", *foreign]))
            for folder in (copies, self.plain(copies)):
                result = run(rowmask_args(small, str(folder)), self.root)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
        finally:
            live.kill()
            live.wait()

    def test_a_pair_a_killed_run_had_half_replaced_is_completed(self):
        # Killed between its two renames: the client workbook in place, the transaction workbook
        # still staged, and the record of the commit beside them.
        folder = self.root / "copies"
        self.old_pair(folder)
        gone = subprocess.Popen(["true"])
        gone.wait()
        staged = [f".{name}.{gone.pid}.{token}.unfinished"
                  for name, token in zip(PAIR, ("aaaaaaaa", "bbbbbbbb"))]
        for name, content in zip(staged, (b"new clients", b"new transactions")):
            (folder / name).write_bytes(content)
            os.chmod(folder / name, 0o600)
        (folder / (staged[0] + ".commit")).write_text(
            "ledgerloom commit 1\n" + "".join(name + "\n" for name in staged) + "end\n")
        os.rename(folder / staged[0], folder / PAIR[0])
        os.chmod(folder / PAIR[1], 0o640)
        (self.root / "small").mkdir()
        args = rowmask_args(write_inputs(self.root / "small", 50), str(folder), "--remove-leftovers")
        result = run(args, self.root)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.decode(), f"Completed {folder / PAIR[1]}\n")
        self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
        self.assertEqual((folder / PAIR[1]).read_bytes(), b"new transactions")
        # It takes the permissions of the workbook it replaces, as a finished run's would.
        self.assertEqual(os.stat(folder / PAIR[1]).st_mode & 0o777, 0o640)

    # --- A file size limit and a full disk ----------------------------------------------------

    def test_a_file_size_limit_fails_cleanly_and_keeps_the_old_pair(self):
        inputs = self.inputs()
        # Above the client workbook, below the transaction workbook.
        limit = 4 * 1024 * 1024
        out = self.root / "out"
        out.mkdir()
        (out / "r.xlsx").write_bytes(OLD)
        result = run(ziptally_args(inputs, str(out / "r.xlsx")), self.root, limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         f"Error: Could not write {out / 'r.xlsx'}: File too large.\n")
        self.assertEqual(os.listdir(out), ["r.xlsx"])
        self.assertEqual((out / "r.xlsx").read_bytes(), OLD)
        for extra in ((), ("--check-leaks",)):
            with self.subTest(extra=extra):
                folder = self.root / f"copies{len(extra)}"
                self.old_pair(folder)
                result = run(rowmask_args(inputs, str(folder), *extra), self.root, limit)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stdout.decode().splitlines()[-1],
                                 f"Error: Could not write {folder / PAIR[1]}: File too large.")
                self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
                self.assert_old_pair(folder)
                # A folder the failed run created goes with it.
                fresh = self.root / f"fresh{len(extra)}" / "copies"
                result = run(rowmask_args(inputs, str(fresh), *extra), self.root, limit)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertFalse(fresh.parent.exists())

    def test_a_full_disk_keeps_the_old_pair(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs the superuser")
        inputs = self.inputs()
        disk = self.root / "disk"
        disk.mkdir()
        # Room for the client workbook, not for the transaction workbook.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(disk)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a small file system: {mounted.stderr.decode()}")
        try:
            for extra in ((), ("--check-leaks",)):
                with self.subTest(extra=extra):
                    folder = disk / f"copies{len(extra)}"
                    self.old_pair(folder)
                    result = run(rowmask_args(inputs, str(folder), *extra), self.root)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("No space left on device", result.stdout.decode())
                    self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
                    self.assert_old_pair(folder)
        finally:
            subprocess.run(["umount", "-l", str(disk)])

    # --- Two runs into one folder at once ---------------------------------------------------

    def test_two_runs_at_once_leave_one_runs_pair(self):
        inputs = write_inputs(self.root, 20000)
        folder = self.root / "copies"

        def code_style(name):
            with zipfile.ZipFile(folder / name) as archive:
                return b"Client 0001" in archive.read("xl/worksheets/sheet1.xml")

        for extra in ((), ("--check-leaks",)):
            for attempt in range(20):
                with self.subTest(extra=extra, attempt=attempt):
                    results = [None, None]

                    def one(i, style):
                        results[i] = run(rowmask_args(inputs, str(folder), "--style", style,
                                                      *extra), self.root)

                    runs = [threading.Thread(target=one, args=(0, "code")),
                            threading.Thread(target=one, args=(1, "fake-name"))]
                    for thread in runs:
                        thread.start()
                    for thread in runs:
                        thread.join()
                    for result in results:
                        self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertEqual(sorted(os.listdir(folder)), list(PAIR))
                    self.assertEqual(code_style(PAIR[0]), code_style(PAIR[1]),
                                     "the folder holds one workbook of each run")

    # --- A failed run leaves no folder it created ---------------------------------------------

    def test_a_failed_run_leaves_no_folder_it_created(self):
        inputs = write_inputs(self.root, 50)
        result = run(ziptally_args(inputs, "sub/r.xlsx/"), self.root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         'Error: Could not write sub/r.xlsx/: a path that ends in "/" names a folder, '
                         'not a file; leave out the last "/".\n')
        self.assertFalse((self.root / "sub").exists())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

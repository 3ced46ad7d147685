#!/usr/bin/env python3
"""The tools' progress: the channel a parent names in LEDGERLOOM_PROGRESS_FD, and the line drawn
when standard error is a terminal.

Usage: progress_test.py PATH_TO_ziptally PATH_TO_rowmask SOURCE_DIR

Every run is made twice in twin folders, once plainly and once with progress asked for, and the
two must print, exit and write byte for byte alike. The channel's lines must follow the stages in
order, each from 0 to its total; the terminal line must be off the screen before anything else
is printed.
"""

import json
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import tty
import unittest
import zipfile
from pathlib import Path

ZIPTALLY, ROWMASK, SOURCE = sys.argv[1], sys.argv[2], Path(sys.argv[3])
EXAMPLES = SOURCE / "examples"

STAGES = {
    "ziptally": ["reading_clients", "reading_transactions", "matching", "writing"],
    "rowmask": ["reading_clients", "reading_transactions", "matching", "writing_deidentified"],
}
STAGE_WORDS = {
    "reading_clients": "Reading client details",
    "reading_transactions": "Reading transactions",
    "matching": "Matching clients",
    "writing": "Writing workbook",
    "writing_deidentified": "Writing de-identified files",
    "checking_leaks": "Checking for personal data",
}
WORDS = list(STAGE_WORDS.values())
DRAW = re.compile(rb"\r(?:%s)(?: \d{1,3}%%)?\x1b\[K" % b"|".join(w.encode() for w in WORDS))
ERASE = b"\r\x1b[K"


def stages_of(tool, extra):
    """The stages a run goes through: the leak check's follows the writing of the copies."""
    return STAGES[tool] + (["checking_leaks"] if "--check-leaks" in extra else [])


def command(tool, inputs, extra=()):
    clients, transactions = inputs
    if tool == "ziptally":
        return [ZIPTALLY, "--clients", clients, "--transactions", transactions, "--output",
                "out/report.xlsx", *extra]
    return [ROWMASK, "--clients", clients, "--transactions", transactions, "--output-dir", "out",
            *extra]


def outputs(folder):
    """Every file the run wrote, by its path under the folder: each archive member in order with
    its compressed and unpacked bytes and sizes. Only the members' time stamps, the time of the
    run, are left out."""
    out = Path(folder) / "out"
    if not out.exists():
        return {}
    written = {}
    for path in sorted(p for p in out.rglob("*") if p.is_file()):
        raw = path.read_bytes()
        with zipfile.ZipFile(path) as archive:
            members = []
            for info in archive.infolist():
                name_length, extra_length = struct.unpack_from("<HH", raw, info.header_offset + 26)
                start = info.header_offset + 30 + name_length + extra_length
                members.append((info.filename, info.compress_type, info.CRC, info.file_size,
                                info.compress_size, raw[start:start + info.compress_size]))
        written[str(path.relative_to(folder))] = (len(raw), members)
    return written


def run(args, folder, env=None, pass_fds=(), stderr=subprocess.PIPE, stdout=subprocess.PIPE):
    return subprocess.run(args, cwd=folder, env=env, pass_fds=pass_fds, stdout=stdout,
                          stderr=stderr, stdin=subprocess.DEVNULL, timeout=120)


def with_progress_fd(fd):
    env = dict(os.environ)
    env["LEDGERLOOM_PROGRESS_FD"] = str(fd)
    return env


def without_progress():
    env = dict(os.environ)
    env.pop("LEDGERLOOM_PROGRESS_FD", None)
    return env


# Descriptor 3 always holds something (/dev/null between runs), so that new pipes never land
# there and a run's descriptor is put in place with one dup2.
os.dup2(os.open(os.devnull, os.O_WRONLY), 3, inheritable=True)
PLACEHOLDER = os.dup(3)  # never 3 itself


def at_3(fd):
    """Puts `fd` at descriptor 3 for the next child and closes it here."""
    os.dup2(fd, 3, inheritable=True)
    os.close(fd)


def free_3():
    os.dup2(PLACEHOLDER, 3, inheritable=True)


def run_with_channel(args, folder):
    """Runs with a pipe as descriptor 3; returns the result and what came through the pipe."""
    read_end, write_end = os.pipe()
    try:
        at_3(write_end)
        child = subprocess.Popen(args, cwd=folder, env=with_progress_fd(3), pass_fds=(3,),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL)
        # The child holds the only write end now, so the reader sees the end of it.
        free_3()
        channel = b""
        while chunk := os.read(read_end, 65536):
            channel += chunk
        out, err = child.communicate(timeout=120)
        return subprocess.CompletedProcess(args, child.returncode, out, err), channel.decode()
    finally:
        os.close(read_end)


class Fixtures:
    """Inputs of each kind: the examples as .csv, .tsv and .xlsx (the .xlsx written by rowmask,
    whose de-identified copies keep the columns the report needs), a transaction report that
    fails in the middle of its reading, and a client list whose extra column, kept, holds a phone
    number the leak check finds."""

    def __init__(self, folder):
        self.folder = Path(folder)
        clients, transactions = EXAMPLES / "clients.csv", EXAMPLES / "transactions.csv"
        self.csv = (str(clients), str(transactions))
        tsv = []
        for source in (clients, transactions):
            target = self.folder / (source.stem + ".tsv")
            lines = source.read_text().splitlines()
            target.write_text("\n".join(line.replace(",", "\t") for line in lines
                                        if '"' not in line) + "\n")
            tsv.append(str(target))
        self.tsv = tuple(tsv)
        subprocess.run([ROWMASK, "--clients", str(clients), "--transactions", str(transactions),
                        "--output-dir", str(self.folder / "xlsx")], check=True,
                       stdout=subprocess.DEVNULL, env=without_progress())
        self.xlsx = (str(self.folder / "xlsx/anonymized_client_details.xlsx"),
                     str(self.folder / "xlsx/anonymized_transaction_report.xlsx"))
        broken = self.folder / "broken.csv"
        broken.write_bytes(transactions.read_bytes() + b"Bad,\xff\xfe,1\n")
        self.broken = (str(clients), str(broken))
        leaky = self.folder / "leaky_clients.csv"
        lines = clients.read_text().splitlines()
        lines[0] += ",Phone 2"
        lines[1] += ",+1 503 555 0199"
        leaky.write_text("\n".join(lines) + "\n")
        self.leaky = (str(leaky), str(transactions))


class ProgressTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.fixtures = Fixtures(cls.temp.name)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def twin_folders(self):
        base = tempfile.mkdtemp(dir=self.temp.name)
        plain, asked = Path(base, "plain"), Path(base, "asked")
        plain.mkdir()
        asked.mkdir()
        return plain, asked

    def cases(self):
        f = self.fixtures
        return [
            ("ziptally", f.csv, ()),
            ("ziptally", f.tsv, ("--diagnostics",)),
            ("ziptally", f.xlsx, ("--print-columns",)),
            ("ziptally", f.broken, ()),
            ("rowmask", f.csv, ()),
            ("rowmask", f.xlsx, ("--style", "fake-name")),
            ("rowmask", f.broken, ()),
            ("rowmask", f.csv, ("--check-leaks",)),
            ("rowmask", f.xlsx, ("--check-leaks", "--style", "fake-name")),
            ("rowmask", f.leaky, ("--check-leaks", "--keep-extra-client-columns")),
        ]

    def check_channel(self, stages, text, finished):
        """Stages in order, each from 0 to its total, done never past it nor going back, and at
        most one line per percent of a stage; each stage's words just before its first line; a
        finished run's record, in ASCII, as the last line, and none after a failure. Returns the
        names of the stages seen."""
        self.assertTrue(text == "" or text.endswith("\n"), text)
        self.assertTrue(text.isascii())
        lines = text.splitlines()
        records = [line for line in lines if line.startswith("record ")]
        if finished:
            self.assertEqual(records, lines[-1:])
            record = json.loads(lines.pop()[len("record "):])
            self.assertEqual(record["record_version"], 1)
        else:
            self.assertEqual(records, [])
        seen = []
        words_for = None
        for line in lines:
            if line.startswith("words "):
                self.assertIsNone(words_for, line)
                _, stage, words = line.split(" ", 2)
                self.assertEqual(words, STAGE_WORDS[stage], line)
                words_for = stage
                continue
            stage, done, total = line.split(" ")
            if not seen or seen[-1][0] != stage:
                self.assertEqual(words_for, stage, line)
            else:
                self.assertIsNone(words_for, line)
            words_for = None
            done, total = int(done), int(total)
            self.assertLessEqual(done, total, line)
            if not seen or seen[-1][0] != stage:
                self.assertEqual(done, 0, line)
                seen.append((stage, total, [done]))
            else:
                self.assertEqual(seen[-1][1], total, line)
                self.assertGreaterEqual(done, seen[-1][2][-1], line)
                seen[-1][2].append(done)
        names = [s[0] for s in seen]
        self.assertEqual(names, stages[:len(names)])
        for stage, total, dones in seen[:-1] if not finished else seen:
            self.assertEqual(dones[-1], total, stage)
            self.assertLessEqual(len(dones), 102, stage)
        if finished:
            self.assertEqual(names, stages)
        else:
            self.assertGreater(len(names), 0)
        for stage, total, _ in seen:
            if stage.startswith("reading") or stage == "checking_leaks":
                self.assertGreater(total, 0, stage)
        return names

    def test_channel_leaves_every_output_alike(self):
        for tool, inputs, extra in self.cases():
            with self.subTest(tool=tool, inputs=inputs, extra=extra):
                plain, asked = self.twin_folders()
                args = command(tool, inputs, extra)
                before = run(args, plain, env=without_progress())
                after, channel = run_with_channel(args, asked)
                self.assertEqual((after.returncode, after.stdout, after.stderr),
                                 (before.returncode, before.stdout, before.stderr))
                self.assertEqual(outputs(asked), outputs(plain))
                finished = before.returncode == 0
                failing = (self.fixtures.broken, self.fixtures.leaky)
                self.assertEqual(before.returncode, 1 if inputs in failing else 0,
                                 before.stdout + before.stderr)
                names = self.check_channel(stages_of(tool, extra), channel, finished)
                if inputs is self.fixtures.leaky:
                    # The check that finds something has still been under way.
                    self.assertIn(b"Personal data in ", before.stdout)
                    self.assertEqual(names, stages_of(tool, extra))
                if finished:
                    self.assertEqual(json.loads(channel.splitlines()[-1][len("record "):])["tool"],
                                     tool)

    def test_no_channel_unless_a_writable_descriptor_above_2_is_named(self):
        # Descriptor 3 is open in every case; only a proper name makes the tool use it.
        names = [None, "", "abc", "3x", "-3", "1", "2", "9", "99999999999"]
        for name in names + ["read-only"]:
            with self.subTest(name=name):
                plain, asked = self.twin_folders()
                args = command("ziptally", self.fixtures.csv)
                before = run(args, plain, env=without_progress())
                read_end, write_end = os.pipe()
                env = without_progress()
                if name == "read-only":
                    os.dup2(read_end, 3, inheritable=True)
                    env["LEDGERLOOM_PROGRESS_FD"] = "3"
                else:
                    os.dup2(write_end, 3, inheritable=True)
                    if name is not None:
                        env["LEDGERLOOM_PROGRESS_FD"] = name
                after = run(args, asked, env=env, pass_fds=(3,))
                free_3()
                os.close(write_end)
                os.set_blocking(read_end, False)
                try:
                    written = os.read(read_end, 65536)
                except BlockingIOError:
                    written = b""
                os.close(read_end)
                self.assertEqual(written, b"")
                self.assertEqual((after.returncode, after.stdout, after.stderr),
                                 (before.returncode, before.stdout, before.stderr))
                self.assertEqual(outputs(asked), outputs(plain))

    def test_a_closed_channel_never_fails_the_run(self):
        for tool in ("ziptally", "rowmask"):
            with self.subTest(tool=tool):
                plain, asked = self.twin_folders()
                args = command(tool, self.fixtures.csv)
                before = run(args, plain, env=without_progress())
                read_end, write_end = os.pipe()
                os.close(read_end)  # nobody listens: every write fails with EPIPE
                at_3(write_end)
                after = run(args, asked, env=with_progress_fd(3), pass_fds=(3,))
                free_3()
                self.assertEqual((after.returncode, after.stdout, after.stderr),
                                 (before.returncode, before.stdout, before.stderr))
                self.assertEqual(before.returncode, 0)
                self.assertEqual(outputs(asked), outputs(plain))

    def run_on_terminal(self, args, folder, stdout_too):
        """Standard error (and standard output, when asked) on a pseudo-terminal in raw mode, so
        the bytes arrive as written."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        child = subprocess.Popen(args, cwd=folder, env=without_progress(),
                                 stdin=subprocess.DEVNULL,
                                 stdout=slave if stdout_too else subprocess.PIPE, stderr=slave)
        os.close(slave)
        screen = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO once the child closed the last slave descriptor
                break
            if not chunk:
                break
            screen += chunk
        out = b""
        if not stdout_too:
            out = child.stdout.read()
            child.stdout.close()
        child.wait(timeout=120)
        os.close(master)
        return child.returncode, out, screen

    def check_screen(self, screen):
        """Every drawn line is erased before any other byte arrives and before the end; returns
        the screen without the progress lines."""
        rest, drawn, pos, draws = b"", False, 0, 0
        while pos < len(screen):
            if screen.startswith(ERASE, pos):
                self.assertTrue(drawn, screen[:pos + 3])
                drawn, pos = False, pos + len(ERASE)
                continue
            match = DRAW.match(screen, pos)
            if match:
                drawn, pos, draws = True, match.end(), draws + 1
                continue
            self.assertFalse(drawn, "printed over the progress line: %r" % screen[:pos + 20])
            rest += screen[pos:pos + 1]
            pos += 1
        self.assertFalse(drawn, "the progress line stayed: %r" % screen[-60:])
        self.assertGreater(draws, 0)
        return rest

    def test_terminal_line_is_erased_before_anything_else_is_printed(self):
        for tool, inputs, extra in self.cases():
            for stdout_too in (False, True):
                with self.subTest(tool=tool, inputs=inputs, extra=extra, stdout_too=stdout_too):
                    plain, asked = self.twin_folders()
                    args = command(tool, inputs, extra)
                    before = run(args, plain, env=without_progress())
                    status, out, screen = self.run_on_terminal(args, asked, stdout_too)
                    self.assertEqual(status, before.returncode)
                    rest = self.check_screen(screen)
                    if stdout_too:
                        # Both streams on one terminal, each printed in one piece.
                        self.assertIn(rest, (before.stdout + before.stderr,
                                             before.stderr + before.stdout))
                    else:
                        self.assertEqual((out, rest), (before.stdout, before.stderr))
                    self.assertEqual(outputs(asked), outputs(plain))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

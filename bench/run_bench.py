"""Measures ziptally and rowmask on generated inputs and sets each result against its floor.

Usage: run_bench.py --build-dir DIR [--data-dir DIR] [--seed N] [--runs N] [--timeout S]
                    [--peer-dir DIR] [--no-threads] SIZE...

For each size (tiny, S, M, L, XL) it generates the inputs (or reuses them, see generate_inputs.cc),
measures the floors in process (bench/floors.cc), then runs every case as a child process several
times through bench/run_measured.cc: the wall time from start to reaping, and the child's peak
resident memory from wait4's rusage (a small launcher, since the kernel counts the resident size
of the process that spawned the child into that peak). A table lists each case's median time, peak memory, floor and ratio; the targets follow.
A case whose tool fails is reported as "failed" with the tool's error line, and the run goes on.
The .csv cases also run at 1, 2, 4 and all cores (LEDGERLOOM_THREADS), each beside the peer, a
columnar database's exact-name join and per-ZIP sum of the same files with as many threads
(bench/peer, when its npm package is installed), with the matching stage timed from the
progress channel. Size C is client-heavy (400,000 clients with 200-character names): its peak
memory is set against the tools' bound of 24 times the bytes read plus 64 MiB.
The results are also written as JSON beside the data set. A size above L is set against the
last results of L with the same seed (measured in this run or an earlier one): CPU seconds per
transaction of each case at both sizes.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

DEFAULT_RUNS = {"tiny": 3, "S": 5, "M": 3, "L": 2, "XL": 1, "C": 2}

# The fixed column options the desktop application passes (the files carry these headers).
ZIPTALLY_COLUMNS = ["--client-name-column", "Client", "--zip-column", "Zip",
                    "--transaction-name-column", "Client Name", "--gross-column", "Amount",
                    "--net-column", "Net", "--transaction-type-column", "Transaction Type"]
ROWMASK_COLUMNS = ZIPTALLY_COLUMNS
# A worksheet's rows, its header included: a run whose output has a sheet of one row per
# transaction (full mode, diagnostics, rowmask's copies) cannot be written past it, and a
# transaction report that long exists as .csv only.
SHEET_ROWS = 1_048_576


def per_row_sheets_fit(manifest):
    return manifest["transactions"] < SHEET_ROWS

MIB = 1024 * 1024


# --------------------------------------------------------------------------------------------
# Child processes

class Run:
    def __init__(self, seconds, cpu_seconds, peak_kib, status, stdout, stderr, stages=None):
        self.seconds = seconds
        self.cpu_seconds = cpu_seconds
        self.peak_kib = peak_kib
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.stages = stages or {}  # stage name -> wall seconds from its first line to its last


def run_child(build_dir, argv, log_dir, timeout, progress=False, environment=None):
    """Runs argv through run_measured with an empty standard input and its output in files.
    With `progress`, the tool reports to a pipe at descriptor 3 that a thread here drains, as the
    desktop program would, and the time of each stage's first and last line gives its length.
    `environment` is added to this process's own."""
    out_path = os.path.join(log_dir, "stdout.txt")
    err_path = os.path.join(log_dir, "stderr.txt")
    launcher = os.path.join(build_dir, "bench", "run_measured")
    env = dict(os.environ)
    env.pop("LEDGERLOOM_PROGRESS_FD", None)
    env.update(environment or {})
    extra = {}
    stages = {}
    if progress:
        # Descriptor 3 is taken before the pipe is made, so that neither end lands on it.
        saved = None
        if fd_open(3):
            saved = os.dup(3)
        else:
            os.dup2(os.open(os.devnull, os.O_WRONLY), 3)
        read_end, write_end = os.pipe()
        os.dup2(write_end, 3, inheritable=True)
        os.close(write_end)
        env["LEDGERLOOM_PROGRESS_FD"] = "3"
        extra["pass_fds"] = (3,)
        drain = threading.Thread(target=lambda: drain_pipe(read_end, stages))
        drain.start()
    try:
        done = subprocess.run([launcher, str(int(timeout)), out_path, err_path, *argv],
                              stdout=subprocess.PIPE, text=True, check=True, env=env, **extra)
    finally:
        if progress:
            if saved is None:
                os.close(3)
            else:
                os.dup2(saved, 3)
                os.close(saved)
            drain.join()
    measured = json.loads(done.stdout)
    with open(out_path, encoding="utf-8", errors="replace") as f:
        stdout = f.read()
    with open(err_path, encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    if measured["timed_out"]:
        stderr += f"\nkilled after the {int(timeout)} s time limit"
    return Run(measured["seconds"], measured["cpu_seconds"], measured["peak_kib"],
               measured["status"], stdout, stderr,
               {k: v[1] - v[0] for k, v in stages.items() if v[1] is not None})


def fd_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


def drain_pipe(fd, stages):
    """Reads the progress channel to its end, noting when each stage's first line
    ("<stage> 0 <total>") and last line ("<stage> <total> <total>") arrive."""
    pending = b""
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        now = time.monotonic()
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            fields = line.decode("utf-8", "replace").split()
            if len(fields) != 3 or not fields[1].isdigit() or not fields[2].isdigit():
                continue
            stage, done, total = fields[0], int(fields[1]), int(fields[2])
            if done == 0 and stage not in stages:
                stages[stage] = [now, None]
            if stage in stages and done == total:
                stages[stage][1] = now
    os.close(fd)


def error_line(run):
    """The line that says why a tool failed: its "Error:" line, else its last words."""
    for text in (run.stderr, run.stdout):
        for line in text.splitlines():
            if line.startswith("Error:"):
                return line.strip()
    for text in (run.stderr, run.stdout):
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        if lines:
            return lines[-1]
    return f"exit status {run.status}"


def count_after(text, label):
    for line in text.splitlines():
        if line.startswith(label + ":"):
            try:
                return int(line.split(":", 1)[1])
            except ValueError:
                return None
    return None


# --------------------------------------------------------------------------------------------
# Data and floors

def generate(build_dir, size, seed, data_dir):
    generator = os.path.join(build_dir, "bench", "generate_inputs")
    done = subprocess.run([generator, "--size", size, "--seed", str(seed), "--out-dir", data_dir],
                          stdout=subprocess.PIPE, text=True, check=True)
    dataset = done.stdout.strip().splitlines()[-1].removeprefix("Dataset: ")
    with open(os.path.join(dataset, "manifest.json"), encoding="utf-8") as f:
        return dataset, json.load(f)


def floor(build_dir, runs, name, *files):
    done = subprocess.run([os.path.join(build_dir, "bench", "floors"), "--repeat", str(runs),
                           name, *files], stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(done.stdout)


# --------------------------------------------------------------------------------------------
# Cases

class Case:
    def __init__(self, name, argv, floor_parts, cell_text_bytes, transactions, kind,
                 progress=False, environment=None, threads=None):
        self.name = name
        self.progress = progress  # reports through the progress channel
        self.environment = environment or {}
        self.threads = threads  # the thread count set for the case, if any
        self.argv = argv
        self.floor_parts = floor_parts  # names of the floors whose medians add up to this one
        self.cell_text_bytes = cell_text_bytes
        self.transactions = transactions
        self.kind = kind  # "ziptally" or "rowmask"
        self.runs = []
        self.failure = None

    def median(self):
        return statistics.median(r.seconds for r in self.runs) if self.runs else None

    def median_cpu(self):
        return statistics.median(r.cpu_seconds for r in self.runs) if self.runs else None

    def median_stage(self, stage):
        values = [r.stages[stage] for r in self.runs if stage in r.stages]
        return statistics.median(values) if values else None

    def peak_mib(self):
        return max(r.peak_kib for r in self.runs) * 1024 / MIB if self.runs else None

    def counts(self):
        if not self.runs:
            return {}
        out = self.runs[0].stdout
        if self.kind == "rowmask":
            return {"matched": count_after(out, "Matched anonymized transactions"),
                    "unmatched": count_after(out, "Unmatched anonymized transactions"),
                    "payouts": count_after(out, "Negative payout rows removed")}
        return {"matched": count_after(out, "Matched transactions"),
                "unmatched": count_after(out, "Unmatched transactions"),
                "payouts": count_after(out, "Negative payout rows skipped")}


def make_cases(build_dir, dataset, manifest):
    ziptally = os.path.join(build_dir, "ziptally", "ziptally")
    rowmask = os.path.join(build_dir, "rowmask", "rowmask")
    out_dir = os.path.join(dataset, "out")
    files = manifest["files"]

    def path(name):
        return os.path.join(dataset, name)

    def cells(*names):
        return sum(files[n]["cell_text_bytes"] for n in names)

    lookup = path("apportionment_zips.xlsx")
    transactions = manifest["transactions"]
    cases = []
    # Past a worksheet's rows the transaction report exists as .csv only.
    for fmt in [f for f in ("csv", "xlsx") if f"transactions.{f}" in files]:
        clients, txns = path(f"clients.{fmt}"), path(f"transactions.{fmt}")
        text = cells(f"clients.{fmt}", f"transactions.{fmt}")
        common = [ziptally, "--clients", clients, "--transactions", txns] + ZIPTALLY_COLUMNS + [
            "--apportionment-file", lookup]
        cases.append(Case(f"ziptally zip-only .{fmt}",
                          common + ["--output", os.path.join(out_dir, f"zip-only-{fmt}.xlsx"),
                                    "--output-mode", "zip-only"],
                          [f"read_{fmt}"], text, transactions, "ziptally"))
        if not per_row_sheets_fit(manifest):
            continue
        cases.append(Case(f"ziptally full+diagnostics .{fmt}",
                          common + ["--output", os.path.join(out_dir, f"full-{fmt}.xlsx"),
                                    "--output-mode", "full", "--diagnostics", "--print-columns"],
                          [f"read_{fmt}", "write_diagnostics"], text, transactions, "ziptally"))
        if fmt == "xlsx":
            cases.append(Case(f"ziptally full+diagnostics .{fmt}, progress",
                              cases[-1].argv, cases[-1].floor_parts, text, transactions,
                              "ziptally", progress=True))
        cases.append(Case(f"rowmask .{fmt}",
                          [rowmask, "--clients", clients, "--transactions", txns, "--output-dir",
                           os.path.join(out_dir, f"rowmask-{fmt}")] + ROWMASK_COLUMNS,
                          [f"read_{fmt}", "write_deidentified"], text, transactions, "rowmask"))
        cases.append(Case(f"rowmask --check-leaks .{fmt}",
                          [rowmask, "--clients", clients, "--transactions", txns, "--output-dir",
                           os.path.join(out_dir, f"rowmask-checked-{fmt}")] + ROWMASK_COLUMNS
                          + ["--check-leaks"],
                          [f"read_{fmt}", "write_deidentified"], text, transactions, "rowmask"))

    if manifest["clients"] > manifest["scaling_clients"]:
        scaled = path("scaling/transactions.csv")
        for label, clients_name, floor_name in (
                (f"{manifest['scaling_clients']:,} clients", "scaling/clients_first.csv",
                 "read_scaling_cut"),
                (f"{manifest['clients']:,} clients", "clients.csv", "read_scaling_all")):
            cases.append(Case(f"scaling zip-only .csv, {label}",
                              [ziptally, "--clients", path(clients_name), "--transactions",
                               scaled] + ZIPTALLY_COLUMNS + [
                                  "--apportionment-file", lookup, "--output",
                                  os.path.join(out_dir, f"scaling-{floor_name}.xlsx"),
                                  "--output-mode", "zip-only"],
                              [floor_name], cells(clients_name, "scaling/transactions.csv"),
                              transactions, "ziptally"))
    return cases


def thread_counts():
    """1, 2, 4 and every core (at most the tools' 16), those below the number of cores."""
    cores = max(1, min(os.cpu_count() or 1, 16))
    return [t for t in (1, 2, 4) if t < cores] + [cores]


def peer_available(peer_dir):
    return (shutil.which("node") is not None
            and os.path.isdir(os.path.join(peer_dir, "node_modules", "@duckdb", "node-api")))


def make_thread_cases(build_dir, dataset, manifest, peer_dir):
    """The .csv cases at each thread count, the tools' LEDGERLOOM_THREADS and the peer's threads
    set alike, with the progress channel read for the length of each stage."""
    ziptally = os.path.join(build_dir, "ziptally", "ziptally")
    out_dir = os.path.join(dataset, "out")
    files = manifest["files"]
    clients, txns = (os.path.join(dataset, n) for n in ("clients.csv", "transactions.csv"))
    text = files["clients.csv"]["cell_text_bytes"] + files["transactions.csv"]["cell_text_bytes"]
    common = [ziptally, "--clients", clients, "--transactions", txns] + ZIPTALLY_COLUMNS + [
        "--apportionment-file", os.path.join(dataset, "apportionment_zips.xlsx")]
    transactions = manifest["transactions"]
    cases = []
    for t in thread_counts():
        env = {"LEDGERLOOM_THREADS": str(t)}
        cases.append(Case(f"threads {t}: ziptally zip-only .csv",
                          common + ["--output", os.path.join(out_dir, f"zip-only-csv-{t}.xlsx"),
                                    "--output-mode", "zip-only"],
                          ["read_csv"], text, transactions, "ziptally", progress=True,
                          environment=env, threads=t))
        if per_row_sheets_fit(manifest):
            cases.append(Case(f"threads {t}: ziptally full+diagnostics .csv",
                              common + ["--output", os.path.join(out_dir, f"full-csv-{t}.xlsx"),
                                        "--output-mode", "full", "--diagnostics",
                                        "--print-columns"],
                              ["read_csv", "write_diagnostics"], text, transactions, "ziptally",
                              progress=True, environment=env, threads=t))
        if peer_available(peer_dir):
            cases.append(Case(f"threads {t}: DuckDB join+sum .csv",
                              [shutil.which("node"), os.path.join(peer_dir, "join_and_sum.mjs"),
                               clients, txns,
                               str(t)],
                              ["read_csv"], text, transactions, "peer", threads=t))
    return cases


def report_threads(size, floors, cases, peer_dir):
    """Each thread count: the peer, both report cases and their ratios to it, the floor, and the
    matching stage with its speed-up over one thread; then the targets."""
    by = {}
    for c in cases:
        if c.threads is not None:
            by[(c.threads, c.name.split(": ", 1)[1])] = c
    counts = sorted({t for t, _ in by})
    if not counts:
        return ""
    zip_name, full_name = "ziptally zip-only .csv", "ziptally full+diagnostics .csv"
    peer_name = "DuckDB join+sum .csv"

    def seconds(t, name):
        c = by.get((t, name))
        return None if c is None or c.failure or not c.runs else c.median()

    def stage(t, name, stage_name):
        c = by.get((t, name))
        return None if c is None or c.failure or not c.runs else c.median_stage(stage_name)

    lines = [f"Threads at {size} (.csv; LEDGERLOOM_THREADS and the peer's threads alike; "
             f"wall s, median):", ""]
    header = (f"{'threads':>7} {'DuckDB':>8} {'zip-only':>8} {'/DuckDB':>7} {'full+diag':>9} "
              f"{'/DuckDB':>7} {'floor':>7} {'matching':>8} {'speed-up':>8} {'/linear':>7} "
              f"{'reading':>7}")
    lines += [header, "-" * len(header)]
    match_one = stage(counts[0], zip_name, "matching") if counts[0] == 1 else None
    floor_s = floors["read_csv"]["median_s"]
    for t in counts:
        peer, z, f = seconds(t, peer_name), seconds(t, zip_name), seconds(t, full_name)
        m = stage(t, zip_name, "matching")
        reading = sum(v for v in (stage(t, zip_name, "reading_clients"),
                                  stage(t, zip_name, "reading_transactions")) if v is not None)
        speed = ratio(match_one, m) if match_one is not None else None
        lines.append(f"{t:>7} {fmt_s(peer):>8} {fmt_s(z):>8} {fmt_ratio(ratio(z, peer), 2):>7} "
                     f"{fmt_s(f):>9} {fmt_ratio(ratio(f, peer), 2):>7} {floor_s:>7.3f} "
                     f"{fmt_s(m):>8} {fmt_ratio(speed, 2):>8} "
                     f"{fmt_ratio(ratio(speed, t), 2):>7} {reading:>7.3f}")
    lines.append("")
    if not peer_available(peer_dir):
        lines.append("- the peer did not run: node or bench/peer/node_modules is missing "
                     "(scripts/bench.sh installs it)")
    lines.append(f"Thread targets at {size}:")
    for name in (zip_name, full_name):
        if not any((t, name) in by for t in counts):
            lines.append(f"- {name}: not run at {size} (its sheets of one row per transaction "
                         f"would not fit a worksheet)")
            continue
        worst = [(t, ratio(seconds(t, name), seconds(t, peer_name))) for t in counts]
        worst = [(t, r) for t, r in worst if r is not None]
        if worst:
            t, r = max(worst, key=lambda x: x[1])
            lines.append(f"- {name} <= 0.7x DuckDB at every thread count: "
                         f"{'met' if r <= 0.7 else 'missed'} (worst {r:.2f}x at {t} threads)")
        times = [(t, seconds(t, name)) for t in counts if seconds(t, name) is not None]
        slower = [f"{b[0]} ({b[1]:.3f} s) vs {a[0]} ({a[1]:.3f} s)"
                  for i, a in enumerate(times) for b in times[i + 1:] if b[1] > a[1]]
        lines.append(f"- {name}, no thread count slower than a smaller one: "
                     f"{'met' if not slower else 'missed: ' + '; '.join(slower)}")
    if match_one is not None:
        within = [(t, ratio(ratio(match_one, stage(t, zip_name, "matching")), t))
                  for t in counts if 1 < t <= 8 and stage(t, zip_name, "matching")]
        if within:
            low = min(within, key=lambda x: x[1])
            lines.append(f"- matching >= 0.7x linear up to 8 threads: "
                         f"{'met' if low[1] >= 0.7 else 'missed'} (lowest {low[1]:.2f}x of "
                         f"linear at {low[0]} threads)")
    return "\n".join(lines) + "\n"


# --------------------------------------------------------------------------------------------
# The client-heavy size: a long list of long names and few transactions, whose cost is the
# client index. Memory is set against the bound the tools keep: 24 times the bytes read plus
# 64 MiB.

HEAVY_CLIENTS = 400_000
HEAVY_NAME_LENGTH = 200
HEAVY_TRANSACTIONS = 10_000


def generate_client_heavy(seed, data_dir):
    dataset = os.path.join(data_dir, f"C-seed{seed}")
    clients = os.path.join(dataset, "clients.csv")
    txns = os.path.join(dataset, "transactions.csv")
    if os.path.exists(txns):
        return dataset
    os.makedirs(os.path.join(dataset, "out"), exist_ok=True)
    rng = random.Random(seed)
    syllables = ["an", "be", "co", "da", "el", "fi", "go", "ha", "in", "jo", "ka", "li", "mo",
                 "nu", "or", "pe", "ro", "sa", "ti", "ve", "wy", "xu", "yo", "ze"]
    names = []
    with open(clients + ".part", "w", encoding="utf-8") as f:
        f.write("Client,Zip\n")
        for c in range(HEAVY_CLIENTS):
            words = []
            length = 0
            while length < HEAVY_NAME_LENGTH:
                word = "".join(rng.choice(syllables) for _ in range(rng.randint(2, 5)))
                words.append(word.capitalize())
                length += len(word) + 1
            name = " ".join(words)[:HEAVY_NAME_LENGTH].rstrip()
            if c % 97 == 0:
                names.append(name)
            f.write(f"{name},{97201 + c % 50}\n")
    with open(txns + ".part", "w", encoding="utf-8") as f:
        f.write("Client Name,Amount,Net,Transaction Type\n")
        for t in range(HEAVY_TRANSACTIONS):
            name = rng.choice(names)
            # Exact names, names cut short (partial matches) and strangers.
            shown = (name if t % 3 == 0 else name[: 20 + t % 40] if t % 3 == 1
                     else f"Stranger {t}")
            f.write(f"{shown},{t % 500}.25,{t % 500}.00,Payment\n")
    os.replace(clients + ".part", clients)
    os.replace(txns + ".part", txns)
    return dataset


def run_client_heavy(build_dir, seed, data_dir, runs, timeout):
    dataset = generate_client_heavy(seed, data_dir)
    out_dir = os.path.join(dataset, "out")
    clients, txns = (os.path.join(dataset, n) for n in ("clients.csv", "transactions.csv"))
    read = os.path.getsize(clients) + os.path.getsize(txns)
    columns = ["--client-name-column", "Client", "--zip-column", "Zip",
               "--transaction-name-column", "Client Name", "--gross-column", "Amount",
               "--net-column", "Net"]
    cases = [
        Case("ziptally zip-only .csv", [os.path.join(build_dir, "ziptally", "ziptally"),
                                        "--clients", clients, "--transactions", txns] + columns
             + ["--output", os.path.join(out_dir, "zip-only.xlsx"), "--output-mode",
                "zip-only"], [], read, HEAVY_TRANSACTIONS, "ziptally"),
        Case("rowmask .csv", [os.path.join(build_dir, "rowmask", "rowmask"), "--clients",
                              clients, "--transactions", txns, "--output-dir",
                              os.path.join(out_dir, "rowmask")] + columns,
             [], read, HEAVY_TRANSACTIONS, "rowmask"),
    ]
    bound = 24 * read + 64 * MIB
    lines = [f"== C (client-heavy): {HEAVY_CLIENTS:,} clients with {HEAVY_NAME_LENGTH}-character "
             f"names x {HEAVY_TRANSACTIONS:,} transactions, {read / MIB:.1f} MiB read, "
             f"{runs} runs per case ==", ""]
    for case in cases:
        print(f"[C] {case.name}", file=sys.stderr, flush=True)
        measure(build_dir, case, runs, out_dir, timeout)
        if case.failure:
            lines.append(f"- {case.name}: failed ({case.failure})")
            continue
        peak = case.peak_mib() * MIB
        lines.append(f"- {case.name}: {case.median():.3f} s wall, {case.median_cpu():.3f} s CPU, "
                     f"peak {peak / MIB:.0f} MiB = {peak / read:.1f}x the bytes read; bound "
                     f"24x + 64 MiB = {bound / MIB:.0f} MiB: "
                     f"{'within' if peak <= bound else 'OVER'} ({peak / bound:.2f} of it)")
    return "\n".join(lines) + "\n"


def measure(build_dir, case, runs, log_dir, timeout):
    for _ in range(runs):
        run = run_child(build_dir, case.argv, log_dir, timeout, case.progress, case.environment)
        if run.status != 0:
            case.failure = error_line(run)
            return
        case.runs.append(run)


# --------------------------------------------------------------------------------------------
# Report

def fmt_s(value):
    return "-" if value is None else f"{value:.3f}"


def ratio(part, whole):
    """part / whole, or None when the whole is too small to divide by."""
    return part / whole if part is not None and whole and whole > 0 else None


def fmt_ratio(value, digits=1):
    return "-" if value is None else f"{value:.{digits}f}x"


def floor_seconds(floors, parts, key="median_s"):
    return sum(floors[p][key] for p in parts)


def floor_cpu_seconds(floors, parts):
    return floor_seconds(floors, parts, "median_cpu_s")


def report_size(size, manifest, floors, cases, runs):
    lines = []
    add = lines.append
    add(f"== {size}: {manifest['clients']:,} clients x {manifest['transactions']:,} transactions "
        f"(seed {manifest['seed']}), {runs} runs per case ==")
    add("")
    add("Floors, median wall s (CPU s): "
        + ", ".join(f"{k} {v['median_s']:.3f} ({v['median_cpu_s']:.3f})"
                    for k, v in floors.items()))
    add("")
    header = (f"{'case':<42} {'median s':>8} {'cpu s':>7} {'peak MiB':>8} {'floor s':>7} "
              f"{'ratio':>7} {'cpu ratio':>9} {'cells MiB':>9} {'peak/cells':>10}")
    add(header)
    add("-" * len(header))
    for c in cases:
        fl = floor_seconds(floors, c.floor_parts)
        fl_cpu = floor_cpu_seconds(floors, c.floor_parts)
        cell_mib = c.cell_text_bytes / MIB
        if c.failure:
            add(f"{c.name:<42} {'failed':>8} {'-':>7} {'-':>8} {fl:>7.3f} {'-':>7} {'-':>9} "
                f"{cell_mib:>9.1f} {'-':>10}   {c.failure}")
            continue
        med, cpu, peak = c.median(), c.median_cpu(), c.peak_mib()
        add(f"{c.name:<42} {med:>8.3f} {cpu:>7.3f} {peak:>8.1f} {fl:>7.3f} "
            f"{fmt_ratio(ratio(med, fl)):>7} {fmt_ratio(ratio(cpu, fl_cpu)):>9} {cell_mib:>9.1f} "
            f"{fmt_ratio(ratio(peak, cell_mib)):>10}")
    add("")

    by_name = {c.name: c for c in cases}

    def ratio_line(label, name, parts, note):
        c = by_name.get(name)
        if c is None:
            return
        fl, fl_cpu = floor_seconds(floors, parts), floor_cpu_seconds(floors, parts)
        if c.failure:
            add(f"- {label}: failed ({c.failure}); floor {fl:.3f} s ({note})")
        else:
            add(f"- {label}: {c.median():.3f} s vs floor {fl:.3f} s ({note}) = "
                f"{fmt_ratio(ratio(c.median(), fl))}; CPU {c.median_cpu():.3f} s vs "
                f"{fl_cpu:.3f} s = {fmt_ratio(ratio(c.median_cpu(), fl_cpu))}")

    add(f"Targets at {size}:")
    ratio_line(".xlsx full+diagnostics end to end", "ziptally full+diagnostics .xlsx",
               ["read_xlsx", "write_diagnostics"],
               "inflate+scan both .xlsx inputs + libdeflate-1 of the diagnostics sheet")
    ratio_line(".csv zip-only", "ziptally zip-only .csv", ["read_csv"],
               "read+split both .csv inputs")
    ratio_line("rowmask .xlsx", "rowmask .xlsx", ["read_xlsx", "write_deidentified"],
               "inflate+scan both inputs + libdeflate-1 of both de-identified sheets")
    ratio_line("rowmask .csv", "rowmask .csv", ["read_csv", "write_deidentified"],
               "read+split both inputs + libdeflate-1 of both de-identified sheets")

    plain = by_name.get("ziptally full+diagnostics .xlsx")
    reported = by_name.get("ziptally full+diagnostics .xlsx, progress")
    if plain and reported and not plain.failure and not reported.failure:
        add(f"- progress reporting, .xlsx full+diagnostics with a listener vs without: "
            f"{reported.median():.3f} s vs {plain.median():.3f} s = "
            f"{(reported.median() / plain.median() - 1) * 100:+.1f} %; CPU "
            f"{reported.median_cpu():.3f} s vs {plain.median_cpu():.3f} s = "
            f"{(reported.median_cpu() / plain.median_cpu() - 1) * 100:+.1f} %")

    for fmt in ("csv", "xlsx"):
        plain, checked = by_name.get(f"rowmask .{fmt}"), by_name.get(f"rowmask --check-leaks .{fmt}")
        if plain and checked and not plain.failure and not checked.failure:
            add(f"- leak check on the .{fmt} run: {checked.median() - plain.median():+.3f} s wall, "
                f"{checked.median_cpu() - plain.median_cpu():+.3f} s CPU over rowmask .{fmt} "
                f"(read back and scan both de-identified workbooks)")

    scaling = [c for c in cases if c.name.startswith("scaling")]
    if len(scaling) == 2:
        cut, full = scaling
        if cut.failure or full.failure:
            add(f"- matching scaling: failed ({cut.failure or full.failure})")
        else:
            # CPU time: steadier than wall time on a shared machine.
            per_cut = cut.median_cpu() / cut.transactions * 1e6
            per_full = full.median_cpu() / full.transactions * 1e6
            add(f"- matching scaling, same {cut.transactions:,} transactions naming only the "
                f"first {manifest['scaling_clients']:,} clients: {per_cut:.2f} CPU us/transaction "
                f"with {manifest['scaling_clients']:,} clients, {per_full:.2f} us/transaction "
                f"with {manifest['clients']:,} = {fmt_ratio(ratio(per_full, per_cut), 2)} for "
                f"{manifest['clients'] / manifest['scaling_clients']:.0f}x the clients "
                f"(matched/unmatched {cut.counts().get('matched')}/"
                f"{cut.counts().get('unmatched')} vs {full.counts().get('matched')}/"
                f"{full.counts().get('unmatched')})")
    peaks = [(c.name, c.peak_mib(), c.cell_text_bytes / MIB) for c in cases
             if not c.failure and not c.name.startswith("scaling")]
    if peaks:
        add("- peak memory / cell text of both inputs: "
            + "; ".join(f"{n} {p:.0f} MiB / {t:.1f} MiB = {fmt_ratio(ratio(p, t))}"
                       for n, p, t in peaks))

    checks = []
    for c in cases:
        counts = c.counts()
        expected = (manifest["scaling_payout_rows"] if c.name.startswith("scaling")
                    else manifest["payout_rows"])
        if counts.get("payouts") is not None and counts["payouts"] != expected:
            checks.append(f"{c.name} reports {counts['payouts']} payout rows, the data has "
                          f"{expected}")
    for line in checks:
        add(f"- CHECK: {line}")
    add("")
    return "\n".join(lines)


def per_transaction_against(base_results, size, cases, manifest):
    """Lines setting each case's CPU per transaction against the same case at a smaller size."""
    base = {c["name"]: c for c in base_results["cases"]}
    base_transactions = base_results["manifest"]["transactions"]
    lines = [f"CPU per transaction, {size} vs {base_results['size']} "
             f"({manifest['transactions']:,} vs {base_transactions:,} transactions):"]
    for c in cases:
        if c.name.startswith("scaling"):
            continue
        b = base.get(c.name)
        if c.failure or b is None or b["failure"] or not b["median_cpu_s"]:
            lines.append(f"- {c.name}: -")
            continue
        here = c.median_cpu() / c.transactions * 1e6
        there = b["median_cpu_s"] / base_transactions * 1e6
        lines.append(f"- {c.name}: {here:.2f} vs {there:.2f} CPU us/transaction = "
                     f"{fmt_ratio(ratio(here, there), 2)}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="+", choices=["tiny", "S", "M", "L", "XL", "C"])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--data-dir", default=os.environ.get("LEDGERLOOM_BENCH_DIR")
                        or "/tmp/ledgerloom-bench")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--peer-dir", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "peer"), help="where the peer's npm package is installed")
    parser.add_argument("--no-threads", action="store_true",
                        help="leave out the cases at each thread count")
    parser.add_argument("--runs", type=int,
                        help="runs per case (default: S 5, M 3, L 2, XL 1)")
    parser.add_argument("--timeout", type=float, default=3600.0,
                        help="seconds one tool run may take before it is killed")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)

    for size in args.sizes:
        runs = args.runs or DEFAULT_RUNS[size]
        if size == "C":
            print(run_client_heavy(build_dir, args.seed, args.data_dir, runs, args.timeout),
                  flush=True)
            continue
        print(f"[{size}] preparing inputs in {args.data_dir}", file=sys.stderr, flush=True)
        dataset, manifest = generate(build_dir, size, args.seed, args.data_dir)
        os.makedirs(os.path.join(dataset, "out"), exist_ok=True)

        def p(name):
            return os.path.join(dataset, name)

        print(f"[{size}] measuring floors", file=sys.stderr, flush=True)
        floors = {
            "read_csv": floor(build_dir, runs, "csv-split", p("clients.csv"),
                              p("transactions.csv")),
        }
        if per_row_sheets_fit(manifest):
            floors["write_diagnostics"] = floor(build_dir, runs, "compress-diagnostics",
                                                p("transactions.csv"))
            floors["write_deidentified"] = floor(build_dir, runs, "compress-deidentified",
                                                 p("transactions.csv"), p("clients.csv"))
        if "transactions.xlsx" in manifest["files"]:
            floors["read_xlsx"] = floor(build_dir, runs, "xlsx-read", p("clients.xlsx"),
                                        p("transactions.xlsx"))
        if manifest["clients"] > manifest["scaling_clients"]:
            floors["read_scaling_cut"] = floor(build_dir, runs, "csv-split",
                                               p("scaling/clients_first.csv"),
                                               p("scaling/transactions.csv"))
            floors["read_scaling_all"] = floor(build_dir, runs, "csv-split", p("clients.csv"),
                                               p("scaling/transactions.csv"))

        cases = make_cases(build_dir, dataset, manifest)
        if not args.no_threads:
            cases += make_thread_cases(build_dir, dataset, manifest, args.peer_dir)
        for case in cases:
            print(f"[{size}] {case.name}", file=sys.stderr, flush=True)
            measure(build_dir, case, runs, os.path.join(dataset, "out"), args.timeout)

        text = report_size(size, manifest, floors,
                           [c for c in cases if c.threads is None], runs)
        text += report_threads(size, floors, cases, args.peer_dir)
        if size == "XL":
            base_path = os.path.join(args.data_dir, f"L-seed{args.seed}", "results.json")
            if os.path.exists(base_path):
                with open(base_path, encoding="utf-8") as f:
                    text += per_transaction_against(json.load(f), size, cases, manifest)
            else:
                text += f"(no results of L at {base_path} to set CPU per transaction against)\n"
        print(text, flush=True)
        results = {
            "size": size, "seed": args.seed, "runs": runs, "manifest": manifest,
            "floors": floors,
            "cases": [{"name": c.name, "argv": c.argv, "failure": c.failure,
                       "seconds": [r.seconds for r in c.runs],
                       "cpu_seconds": [r.cpu_seconds for r in c.runs],
                       "median_s": c.median(), "median_cpu_s": c.median_cpu(),
                       "peak_mib": c.peak_mib(),
                       "floor_s": floor_seconds(floors, c.floor_parts),
                       "floor_cpu_s": floor_cpu_seconds(floors, c.floor_parts),
                       "cell_text_bytes": c.cell_text_bytes, "counts": c.counts(),
                       "threads": c.threads,
                       "stages": {k: c.median_stage(k) for k in
                                  sorted({k for r in c.runs for k in r.stages})}}
                      for c in cases],
            "report": text,
        }
        with open(os.path.join(dataset, "results.json"), "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
        print(f"(results: {os.path.join(dataset, 'results.json')})\n", flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Drives the real desktop program in a real window under Xvfb, as a person would.

Usage: window_test.py SCENARIO LEDGERLOOM [SCREENSHOT_FOLDER]

Scenarios:
  frame     start-up failures; the window: title, 1040x720 at start, not below 900x640,
            resizable, framed; closing it ends the program
  page      the page from the built-in files, the fallback to the start page, navigation away
            refused, the bridge's replies and rejections, and the dialogs: a cancelled dialog
            answers null, the save dialog proposes its file name
  full_run  two inputs, the output and the folder chosen in the real dialogs, both options
            ticked, the run, "Done", the findings and the missing-ZIP panels, and the three
            workbooks on disk

Each scenario starts its own X server (Xvfb) with a small window manager (openbox), so that size
limits are enforced as on a desktop. The page is driven over WebDriver (WebKitWebDriver, which
starts the program with "--automation"); the dialogs are driven with the keyboard (xdotool).
Everything runs in a fresh temporary folder that is also the home folder, and every process
started here is ended at the end. Exits 0 on success, 1 on failure, and 77 (skipped) when the
report tool of this build is still a stand-in that cannot run a report.
"""

import csv
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

SKIPPED = 77
SCENARIO_TIME_LIMIT = 240  # seconds, for a whole scenario, start-up and clean-up included
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=20.0, interval=0.2):
    """Polls `probe` until it returns something other than None/False; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


class Desktop:
    """An X server with a window manager, a fresh home folder, and the processes started on it."""

    def __init__(self, screenshots):
        self.root = Path(tempfile.mkdtemp(prefix="ledgerloom-window-"))
        self.screenshots = screenshots
        self.processes = []
        self.cleanups = []
        self.logs = {}
        home = self.root / "home"
        runtime = self.root / "runtime"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "LANG": "C.UTF-8",
            # No session bus here: keep GTK from looking for accessibility and settings services.
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        }
        self.display = None

    def open(self):
        """Starts the X server and the window manager."""
        self.display = self._start_x_server()
        self.env["DISPLAY"] = self.display
        self.start("openbox", ["openbox"])
        wait_for("the window manager", self._window_manager_running)

    def _start_x_server(self):
        read_end, write_end = os.pipe()
        self.start(
            "xvfb",
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1000x24", "-nolisten",
             "tcp", "-noreset"],
            pass_fds=(write_end,),
        )
        os.close(write_end)
        # The number comes in two writes, the digits and then a line feed; the server stops if
        # the pipe is closed between them.
        reply = b""
        deadline = time.monotonic() + 20
        while not reply.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                break
            reply += chunk
        os.close(read_end)
        number = reply.decode().strip()
        expect(number.isdigit(), "Xvfb did not report its display number")
        return ":" + number

    def _window_manager_running(self):
        result = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in result.stdout

    def start(self, name, command, cwd=None, pass_fds=()):
        log = open(self.root / f"{name}.log", "wb")
        self.logs[name] = log.name
        process = subprocess.Popen(command, env=self.env, cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   pass_fds=pass_fds, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def run(self, command, check=True, timeout=30):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        return result

    def screenshot(self, name):
        if not self.screenshots:
            return
        self.screenshots.mkdir(parents=True, exist_ok=True)
        target = self.screenshots / f"{name}.png"
        self.run(["import", "-window", "root", str(target)], check=False)
        print(f"screenshot: {target}")

    def log_text(self, name):
        try:
            return Path(self.logs[name]).read_text(errors="replace")
        except (KeyError, OSError):
            return ""

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        # Each process leads its own session, so its group holds what it started (the web view's
        # helper processes, the program started by the driver). Latest first, the X server last.
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            try:
                os.killpg(process.pid, signal.SIGKILL)  # helpers left behind in the group
            except (ProcessLookupError, PermissionError):
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    # --- Windows, through the X tools -------------------------------------------------------

    def find_window(self, title, timeout=30):
        """The visible top-level window whose title is exactly `title`."""

        def probe():
            result = self.run(["xdotool", "search", "--onlyvisible", "--name",
                               "^" + re.escape(title) + "$"], check=False)
            ids = result.stdout.split()
            return ids[0] if ids else None

        return wait_for(f'the window "{title}"', probe, timeout)

    def window_open(self, title):
        return bool(self.run(["xdotool", "search", "--onlyvisible", "--name",
                              "^" + re.escape(title) + "$"], check=False).stdout.split())

    def window_gone(self, title, timeout=15):
        wait_for(f'the window "{title}" to close', lambda: not self.window_open(title), timeout)

    def inner_size(self, window):
        info = self.run(["xwininfo", "-id", window]).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        return width, height

    def page_painted(self, window, timeout=30):
        """Waits until the window shows the page: its background colour (#eef1f5, give or take
        the shading) beside the form, where an empty web view is grey."""

        def probe():
            pixel = self.run(["import", "-window", window, "-crop", "1x1+10+360", "txt:-"],
                             check=False).stdout
            found = re.search(r"srgb\((\d+),(\d+),(\d+)\)", pixel)
            return found and all(abs(int(found.group(i + 1)) - c) <= 3
                                 for i, c in enumerate((238, 241, 245)))

        wait_for("the page to appear in the window", probe, timeout, interval=0.5)

    def property(self, window, name):
        return self.run(["xprop", "-id", window, name]).stdout

    def resize(self, window, width, height):
        self.run(["xdotool", "windowsize", window, str(width), str(height)])

    def key(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, text):
        self.run(["xdotool", "type", "--delay", "15", text])

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", window], check=False)
        self.run(["xdotool", "windowfocus", "--sync", window], check=False)
        time.sleep(0.3)


class WebDriver:
    """A WebDriver session on the program, started by WebKitWebDriver with "--automation"."""

    def __init__(self, desktop, program):
        self.desktop = desktop
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.workdir = desktop.root / "work"
        self.workdir.mkdir()
        desktop.start("webdriver", ["WebKitWebDriver", f"--port={port}"], cwd=self.workdir)
        wait_for("the WebDriver service", self._service_ready)
        reply = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(program), "args": ["--automation"]}}}},
            timeout=60)
        self.session = f"/session/{reply['sessionId']}"
        desktop.cleanups.append(self.quit)

    def quit(self):
        """Ends the session, which closes the program, so that it ends before the driver."""
        try:
            self._call("DELETE", self.session, timeout=10)
        except (OSError, Failure):
            pass

    def _service_ready(self):
        try:
            return self._call("GET", "/status", timeout=2).get("ready")
        except (OSError, Failure):
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise Failure(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}")

    def call(self, method, path, body=None, timeout=30):
        return self._call(method, self.session + path, body, timeout)

    def script(self, source, *args, timeout=30):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)},
                         timeout=timeout)

    def async_script(self, source, *args, timeout=60):
        """Runs `source` with a callback `done` as its last argument; returns what it passed."""
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)},
                         timeout=timeout)

    def element(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.call("POST", f"/element/{self.element(css)}/click", {}, timeout=120)

    def text(self, css):
        return self.script("return document.querySelector(arguments[0]).textContent", css)

    def value(self, css):
        return self.script("return document.querySelector(arguments[0]).value", css)

    def hidden(self, css):
        return self.script("return document.querySelector(arguments[0]).hidden", css)

    def url(self):
        return self.call("GET", "/url")


# --- Scenarios -------------------------------------------------------------------------------

def scenario_frame(desktop, program):
    # Start-up failures: no display to open, an unknown option.
    no_display = dict(desktop.env)
    no_display.pop("DISPLAY")
    result = subprocess.run([str(program)], env=no_display, capture_output=True, text=True,
                            timeout=30)
    expect(result.returncode == 101 and
           "failed to create the application context" in result.stderr,
           f"without a display: status {result.returncode}, {result.stderr!r}")
    result = subprocess.run([str(program), "--no-such-option"], env=desktop.env,
                            capture_output=True, text=True, timeout=30)
    expect(result.returncode == 2 and "--no-such-option" in result.stderr,
           f"with an unknown option: status {result.returncode}, {result.stderr!r}")
    expect(not desktop.run(["xdotool", "search", "--name", "Ledgerloom"], check=False).stdout,
           "a window opened although the program could not start")

    app = desktop.start("ledgerloom", [str(program)], cwd=desktop.root)
    window = desktop.find_window("Ledgerloom")
    desktop.page_painted(window)
    desktop.screenshot("frame")

    expect(desktop.inner_size(window) == (1040, 720),
           f"the window opened at {desktop.inner_size(window)}, not 1040x720")
    hints = desktop.property(window, "WM_NORMAL_HINTS")
    expect("program specified minimum size: 900 by 640" in hints,
           f"the window does not ask for a minimum of 900x640:\n{hints}")
    expect("maximum size" not in hints, f"the window has a maximum size:\n{hints}")
    frame = desktop.property(window, "_NET_FRAME_EXTENTS")
    extents = [int(n) for n in re.findall(r"\d+", frame)]
    expect(len(extents) == 4 and extents[2] > 0, f"the window has no title bar: {frame}")

    for asked, expected in [((600, 400), (900, 640)), ((1300, 900), (1300, 900)),
                            ((899, 900), (900, 900)), ((1000, 639), (1000, 640)),
                            ((1040, 720), (1040, 720))]:
        desktop.resize(window, *asked)
        wait_for(f"the window to settle at {expected} after asking for {asked}",
                 lambda: desktop.inner_size(window) == expected, timeout=10)

    desktop.activate(window)
    desktop.key("alt+F4")  # the window manager's close, as from the title bar
    try:
        status = app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("closing the window did not end the program")
    expect(status == 0, f"the program ended with status {status} after its window was closed")


def scenario_page(desktop, program):
    driver = WebDriver(desktop, program)
    window = desktop.find_window("Ledgerloom")
    expect(driver.url() == "ledgerloom://app/index.html", f"the start page is {driver.url()}")
    wait_for("the page's script", lambda: driver.script(
        "return document.readyState === 'complete' && typeof window.ledgerloom === 'object'"))
    expect(driver.call("GET", "/title") == "Ledgerloom", "the page's title is not Ledgerloom")
    expect(driver.text(".status-title") == "Ready", "the status does not read Ready")
    expect(driver.text("#statusDetail") == "Choose both input files and an output workbook.",
           "the status detail is not the start text")
    # The style sheet and the module script both came from the built-in files.
    background = driver.script("return getComputedStyle(document.body).backgroundColor")
    expect(background == "rgb(238, 241, 245)", f"the style sheet is not applied: {background}")
    eyebrow = driver.script(
        "return getComputedStyle(document.querySelector('.eyebrow')).textTransform")
    expect(eyebrow == "uppercase", "the eyebrow label is not drawn in capitals")
    driver.click("#toggleAdvanced")
    expect(not driver.hidden("#advancedPanel") and driver.text(".chevron") == "\u2304",
           "the page's script does not open the advanced options")
    sources = driver.script(
        "return [...document.querySelectorAll('script[src], link[rel=stylesheet]')]"
        ".map(e => e.src || e.href)")
    expect(len(sources) == 2 and all(
        re.fullmatch(r"ledgerloom://app/assets/index-[\w-]+\.(js|css)", s) for s in sources),
        f"the page's script and style sheet are not its own files: {sources}")
    desktop.screenshot("page")

    # The bridge: replies resolve, failures reject with plain text.
    invoke = ("const done = arguments[arguments.length - 1];"
              "window.ledgerloom.invoke(arguments[0], arguments[1])"
              ".then(value => done({resolved: value}), error => done({rejected: error}));")
    reply = driver.async_script(invoke, "no_such_command", {})
    expect(reply == {"rejected": "Command no_such_command not found"},
           f"an unknown command gave {reply}")
    # Only the exact name selects a command, even when it differs only after a NUL.
    reply = driver.async_script(invoke, "choose_file\u0000", {"title": "x"})
    expect(reply == {"rejected": "Command choose_file\u0000 not found"},
           f"a command name with a NUL gave {reply}")
    reply = driver.async_script(invoke, "choose_file", {})
    expect(isinstance(reply.get("rejected"), str) and
           reply["rejected"].startswith("invalid args `title` for command `choose_file`: "),
           f"choose_file without a title gave {reply}")
    reply = driver.async_script(invoke, "run_report", {"options": {"clientPath": "a"}})
    expect(isinstance(reply.get("rejected"), str) and
           reply["rejected"].startswith("invalid args `options` for command `run_report`: "),
           f"run_report with incomplete options gave {reply}")

    # A cancelled dialog answers null; the page keeps its earlier value.
    driver.script("window.__pending = null; window.ledgerloom.invoke('choose_file', "
                  "{title: 'Choose client details file'}).then(v => window.__pending = {v}, "
                  "e => window.__pending = {e})")
    dialog = desktop.find_window("Choose client details file")
    desktop.screenshot("open-dialog")
    desktop.activate(dialog)
    desktop.key("Escape")
    desktop.window_gone("Choose client details file")
    reply = wait_for("the cancelled dialog's reply", lambda: driver.script(
        "return window.__pending"))
    expect(reply == {"v": None}, f"the cancelled open dialog gave {reply}")

    driver.click("#chooseDeidentifyDir")
    dialog = desktop.find_window("Choose folder for de-identified files")
    desktop.activate(dialog)
    desktop.key("Escape")
    desktop.window_gone("Choose folder for de-identified files")
    expect(driver.value("#deidentifyDir") == "", "a cancelled folder dialog changed the folder")

    # The save dialog proposes its file name: accepting it at once gives that name.
    driver.script("window.__pending = null; window.ledgerloom.invoke('choose_output', {})"
                  ".then(v => window.__pending = {v}, e => window.__pending = {e})")
    dialog = desktop.find_window("Save ZIP totals workbook")
    desktop.screenshot("save-dialog")
    desktop.activate(dialog)
    desktop.key("Return")
    desktop.window_gone("Save ZIP totals workbook")
    reply = wait_for("the save dialog's reply", lambda: driver.script("return window.__pending"))
    chosen = Path(reply.get("v") or "")
    expect(chosen.is_absolute() and chosen.name == "deidentified-zip-codes.xlsx",
           f"accepting the proposed name gave {reply}")

    # Any path under the page's scheme without a file shows the start page.
    driver.call("POST", "/url", {"url": "ledgerloom://app/no/such/page"})
    wait_for("the start page at an unknown path", lambda: driver.script(
        "return document.readyState === 'complete' && "
        "document.querySelector('.status-title')?.textContent === 'Ready' && "
        "getComputedStyle(document.body).backgroundColor === 'rgb(238, 241, 245)'"))

    # The window shows the page and nothing else.
    driver.script("location.href = 'file:///etc/hostname'")
    time.sleep(1.0)
    driver.script("window.open('ledgerloom://app/index.html')")
    time.sleep(0.5)
    expect(driver.url() == "ledgerloom://app/no/such/page",
           f"the page could navigate away: now at {driver.url()}")
    handles = driver.call("GET", "/window/handles")
    expect(len(handles) == 1, f"the page opened a second window: {handles}")
    expect(desktop.find_window("Ledgerloom") == window, "the window changed")


def write_inputs(folder):
    """A client list written by openpyxl and a transaction report written as CSV, with the
    column names the desktop program asks for, a matched client without a ZIP and an unmatched
    transaction, so that the run has findings and a client to list."""
    import openpyxl  # Debian's python3-openpyxl

    clients = folder / "Client details.xlsx"
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Clients"
    for row in [["Client", "Zip", "City", "Email"],
                ["Avery Stone", "97201", "Portland", "avery@example.com"],
                ["Blair Quinn", "97030", "Gresham", "blair@example.com"],
                ["Casey <Lane> & Co", "", "Portland", "casey@example.com"],
                ["Devon Ash", 97214, "Portland", "devon@example.com"]]:
        sheet.append(row)
    book.save(clients)

    transactions = folder / "Transactions.csv"
    with open(transactions, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["Date", "Client Name", "Description", "Amount", "Net",
                         "Transaction Type"])
        year = time.localtime().tm_year - 1
        rows = [("01-15", "Avery Stone", "Session", "120.00", "116.22", "Payment"),
                ("03-02", "Blair Quinn", "Session", "80.00", "77.38", "Payment"),
                ("05-20", "Casey <Lane> & Co", "Session", "95.50", "92.43", "Payment"),
                ("08-11", "Devon Ash", "Session", "60.00", "58.06", "Payment"),
                ("10-03", "Avery Stone", "Session", "120.00", "116.22", "Payment"),
                ("12-19", "Unknown Walk-in", "Session", "40.00", "38.54", "Payment")]
        for day, name, description, amount, net, kind in rows:
            writer.writerow([f"{year}-{day}", name, description, amount, net, kind])
    return clients, transactions


def choose_in_dialog(desktop, driver, button, title, path, field):
    """Clicks `button`, types `path` into the dialog `title` and checks that it reaches `field`."""
    driver.click(button)
    dialog = desktop.find_window(title)
    desktop.activate(dialog)
    if title == "Save ZIP totals workbook":
        desktop.key("ctrl+a")  # the name field holds the proposed name
        desktop.type_text(str(path))
    else:
        # The dialogs open on recent places, where a typed folder cannot be chosen: go to the
        # home folder first (alt+Home), then type the path into the location field (ctrl+L).
        desktop.key("alt+Home")
        time.sleep(0.5)
        desktop.key("ctrl+l")
        time.sleep(0.3)
        desktop.type_text(str(path))
        time.sleep(0.5)
        desktop.key("Delete")  # whatever the field's completion added after the typed path
    time.sleep(0.5)
    # Return takes the path. A busy machine may still be showing the field's completions, which
    # take the first Return: press it again, as a person would, while the dialog is still open.
    for attempt in range(3):
        if not desktop.window_open(title):
            break
        desktop.activate(dialog)
        desktop.key("Return")
        try:
            desktop.window_gone(title, timeout=5)
            break
        except Failure:
            if attempt == 2:
                raise
    wait_for(f"{field} to show {path}", lambda: driver.value(field) == str(path), timeout=10)


def scenario_full_run(desktop, program):
    inputs = desktop.root / "inputs"
    outputs = desktop.root / "outputs"
    deidentified = desktop.root / "shareable files"
    for folder in (inputs, outputs, deidentified):
        folder.mkdir()
    clients, transactions = write_inputs(inputs)
    report = outputs / "ZIP totals.xlsx"

    driver = WebDriver(desktop, program)
    desktop.find_window("Ledgerloom")
    wait_for("the page's script", lambda: driver.script(
        "return document.readyState === 'complete' && typeof window.ledgerloom === 'object'"))

    choose_in_dialog(desktop, driver, "#chooseClient", "Choose client details file", clients,
                     "#clientPath")
    choose_in_dialog(desktop, driver, "#chooseTransactions", "Choose transaction report",
                     transactions, "#transactionPath")
    choose_in_dialog(desktop, driver, "#chooseOutput", "Save ZIP totals workbook", report,
                     "#outputPath")
    driver.click("#toggleAdvanced")
    driver.click("#deidentify")
    driver.click("#debugMatching")
    expect(driver.script("return ['deidentify', 'debugMatching']"
                         ".map(id => document.getElementById(id).checked)") == [True, True],
           "the two options are not ticked")
    choose_in_dialog(desktop, driver, "#chooseDeidentifyDir",
                     "Choose folder for de-identified files", deidentified, "#deidentifyDir")
    desktop.screenshot("full-run-before")

    driver.click("#runReport")
    state = wait_for("the run to end", lambda: (lambda s: s if s in ("done", "error") else None)(
        driver.script("return ['done', 'error', 'running', 'ready']"
                      ".find(s => document.getElementById('status').classList.contains(s))")),
        timeout=120, interval=0.5)
    title = driver.text(".status-title")
    detail = driver.text("#statusDetail")
    driver.script("window.scrollTo(0, document.body.scrollHeight)")
    time.sleep(0.5)
    desktop.screenshot("full-run")
    if state == "error" and "not yet built" in detail:
        raise Skip(f"the report tool of this build is a stand-in: {detail.strip()}")
    expect(state == "done" and title == "Done", f"the run ended with {title}: {detail}")
    expect("De-identification" in detail, f"the status does not show both tools' output:\n{detail}")

    expect(not driver.hidden("#preflightPanel"), "the findings panel is hidden")
    findings = driver.script(
        "return [...document.querySelectorAll('#preflightList li')]"
        ".map(li => [li.className, li.querySelector('.preflight-badge').textContent,"
        " li.textContent])")
    expect(any(cls == "warning" and badge == "Review" and "Client ZIP cleanup needed" in text
               for cls, badge, text in findings),
           f"the findings do not include the ZIP clean-up warning: {findings}")
    expect(not driver.hidden("#missingZipPanel"), "the missing-ZIP panel is hidden")
    missing = driver.script(
        "return [...document.querySelectorAll('#missingZipList li')].map(li => li.textContent)")
    expect(missing == ["Casey <Lane> & Co"], f"the clients without a ZIP are {missing}")

    import openpyxl

    written = [report, deidentified / "anonymized_client_details.xlsx",
               deidentified / "anonymized_transaction_report.xlsx"]
    for workbook in written:
        expect(workbook.is_file(), f"{workbook} was not written")
        openpyxl.load_workbook(workbook, read_only=True).close()
    names = openpyxl.load_workbook(report, read_only=True).sheetnames
    expect("Match Diagnostics" in names, f"the debug workbook has the sheets {names}")


SCENARIOS = {"frame": scenario_frame, "page": scenario_page, "full_run": scenario_full_run}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    scenario = SCENARIOS[sys.argv[1]]
    program = Path(sys.argv[2]).resolve()
    screenshots = Path(sys.argv[3]) if len(sys.argv) == 4 else None

    def out_of_time(*_):
        raise Failure(f"the scenario took longer than {SCENARIO_TIME_LIMIT} s")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(SCENARIO_TIME_LIMIT)
    desktop = None
    try:
        desktop = Desktop(screenshots)
        desktop.open()
        scenario(desktop, program)
        print(f"{sys.argv[1]}: passed")
        return 0
    except Skip as skip:
        print(f"{sys.argv[1]}: skipped: {skip}")
        return SKIPPED
    except Failure as failure:
        print(f"{sys.argv[1]}: FAILED: {failure}", file=sys.stderr)
        if desktop:
            if desktop.display:
                desktop.screenshot(f"{sys.argv[1]}-failure")
            for name in desktop.logs:
                text = desktop.log_text(name).strip()
                if text:
                    print(f"--- {name} output ---\n{text[-4000:]}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        if desktop:
            desktop.close()


if __name__ == "__main__":
    sys.exit(main())

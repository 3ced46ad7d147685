#!/usr/bin/python3
"""Drives the real desktop program in a real window under Xvfb, as a person would.

Usage: window_test.py SCENARIO LEDGERLOOM [SCREENSHOT_FOLDER]

Scenarios:
  frame     start-up failures; the window: title, 1040x720 at start, not below 900x640,
            resizable, framed; closing it ends the program
  page      the page from the built-in files, the fallback to the start page, navigation away
            refused, the bridge's replies and rejections, and the dialogs: a cancelled dialog
            answers null, the save dialog proposes its file name, a long text is saved whole
  full_run  two inputs, the output and the folder chosen in the real dialogs, both options
            ticked, the run, "Done", the findings and the missing-ZIP panels, and the three
            workbooks on disk
  busy_run  with tools that work slowly on purpose: during a run the window answers the window
            manager's ping and WebDriver, shows "Running" and a growing progress bar; a second
            click, Enter or call starts no second tool; Cancel ends the tool and leaves the
            earlier workbook and no temporary file; after "Done" the open buttons hand exactly
            the written files to the desktop's default programs
  close_during_run  closing the window during a run ends the tool, then the program
  show_in_folder  with a file manager on a session bus of the test's own, "Show in folder" asks
            it to show exactly the written workbook; without one, the folder is opened instead
  desktop_use  a real drag of files from another window onto the fields, a drop elsewhere that
            changes nothing, the save dialog's ".xlsx", and the form by keyboard alone
  results_view  the real tools on the bundled examples: the results view's four shares and
            their net are the workbook's "Apportionment" sheet, its sales factors and their
            ranges the "Filing Figures" sheet's, its totals the "Zip Totals"
            sheet's, its Trimet range the audit's, its payers the "Unmatched" sheet's rows grouped
            by name; "Needs attention" first on screen at 1040x720 and at 900x640
  columns_step  the real tools on exports without the desktop's usual column names: the columns
            step shows what the tools found, the run reaches "Done", and the workbook is the one
            the report tool writes by hand with the matching column options
  large_reply  the real tools on 100,000 unmatched payers made here: a record of megabytes comes
            through the bridge whole, the page shows "Done" and the first payer names of the
            record's list with how many more, and prints the longest time its thread was held
  busy_inspection  the real report tool on a client workbook of millions of shared strings made
            here: while the columns step's inspection and the review's client list read it, the
            window answers the window manager's ping and WebDriver, and both replies reach the
            page as the tool gave them
  large_run  (by hand, not part of the suite) the real tools on the benchmark's large inputs in
            the folder named by WINDOW_TEST_LARGE_INPUTS (clients.csv, transactions.csv): the
            window stays alive, shows progress, Cancel works, and a whole run reaches "Done"

Helpers come from the build through the environment: WINDOW_TEST_WM_PING (pings a window),
WINDOW_TEST_WM_CLOSE (asks the window manager to close a window, as its title bar button does),
WINDOW_TEST_DRAG_SOURCE (a window that starts a real drag), WINDOW_TEST_SLOW_TOOL (the slow
stand-in for both tools), WINDOW_TEST_FILE_MANAGER (a file manager's bus interface that records
what it is asked to show).

Each scenario starts its own X server (Xvfb) with a small window manager (openbox), so that size
limits are enforced as on a desktop. The page is driven over WebDriver (WebKitWebDriver, which
starts the program with "--automation"); the dialogs are driven with the keyboard (xdotool), each
key sent only once the window manager has given the dialog the focus.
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


class OutOfTime(BaseException):
    """The scenario's time is up. Not a Failure, so that no retry of a step can swallow it."""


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

    def screenshot(self, name, window="root"):
        """The whole screen, or only `window` (its inside, without the frame)."""
        if not self.screenshots:
            return
        self.screenshots.mkdir(parents=True, exist_ok=True)
        target = self.screenshots / f"{name}.png"
        self.run(["import", "-window", window, str(target)], check=False)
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

    def activate(self, window, timeout=20):
        """Gives `window` the keyboard focus and waits until the window manager says it has it:
        on a loaded machine a key sent before that goes to whichever window had the focus."""

        def focused():
            self.run(["xdotool", "windowactivate", window], check=False)
            self.run(["xdotool", "windowfocus", window], check=False)
            active = self.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
            focus = self.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
            return active == str(int(window)) and focus == str(int(window))

        wait_for("the window to take the keyboard focus", focused, timeout, interval=0.3)
        time.sleep(0.2)

    def press_until_gone(self, window, title, *keys, attempts=5, timeout=8):
        """Presses `keys` in the window `title` until it has closed. A busy machine may still be
        drawing the window, or showing a completion list that takes the first key; a person
        presses again. The window must close within a few presses."""
        for attempt in range(attempts):
            if not self.window_open(title):
                return
            self.activate(window)  # a window that never takes the focus fails at once
            self.key(*keys)
            try:
                self.window_gone(title, timeout=timeout)
                return
            except Failure:
                if attempt == attempts - 1:
                    raise

    def request_close(self, window):
        """Asks the window manager to close `window`, as the title bar's close button does. The
        request goes to the window manager itself, whichever window has the keyboard focus."""
        self.run([str(helper("WINDOW_TEST_WM_CLOSE")), window])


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

    # One close request, as from the title bar: the program must end on it, not on a second one.
    desktop.request_close(window)
    try:
        status = app.wait(timeout=60)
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

    # Only the page itself reaches the bridge. The page's policy loads no frame, not even one of
    # its own origin; and what a frame inside it holds, posting to the message handler as the
    # page's own script does, gets no answer, and its call runs nothing.
    driver.script(
        "window.__framed = null; const frame = document.createElement('iframe');"
        "frame.src = 'ledgerloom://app/index.html'; frame.id = 'sameOriginFrame';"
        "frame.onload = () => { const w = frame.contentWindow; let page = 'no access';"
        " try { page = w.document.querySelector('main') ? 'the page' : 'nothing'; } catch (e) {}"
        " window.__framed = {loaded: true, page,"
        " handler: !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.ledgerloom),"
        " bridge: typeof w.ledgerloom};"
        " if (window.__framed.handler) w.webkit.messageHandlers.ledgerloom.postMessage("
        "{command: 'choose_folder', args: '{}'}).then(v => window.__framed.reply = {v},"
        " e => window.__framed.reply = {e: String(e)}); };"
        "document.body.appendChild(frame);")
    framed = wait_for("the same-origin frame to load", lambda: driver.script(
        "return window.__framed"))
    expect(framed["bridge"] == "undefined", f"the frame has the page's bridge: {framed}")
    expect(framed["page"] != "the page", f"the page loaded inside a frame: {framed}")
    print(f"a frame of the page's own origin: {framed}")
    time.sleep(3)
    framed = driver.script("return window.__framed")
    expect("reply" not in framed, f"a call from a frame was answered: {framed}")
    expect(not desktop.window_open("Choose folder for de-identified files"),
           "a call from a frame opened a dialog")
    # The page's own calls still go through, and a script that replaced the handler's postMessage
    # meanwhile sees none of them.
    driver.script(
        "window.__seen = []; const p = Object.getPrototypeOf(window.webkit.messageHandlers"
        ".ledgerloom); const original = p.postMessage; p.postMessage = function (m) {"
        " window.__seen.push(m); return original.call(this, m); };")
    reply = driver.async_script(invoke, "no_such_command", {})
    expect(reply == {"rejected": "Command no_such_command not found"},
           f"after the frame's call the page's call gave {reply}")
    expect(driver.script("return window.__seen") == [],
           "a replaced postMessage saw the bridge's calls")
    driver.script("document.getElementById('sameOriginFrame').remove()")

    # A cancelled dialog answers null; the page keeps its earlier value.
    driver.script("window.__pending = null; window.ledgerloom.invoke('choose_file', "
                  "{title: 'Choose client details file'}).then(v => window.__pending = {v}, "
                  "e => window.__pending = {e})")
    dialog = desktop.find_window("Choose client details file")
    desktop.screenshot("open-dialog")
    desktop.press_until_gone(dialog, "Choose client details file", "Escape")
    reply = wait_for("the cancelled dialog's reply", lambda: driver.script(
        "return window.__pending"))
    expect(reply == {"v": None}, f"the cancelled open dialog gave {reply}")

    driver.click("#chooseDeidentifyDir")
    dialog = desktop.find_window("Choose folder for de-identified files")
    desktop.press_until_gone(dialog, "Choose folder for de-identified files", "Escape")
    expect(driver.value("#deidentifyDir") == "", "a cancelled folder dialog changed the folder")

    # The save dialog proposes its file name: accepting it at once gives that name.
    driver.script("window.__pending = null; window.ledgerloom.invoke('choose_output', {})"
                  ".then(v => window.__pending = {v}, e => window.__pending = {e})")
    dialog = desktop.find_window("Save ZIP totals workbook")
    desktop.screenshot("save-dialog")
    desktop.press_until_gone(dialog, "Save ZIP totals workbook", "Return")
    reply = wait_for("the save dialog's reply", lambda: driver.script("return window.__pending"))
    chosen = Path(reply.get("v") or "")
    expect(chosen.is_absolute() and chosen.name == "deidentified-zip-codes.xlsx",
           f"accepting the proposed name gave {reply}")

    # A long text saved through the save dialog arrives whole, under the proposed name.
    driver.script("window.__pending = null; window.ledgerloom.invoke('save_text', {"
                  "title: 'Save the whole output', defaultName: 'ziptally output.txt',"
                  "text: 'Wrote r.xlsx\\n' + 'caf\\u00e9 '.repeat(1000000)})"
                  ".then(v => window.__pending = {v}, e => window.__pending = {e})")
    dialog = desktop.find_window("Save the whole output")
    desktop.press_until_gone(dialog, "Save the whole output", "Return")
    reply = wait_for("the text's save dialog's reply",
                     lambda: driver.script("return window.__pending"))
    saved = Path(reply.get("v") or "")
    expect(saved.is_absolute() and saved.name == "ziptally output.txt",
           f"saving the text gave {reply}")
    expect(saved.read_text(encoding="utf-8") == "Wrote r.xlsx\n" + "caf\u00e9 " * 1000000,
           "the saved text is not the text the page sent")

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


# --- A run that takes a while ------------------------------------------------------------------

INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.ledgerloom.invoke(arguments[0], arguments[1])"
          ".then(value => done({resolved: value}), error => done({rejected: error}));")
XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"


def helper(name):
    path = os.environ.get(name)
    if not path or not Path(path).is_file():
        raise Skip(f"{name} does not name a built helper")
    return Path(path)


def install_with_slow_tools(desktop, program, seconds):
    """A copy of the program whose resource folder holds the slow stand-in as both tools. How long
    a tool takes is read from a file, so that a scenario can change it between runs."""
    slow_tool = helper("WINDOW_TEST_SLOW_TOOL")
    platforms = [p.name for p in (program.parent / "resources" / "tools").iterdir() if p.is_dir()]
    expect(len(platforms) == 1, f"the build's tools folder holds {platforms}")
    app = desktop.root / "app"
    tools = app / "resources" / "tools" / platforms[0]
    tools.mkdir(parents=True)
    shutil.copy2(program, app / "ledgerloom")
    for tool in ("ziptally", "rowmask"):
        (tools / tool).symlink_to(slow_tool)
    speed = desktop.root / "tool-seconds"
    speed.write_text(str(seconds))
    desktop.env["SLOW_TOOL_SECONDS"] = str(speed)
    desktop.env["SLOW_TOOL_LOG"] = str(desktop.root / "tool-starts.log")
    # A stage written into this file has the tools kill themselves there, as the out-of-memory
    # killer would end them.
    desktop.env["SLOW_TOOL_DIE"] = str(desktop.root / "tool-dies-in")
    return app / "ledgerloom", speed


def tool_starts(desktop):
    try:
        return (desktop.root / "tool-starts.log").read_text().split("\n")[:-1]
    except FileNotFoundError:
        return []


def processes():
    """Every process as (pid, parent pid, name, executable)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            exe = os.readlink(entry / "exe")
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        found.append((int(entry.name), parent, name, exe))
    return found


def program_pid(executable):
    pids = [pid for pid, _, _, exe in processes() if exe == str(executable)]
    expect(len(pids) == 1, f"{len(pids)} processes run {executable}")
    return pids[0]


def tool_children(pid):
    return [child for child, parent, name, _ in processes()
            if parent == pid and name in ("ziptally", "rowmask")]


def register_recorder(desktop):
    """Makes a recording program the desktop's default for workbooks and folders, in the test's
    own home folder: each path it is asked to open becomes a line of opened.log."""
    home = Path(desktop.env["HOME"])
    recorder = home / "record-opened"
    log = home / "opened.log"
    recorder.write_text(f'#!/bin/sh\nfor f in "$@"; do printf "%s\\n" "$f" >> "{log}"; done\n')
    recorder.chmod(0o755)
    applications = Path(desktop.env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "record-opened.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Record opened\nNoDisplay=true\n"
        f"Exec={recorder} %f\nMimeType={XLSX_TYPE};inode/directory;\n")
    config = Path(desktop.env["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        f"[Default Applications]\n{XLSX_TYPE}=record-opened.desktop\n"
        "inode/directory=record-opened.desktop\n")
    return log


def drop_on(driver, field, path, folder=False):
    """Plays the shell's part of a file drop on the field: its event with the field's middle."""
    # A person drops on what they see: the field is scrolled into view first.
    driver.script(
        "const e = document.getElementById(arguments[0]); e.scrollIntoView({block: 'nearest'});"
        "const r = e.getBoundingClientRect();"
        "window.dispatchEvent(new CustomEvent('ledgerloom:drop', {detail: {"
        "x: r.left + r.width / 2, y: r.top + r.height / 2,"
        "files: [{path: arguments[1], folder: arguments[2]}]}}));", field, str(path), folder)
    wait_for(f"{field} to take {path}", lambda: driver.value(f"#{field}") == str(path), timeout=5)


def type_into(driver, field, text):
    driver.script("const i = document.getElementById(arguments[0]); i.value = arguments[1];"
                  "i.dispatchEvent(new Event('input'));", field, text)


def page_ready(driver):
    wait_for("the page's script", lambda: driver.script(
        "return document.readyState === 'complete' && typeof window.ledgerloom === 'object'"))


def run_state(driver):
    return driver.script(
        "const s = document.getElementById('status');"
        "return {state: ['ready', 'running', 'done', 'error', 'cancelled']"
        ".find(c => s.classList.contains(c)), title: s.querySelector('.status-title').textContent,"
        " detail: document.getElementById('statusDetail').textContent,"
        " runDisabled: document.getElementById('runReport').disabled,"
        " progressShown: !document.getElementById('runProgress').hidden,"
        " stage: document.getElementById('progressStage').textContent,"
        " value: Number(document.getElementById('progressBar').getAttribute('aria-valuenow'))}")


# A window that answers within this bound is alive; a blocked main loop answers only when the run
# has ended, seconds later. The bound leaves room for a loaded machine.
ALIVE_WITHIN = 2.0


def expect_alive(desktop, driver, window):
    ping = helper("WINDOW_TEST_WM_PING")
    result = desktop.run([str(ping), window, str(int(ALIVE_WITHIN * 1000))], check=False)
    expect(result.returncode == 0, f"the window did not answer the ping: {result.stdout.strip()}")
    try:
        expect(driver.call("GET", "/title", timeout=ALIVE_WITHIN) == "Ledgerloom",
               "the window's title changed")
    except (socket.timeout, TimeoutError, urllib.error.URLError) as error:
        raise Failure(f"a WebDriver call went unanswered during the run: {error}")


def open_with_files(desktop, program, clients, transactions, report):
    """Starts the window, drops the two inputs on their fields and types the output path, as a
    user would; returns the WebDriver session, the window and the program's process id."""
    driver = WebDriver(desktop, program)
    window = desktop.find_window("Ledgerloom")
    page_ready(driver)
    pid = program_pid(program)
    drop_on(driver, "clientPath", clients)
    drop_on(driver, "transactionPath", transactions)
    type_into(driver, "outputPath", str(report))
    return driver, window, pid


def scenario_busy_run(desktop, program):
    app, speed = install_with_slow_tools(desktop, program, seconds=16)
    log = register_recorder(desktop)
    inputs, outputs, copies = (desktop.root / n for n in ("inputs", "outputs", "copies"))
    for folder in (inputs, outputs, copies):
        folder.mkdir()
    clients, transactions = write_inputs(inputs)
    report = outputs / "ZIP totals.xlsx"
    report.write_bytes(b"the workbook of an earlier run")

    driver, window, pid = open_with_files(desktop, app, clients, transactions, report)
    options = {"clientPath": str(clients), "transactionPath": str(transactions),
               "outputPath": str(report), "deidentify": False, "deidentifyDir": "",
               "debugMatching": False}

    # A run waiting behind an open dialog is cancelled before it starts.
    driver.script("window.__dialog = null; window.ledgerloom.invoke('choose_folder', {})"
                  ".then(v => window.__dialog = {v});"
                  "window.__waiting = null; window.ledgerloom.invoke('run_report', arguments[0])"
                  ".then(v => window.__waiting = {v}, e => window.__waiting = {e})",
                  {"options": options})
    dialog = desktop.find_window("Choose folder for de-identified files")
    reply = driver.async_script(INVOKE, "cancel_run", {})
    expect(reply == {"resolved": True}, f"cancelling the waiting run gave {reply}")
    reply = wait_for("the waiting run's reply", lambda: driver.script("return window.__waiting"))
    expect(reply == {"e": {"cancelled": True, "report": None}}, f"the waiting run gave {reply}")
    desktop.press_until_gone(dialog, "Choose folder for de-identified files", "Escape")
    wait_for("the dialog's reply", lambda: driver.script("return window.__dialog"))
    expect(not tool_starts(desktop), "the cancelled waiting run started a tool")

    # The click: "Running", the disabled button and the bar are there when it returns.
    driver.click("#runReport")
    state = run_state(driver)
    expect(state["state"] == "running" and state["title"] == "Running" and state["runDisabled"]
           and state["progressShown"], f"right after the click the page shows {state}")
    wait_for("the report tool to start", lambda: len(tool_children(pid)) == 1, timeout=10)

    # The window stays alive and the bar grows.
    values = []
    for _ in range(6):
        expect_alive(desktop, driver, window)
        state = run_state(driver)
        values.append((state["stage"], state["value"]))
        time.sleep(0.4)
    expect(any(a[0] == b[0] and b[1] > a[1] for a, b in zip(values, values[1:])),
           f"the progress bar did not grow: {values}")
    expect(all(stage != "Starting" for stage, _ in values[1:]),
           f"the tool's stages never reached the page: {values}")
    desktop.screenshot("busy-run-progress")

    # One click, one run: a click on the disabled button, Enter on it, a call of the page's own.
    driver.click("#runReport")
    driver.script("document.getElementById('runReport').focus()")
    desktop.activate(window)
    desktop.key("Return")
    reply = driver.async_script(INVOKE, "run_report", {"options": options})
    expect(reply == {"rejected": "A report run is already under way."},
           f"a second run_report during the run gave {reply}")
    time.sleep(0.5)
    expect(len(tool_children(pid)) == 1 and len(tool_starts(desktop)) == 1,
           f"a second tool started: children {tool_children(pid)}, starts {tool_starts(desktop)}")

    # A dialog asked for during the run waits for its end.
    driver.script("window.__dialog = null; window.ledgerloom.invoke('choose_folder', {})"
                  ".then(v => window.__dialog = {v})")

    # Cancel while the workbook is being written.
    wait_for("the writing stage", lambda: run_state(driver)["stage"] == "Writing workbook",
             timeout=30)
    expect(any(name.endswith(".tmp") for name in os.listdir(outputs)),
           "the tool is not writing when Cancel is pressed")
    expect(not desktop.window_open("Choose folder for de-identified files"),
           "a dialog opened during the run")
    driver.click("#cancelRun")
    state = wait_for("the run to end after Cancel", lambda: (lambda s: s if s["state"] !=
                     "running" else None)(run_state(driver)), timeout=3, interval=0.1)
    desktop.screenshot("busy-run-cancelled")
    expect(state["state"] == "cancelled" and state["title"] == "Cancelled" and
           state["detail"] == "Nothing was written." and not state["runDisabled"] and
           not state["progressShown"], f"after Cancel the page shows {state}")
    expect(report.read_bytes() == b"the workbook of an earlier run",
           "the earlier workbook changed")
    expect(sorted(os.listdir(outputs)) == ["ZIP totals.xlsx"],
           f"the cancelled run left {os.listdir(outputs)}")
    expect(not tool_children(pid), "the tool still runs after Cancel")
    expect(len(tool_starts(desktop)) == 1, "the de-identification started after a cancel")
    expect(driver.hidden("#resultActions"), "the open buttons are shown after a cancel")
    dialog = desktop.find_window("Choose folder for de-identified files")
    desktop.press_until_gone(dialog, "Choose folder for de-identified files", "Escape")
    expect(wait_for("the dialog's reply", lambda: driver.script("return window.__dialog")) ==
           {"v": None}, "the dialog asked for during the run did not answer")

    # A whole run, with de-identification, then the results opened by the desktop.
    speed.write_text("1")
    driver.click("#toggleAdvanced")
    driver.click("#deidentify")
    drop_on(driver, "deidentifyDir", copies, folder=True)
    driver.click("#runReport")
    state = wait_for("the run to end", lambda: (lambda s: s if s["state"] != "running" else None)(
        run_state(driver)), timeout=60, interval=0.3)
    expect(state["state"] == "done", f"the run ended with {state}")
    expect(len(tool_starts(desktop)) == 3, f"the tools started {tool_starts(desktop)}")
    shown = driver.script("return ['openReport', 'showReport', 'openDeidentifiedDir']"
                          ".map(id => !document.getElementById(id).hidden)")
    expect(shown == [True, True, True] and not driver.hidden("#resultActions"),
           f"after Done the open buttons show as {shown}")
    desktop.screenshot("busy-run-done")

    expected = [str(report), str(outputs), str(copies)]
    for button, count in (("#openReport", 1), ("#showReport", 2), ("#openDeidentifiedDir", 3)):
        driver.click(button)
        wait_for(f"the desktop to open what {button} names", lambda: log.is_file() and len(
            log.read_text().splitlines()) >= count, timeout=15)
    opened = log.read_text().splitlines()
    # Without a file manager on a session bus, "Show in folder" opens the folder.
    expect(opened == expected, f"the desktop was asked to open {opened}, not {expected}")
    expect(driver.text("#resultNote") == "", f"an open button failed: {driver.text('#resultNote')}")

    # A tool killed from outside: the window says what happened, above what the tool printed, and
    # the run leaves nothing behind.
    before = report.read_bytes()
    (desktop.root / "tool-dies-in").write_text("writing")
    driver.click("#runReport")
    state = wait_for("the killed run to end", lambda: (lambda s: s if s["state"] != "running"
                     else None)(run_state(driver)), timeout=60, interval=0.3)
    desktop.screenshot("busy-run-killed")
    expect(state["state"] == "error" and state["detail"].startswith(
        "ziptally stopped unexpectedly (signal 9); the computer may have run out of memory. "
        "Nothing was written.\nworking on writing"), f"the killed run shows {state}")
    expect(report.read_bytes() == before, "the killed run changed the workbook")
    expect(sorted(os.listdir(outputs)) == ["ZIP totals.xlsx"],
           f"the killed run left {os.listdir(outputs)}")


def scenario_close_during_run(desktop, program):
    app, _ = install_with_slow_tools(desktop, program, seconds=60)
    outputs = desktop.root / "outputs"
    outputs.mkdir()
    clients, transactions = write_inputs(outputs)
    driver, window, pid = open_with_files(desktop, app, clients, transactions,
                                          outputs / "totals.xlsx")
    driver.click("#runReport")
    tools = wait_for("the report tool to start", lambda: tool_children(pid), timeout=10)

    desktop.request_close(window)
    wait_for("the program to end", lambda: not any(p == pid for p, *_ in processes()), timeout=60)
    expect(not any(p in tools for p, *_ in processes()), "the tool outlived the program")
    expect(not desktop.window_open("Ledgerloom"), "the window is still open")
    expect(len(tool_starts(desktop)) == 1, "a tool started after the close")
    leftovers = [n for n in os.listdir(outputs) if n.endswith(".tmp") or n == "totals.xlsx"]
    expect(not leftovers, f"the closed run left {leftovers}")


def scenario_large_run(desktop, program):
    folder = os.environ.get("WINDOW_TEST_LARGE_INPUTS")
    if not folder or not (Path(folder) / "transactions.csv").is_file():
        raise Skip("WINDOW_TEST_LARGE_INPUTS does not name a folder of benchmark inputs")
    clients, transactions = Path(folder) / "clients.csv", Path(folder) / "transactions.csv"
    outputs = desktop.root / "outputs"
    outputs.mkdir()
    report = outputs / "large.xlsx"
    report.write_bytes(b"the workbook of an earlier run")
    driver, window, pid = open_with_files(desktop, program, clients, transactions, report)
    # As a person would, run once the page shows how it found the columns: a run started before
    # the inspection answers uses the fixed column names, which an export with others lacks.
    wait_for("the columns step", lambda: driver.script(
        "return !document.getElementById('columnsStep').hidden"), timeout=30)

    # Cancel once matching has begun, mid-run on any machine: a fixed delay would come after "Done"
    # on a fast one.
    def run_once(cancel_in_stage=None):
        started = time.monotonic()
        driver.click("#runReport")
        state = run_state(driver)
        expect(state["state"] == "running" and state["runDisabled"] and state["progressShown"],
               f"right after the click the page shows {state}")
        seen = []
        while True:
            expect_alive(desktop, driver, window)
            state = run_state(driver)
            if state["state"] != "running":
                break
            seen.append((round(time.monotonic() - started, 1), state["stage"], state["value"]))
            if len(seen) == 1 and cancel_in_stage is None:
                desktop.screenshot("large-run-running")
                # A second click on the disabled button starts no second tool.
                driver.click("#runReport")
                time.sleep(0.3)
                expect(len(tool_children(pid)) <= 1, "a second click started another tool")
            # The whole run can take about a second: cancel in the stage or in any later one.
            if cancel_in_stage is not None and state["stage"] in cancel_in_stage:
                driver.click("#cancelRun")
                clicked = time.monotonic()
                state = wait_for("the cancelled run to end", lambda: (lambda s: s if s["state"] !=
                                 "running" else None)(run_state(driver)), timeout=3, interval=0.1)
                print(f"cancel took {time.monotonic() - clicked:.2f} s")
                break
            # Matching an L report takes a few tenths of a second on a fast machine.
            time.sleep(0.05 if cancel_in_stage is not None else 0.5)
        print(f"run: {state['state']} after {time.monotonic() - started:.1f} s; progress {seen}")
        return state

    state = run_once(cancel_in_stage=("Matching clients", "Writing workbook"))
    desktop.screenshot("large-run-cancelled")
    expect(state["state"] == "cancelled", f"the cancelled run ended with {state}")
    expect(report.read_bytes() == b"the workbook of an earlier run", "the earlier workbook changed")
    expect(sorted(os.listdir(outputs)) == ["large.xlsx"], f"left {os.listdir(outputs)}")
    expect(not tool_children(pid), "the tool still runs after Cancel")
    state = run_once()
    desktop.screenshot("large-run-done")
    expect(state["state"] == "done", f"the run ended with {state['title']}: {state['detail']}")


SPREADSHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_large_client_workbook(path, strings, rows=200):
    """A client list of `rows` rows ("Client", "Zip") whose shared strings hold `strings` texts:
    a workbook that a reader has to get through before its first row, made part by part, since a
    spreadsheet program takes minutes to write one this size. Returns the listed clients."""
    import zipfile

    def name(i):
        return f"Client number {i:08d} of a long list"

    relationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as book:
        book.writestr("[Content_Types].xml", (
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '</Types>'))
        book.writestr("_rels/.rels", (
            f'<Relationships xmlns="{PACKAGE_NS}"><Relationship Id="rId1" '
            f'Type="{relationship}/officeDocument" Target="xl/workbook.xml"/></Relationships>'))
        book.writestr("xl/workbook.xml", (
            f'<workbook xmlns="{SPREADSHEET_NS}" xmlns:r="{RELATIONSHIPS_NS}"><sheets>'
            '<sheet name="Clients" sheetId="1" r:id="rId1"/></sheets></workbook>'))
        book.writestr("xl/_rels/workbook.xml.rels", (
            f'<Relationships xmlns="{PACKAGE_NS}">'
            f'<Relationship Id="rId1" Type="{relationship}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{relationship}/sharedStrings" Target="sharedStrings.xml"/>'
            '</Relationships>'))
        with book.open("xl/sharedStrings.xml", "w", force_zip64=True) as part:
            part.write(f'<sst xmlns="{SPREADSHEET_NS}" uniqueCount="{strings + 2}">'
                       '<si><t>Client</t></si><si><t>Zip</t></si>'.encode())
            for start in range(0, strings, 100_000):
                part.write("".join(f"<si><t>{name(i)}</t></si>"
                                   for i in range(start, min(start + 100_000, strings))).encode())
            part.write(b"</sst>")
        cells = ['<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>']
        for r in range(2, rows + 1):
            cells.append(f'<row r="{r}"><c r="A{r}" t="s"><v>{r}</v></c>'
                         f'<c r="B{r}"><v>97201</v></c></row>')
        book.writestr("xl/worksheets/sheet1.xml", (
            f'<worksheet xmlns="{SPREADSHEET_NS}"><sheetData>{"".join(cells)}</sheetData>'
            '</worksheet>'))
    # Row r names the shared string r, which is the name r - 2.
    return [name(r - 2) for r in range(2, rows + 1)]


def answers_while_the_tool_works(desktop, driver, window, pid, finished):
    """Pings the window over and over while the program's report tool runs, until the script
    `finished` returns true; returns how many pings the window answered from start to end within
    the tool's run. A window whose main thread waits for the tool fails the first ping, or leaves
    the WebDriver call that asks whether the call has finished unanswered."""
    within = 0
    deadline = time.monotonic() + 120
    while True:
        if time.monotonic() > deadline:
            raise Failure("the call never replied")
        before = set(tool_children(pid))
        if before:
            expect_alive(desktop, driver, window)
            if before & set(tool_children(pid)):
                within += 1
            continue
        try:
            if driver.script(finished, timeout=ALIVE_WITHIN):
                return within
        except (socket.timeout, TimeoutError, urllib.error.URLError) as error:
            raise Failure(f"a WebDriver call went unanswered while the tool ran: {error}")
        time.sleep(0.02)


def scenario_busy_inspection(desktop, program):
    inputs = desktop.root / "inputs"
    inputs.mkdir()
    transactions = inputs / "transactions.csv"
    with open(transactions, "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["Client Name", "Amount", "Net", "Transaction Type"])
        writer.writerows([[f"Client number {i:08d} of a long list", "10.00", "9.50", "Charge"]
                          for i in range(5)])
    driver = WebDriver(desktop, program)
    window = desktop.find_window("Ledgerloom")
    page_ready(driver)
    pid = program_pid(program)
    drop_on(driver, "transactionPath", transactions)
    type_into(driver, "outputPath", str(desktop.root / "report.xlsx"))

    # The columns step asks for the inspection once both inputs are there. However fast the
    # machine, the tool must still be reading while the window is pinged: a larger workbook is
    # made until it is.
    within = 0
    for strings in (3_000_000, 6_000_000, 12_000_000):
        clients = inputs / f"clients {strings}.xlsx"
        listed = write_large_client_workbook(clients, strings)
        # The drop as `drop_on` plays it, a moment after the script has returned, so that
        # WebDriver is not waiting on the window when the inspection starts.
        driver.script(
            "const r = document.getElementById('clientPath').getBoundingClientRect();"
            "setTimeout(() => window.dispatchEvent(new CustomEvent('ledgerloom:drop', {detail: {"
            "x: r.left + r.width / 2, y: r.top + r.height / 2,"
            "files: [{path: arguments[0], folder: false}]}})), 200);", str(clients))
        within = answers_while_the_tool_works(
            desktop, driver, window, pid,
            "return document.getElementById('clientPath').value === arguments[0] &&"
            " !document.getElementById('columnsStep').hidden".replace("arguments[0]",
                                                                     json.dumps(str(clients))))
        print(f"{strings:,} shared strings ({clients.stat().st_size:,} bytes): "
              f"{within} pings answered during the inspection")
        if within:
            break
    expect(within, "the inspection always ended before the window could be pinged")
    rows = driver.script(
        "return [...document.querySelectorAll('#columnsStep .column-row')].map(r =>"
        " [r.dataset.file, r.dataset.role, r.querySelector('select')?.value ??"
        " r.querySelector('.column-header').textContent])")
    found = {(file, role): header for file, role, header in rows}
    expect(found.get(("clients", "client_name")) == "Client" and
           found.get(("clients", "zip")) == "Zip", f"the columns step shows {rows}")
    desktop.screenshot("busy-inspection", window)

    # The review's client list reads the same workbook, on the same terms (the tool reads it
    # once, where the inspection read it twice: it may need another try to be pinged during it).
    options = {"clientPath": str(clients), "transactionPath": str(transactions),
               "outputPath": str(desktop.root / "report.xlsx"), "deidentify": False,
               "deidentifyDir": "", "debugMatching": False}
    for _ in range(3):
        driver.script("window.__listed = null; setTimeout(() =>"
                      " window.ledgerloom.invoke('list_clients', arguments[0])"
                      ".then(v => window.__listed = {v}, e => window.__listed = {e}), 200)",
                      {"options": options})
        within = answers_while_the_tool_works(desktop, driver, window, pid,
                                              "return window.__listed !== null")
        print(f"{within} pings answered while the client list was read")
        reply = driver.script("return window.__listed")
        names = [client.get("name") for client in reply.get("v", {}).get("clients", [])]
        expect(names == listed, f"the client list came back as {str(reply)[:300]}")
        if within:
            break
    expect(within, "the client list was always read before the window could be pinged")


def scenario_large_reply(desktop, program):
    inputs = desktop.root / "inputs"
    inputs.mkdir()
    payers = 100_000
    with open(inputs / "clients.csv", "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["Client", "Zip"])
        writer.writerows([f"Known Client {i}", "97201"] for i in range(20))
    with open(inputs / "transactions.csv", "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["Client Name", "Amount", "Net", "Transaction Type"])
        writer.writerows([f"Payer {i:06d}", "10.00", "9.50", "Charge"] for i in range(payers))
    report = desktop.root / "reports" / "large reply.xlsx"
    driver, window, _ = open_with_files(desktop, program, inputs / "clients.csv",
                                        inputs / "transactions.csv", report)
    # How long the page's thread is held at a time, from a timer that should tick every 20 ms.
    driver.script("window.__longest = 0; let last = performance.now();"
                  "setInterval(() => { const now = performance.now();"
                  " window.__longest = Math.max(window.__longest, now - last); last = now; }, 20);")
    driver.click("#runReport")
    state = wait_for("the run to end", lambda: (lambda s: s if s["state"] != "running" else None)(
        run_state(driver)), timeout=120, interval=0.3)
    expect(state["state"] == "done", f"the run ended with {state['title']}: {state['detail']}")
    shown = driver.script(
        "return {names: [...document.querySelectorAll('.payers tbody tr')].map(tr =>"
        " tr.cells[0].textContent), more: document.querySelector('.payers-details .list-more')?.textContent ?? null}")
    expect(shown["names"] and all(name == f"Payer {i:06d}" for i, name in enumerate(shown["names"])),
           f"the payers on screen are not the record's first ones: {shown['names'][:5]}")
    rest = payers - len(shown["names"])
    expect(shown["more"] is not None and f"{rest:,} more payer names" in shown["more"],
           f"the page does not say how many payers are not listed: {shown['more']}")
    print(f"the page's thread was held at most {driver.script('return window.__longest'):.0f} ms")
    desktop.screenshot("large-reply-done", window)


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

RESULTS_SCRIPT = """
const text = (root, selector) => root.querySelector(selector)?.textContent ?? null;
const view = document.getElementById('results');
const attention = document.getElementById('needsAttention');
return {
  shown: !view.hidden,
  shares: [...view.querySelectorAll('.share')].map(card =>
    [card.dataset.category, text(card, '.share-percent'), text(card, '.share-net')]),
  range: [...view.querySelectorAll('.share-range span')].map(span => span.textContent),
  factors: [...view.querySelectorAll('.share')].map(card =>
    [card.dataset.category, text(card, '.factor-percent'),
     [...card.querySelectorAll('.factor-range span')].map(span => span.textContent)]),
  totals: [...view.querySelectorAll('.total')].map(t => [text(t, '.total-label'), text(t, '.total-amount')]),
  counts: [...view.querySelectorAll('.count')].map(c => [text(c, 'dt'), text(c, 'dd')]),
  files: [...view.querySelectorAll('.files-list dd')].map(dd => dd.textContent),
  payers: [...view.querySelectorAll('.payers tbody tr')].map(tr =>
    [tr.cells[0].textContent, Number(tr.cells[1].textContent.replace(/,/g, ''))]),
  attentionTop: attention ? attention.getBoundingClientRect().top : null,
  viewport: innerHeight,
};
"""


def dollars(amount):
    """An amount as the results view writes it."""
    sign = "-" if amount < 0 else ""
    return f"{sign}${abs(amount):,.2f}"


def finished_run(driver):
    driver.click("#runReport")
    state = wait_for("the run to end", lambda: (lambda s: s if s["state"] != "running" else None)(
        run_state(driver)), timeout=120, interval=0.3)
    expect(state["state"] == "done", f"the run ended with {state['title']}: {state['detail']}")
    return driver.script(RESULTS_SCRIPT)


def scenario_results_view(desktop, program):
    from decimal import Decimal
    import openpyxl

    inputs = desktop.root / "inputs"
    inputs.mkdir()
    for name in ("clients.csv", "transactions.csv"):
        shutil.copy2(EXAMPLES / name, inputs / name)
    report = desktop.root / "reports" / "ZIP totals.xlsx"
    driver, window, _ = open_with_files(desktop, program, inputs / "clients.csv",
                                        inputs / "transactions.csv", report)

    # The run a user makes by default: the ZIP totals workbook with its apportionment.
    shown = finished_run(driver)
    expect(shown["shown"], "the results view is not shown after Done")
    book = openpyxl.load_workbook(report, read_only=True)
    summary = list(book["Apportionment"].iter_rows(min_row=3, max_row=6, values_only=True))
    expected = [[row[0], row[2], f"{dollars(Decimal(str(row[1])))} net"] for row in summary]
    expect(shown["shares"] == expected,
           f"the shares on screen are {shown['shares']}, the sheet has {expected}")
    zip_rows = list(book["Zip Totals"].iter_rows(min_row=2, values_only=True))
    gross = sum(Decimal(str(row[1])) for row in zip_rows)
    net = sum(Decimal(str(row[2])) for row in zip_rows)
    expect(shown["totals"] == [["Gross income", dollars(gross)], ["Net income", dollars(net)]],
           f"the totals on screen are {shown['totals']}, the sheet sums to {gross} and {net}")
    book.close()
    detail = run_state(driver)["detail"]
    unmatched = re.search(r"^Unmatched transactions: (\d+)$", detail, re.M).group(1)
    expect(["Match no client", f"{int(unmatched):,}"] in shown["counts"],
           f"the counts on screen are {shown['counts']}, the output says {unmatched} unmatched")
    expect(shown["files"] == [str(report.resolve())],
           f"the files on screen are {shown['files']}, the workbook is {report}")
    expect(shown["attentionTop"] is not None and 0 <= shown["attentionTop"] < 60,
           f"'Needs attention' is not where the eye lands: {shown['attentionTop']}")
    desktop.screenshot("results-view-1040x720", window)
    desktop.resize(window, 900, 640)
    wait_for("the window at 900x640", lambda: desktop.inner_size(window) == (900, 640),
             timeout=10)
    driver.script("document.getElementById('results').scrollIntoView({block: 'start'})")
    time.sleep(0.5)
    narrow = driver.script(RESULTS_SCRIPT)
    expect(narrow["shares"] == expected, f"at 900x640 the shares are {narrow['shares']}")
    expect(driver.script("return document.documentElement.scrollWidth <= "
                         "document.documentElement.clientWidth"),
           "at 900x640 the page runs off the side")
    desktop.screenshot("results-view-900x640", window)
    desktop.resize(window, 1040, 720)

    # With the debug workbook and the audit: the payers are the "Unmatched" sheet's rows, grouped
    # by name in the order of their first row; the Trimet range is the audit's bounds.
    driver.click("#toggleAdvanced")
    driver.click("#debugMatching")
    driver.click("#withAudit")
    driver.click("#withFiling")
    shown = finished_run(driver)
    # The sales factors on screen are the "Filing Figures" sheet's, to the fourth decimal.
    figures = {row[0]: (tuple(row[1:]) + (None,) * 4)[:4] for row in openpyxl.load_workbook(
        report, read_only=True, data_only=True)["Filing Figures"].iter_rows(values_only=True)
        if row and isinstance(row[0], str)}
    categories = figures["Figure"]
    percent = lambda value: f"{value:.4f}%"
    expected_factors = []
    for i, category in enumerate(categories):
        at_least = figures["Sales factor, at least (%): unknown counted outside"][i]
        at_most = figures["Sales factor, at most (%): unknown counted inside"][i]
        # A range only between two different ends; the lower end is the factor itself.
        ranges = []
        partial = figures["Sales factor, at most with ZIPs partly inside (%)"][i]
        if figures["Gross receipts, location unknown"][i] != 0:
            if percent(at_most) != percent(at_least):
                ranges.append(f"between {percent(at_least)} and {percent(at_most)}")
            if partial is not None and percent(partial) != percent(at_most):
                ranges.append(f"up to {percent(partial)} with ZIP codes partly inside")
        expected_factors.append([category, percent(figures["Sales factor (%)"][i]), ranges])
    expect(shown["factors"] == expected_factors,
           f"the sales factors on screen are {shown['factors']}, the sheet has {expected_factors}")
    book = openpyxl.load_workbook(report, read_only=True)
    # The payers by gross, largest first; the order of their first rows breaks ties.
    groups = {}
    for row in book["Unmatched"].iter_rows(min_row=2, values_only=True):
        name = row[2] or ""
        rows, gross = groups.get(name, (0, Decimal(0)))
        groups[name] = (rows + 1, gross + Decimal(str(row[5])))
    by_gross = sorted(groups.items(), key=lambda group: -group[1][1])
    expected_payers = [[name or "(no payer name)", rows] for name, (rows, _) in by_gross]
    expect(shown["payers"] == expected_payers,
           f"the payers on screen are {shown['payers']}, the sheet has {expected_payers}")
    audit = list(book["Audit"].iter_rows(values_only=True))
    bounds = {row[0]: row[2] for row in audit
              if len(row) > 2 and isinstance(row[0], str) and row[0].startswith("Trimet, at ")}
    book.close()
    at_least = bounds["Trimet, at least (the report's figure)"]
    at_most = bounds["Trimet, at most (with those clients)"]
    expect(shown["range"] == ([] if at_least == at_most else [f"between {at_least} and {at_most}"]),
           f"the Trimet range on screen is {shown['range']}, the audit has {bounds}")
    expect(shown["shares"] == expected, "the shares changed with the debug workbook")


def scenario_columns_step(desktop, program):
    import openpyxl

    inputs = desktop.root / "inputs"
    inputs.mkdir()
    # An export headed as many card processors head theirs, and a client list with its own names:
    # none of the desktop's usual column names.
    transactions = inputs / "card export.csv"
    with open(transactions, "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["Customer", "Gross", "Fee", "Net", "Type", "Date"])
        writer.writerows([["Ann Lee", "120.00", "3.80", "116.20", "Charge", "2025-01-02"],
                          ["Bob Ray", "80.00", "2.62", "77.38", "Charge", "2025-01-09"],
                          ["Walk-in", "15.00", "0.74", "14.26", "Charge", "2025-01-10"],
                          ["", "-190.00", "0.00", "-190.00", "Payout", "2025-01-11"]])
    clients = inputs / "client list.csv"
    with open(clients, "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["Name", "Postal Code"])
        writer.writerows([["Ann Lee", "97201"], ["Bob Ray", "97030"]])
    report = desktop.root / "reports" / "columns.xlsx"
    driver, window, _ = open_with_files(desktop, program, clients, transactions, report)
    rows = wait_for("the columns step", lambda: driver.script(
        "return [...document.querySelectorAll('#columnsStep .column-row')].map(r =>"
        " [r.dataset.file, r.dataset.role, r.querySelector('select')?.value ??"
        " r.querySelector('.column-header').textContent, r.querySelector('.column-how').textContent])"
        " || null") or None, timeout=20)
    found = {(file, role): (header, how) for file, role, header, how in rows}
    expect(found[("transactions", "transaction_name")] == ("Customer", "found by name 'customer'"),
           f"the columns step shows {rows}")
    expect(found[("clients", "zip")][0] == "Postal Code", f"the columns step shows {rows}")
    expect(not driver.script("return document.getElementById('runReport').disabled"),
           "the run waits although the tools find every column")
    driver.script("document.querySelector('#columnsStep details').open = true;"
                  "document.getElementById('columnsStep').scrollIntoView({block: 'start'})")
    time.sleep(0.5)
    desktop.screenshot("columns-step-1040x720", window)
    desktop.resize(window, 900, 640)
    wait_for("the window at 900x640", lambda: desktop.inner_size(window) == (900, 640),
             timeout=10)
    time.sleep(0.5)
    desktop.screenshot("columns-step-900x640", window)
    desktop.resize(window, 1040, 720)
    finished_run(driver)

    # The same workbook as the report tool run by hand with the matching column options.
    tools = program.parent / "resources" / "tools"
    ziptally = next(tools.iterdir()) / "ziptally"
    by_hand = desktop.root / "by hand.xlsx"
    desktop.run([str(ziptally), "--clients", str(clients), "--transactions", str(transactions),
                 "--output", str(by_hand), "--client-name-column", "Name", "--zip-column",
                 "Postal Code", "--transaction-name-column", "Customer", "--gross-column", "Gross",
                 "--net-column", "Net", "--transaction-type-column", "Type",
                 "--apportionment-file",
                 str(Path(__file__).resolve().parents[2] / "config" / "apportionment_zips.xlsx"),
                 "--output-mode", "zip-only"])
    books = [openpyxl.load_workbook(path, read_only=True) for path in (report, by_hand)]
    sheets = [book.sheetnames for book in books]
    expect(sheets[0] == sheets[1], f"the window's workbook has {sheets[0]}, by hand {sheets[1]}")
    for name in sheets[0]:
        contents = [list(book[name].iter_rows(values_only=True)) for book in books]
        expect(contents[0] == contents[1], f"the sheet {name} differs from the one made by hand")


def scenario_show_in_folder(desktop, program):
    # A session bus of the test's own, with a file manager on it.
    desktop.start("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"])
    address = wait_for("the session bus", lambda: desktop.log_text("dbus").strip().split("\n")[0],
                       timeout=10)
    desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address
    shown = desktop.root / "shown.log"
    manager = desktop.start("file-manager", [str(helper("WINDOW_TEST_FILE_MANAGER")), str(shown)])
    wait_for("the file manager on the bus", lambda: "ready" in desktop.log_text("file-manager"),
             timeout=10)
    app, _ = install_with_slow_tools(desktop, program, seconds=1)
    opened = register_recorder(desktop)
    outputs = desktop.root / "out put"
    outputs.mkdir()
    clients, transactions = write_inputs(outputs)
    report = outputs / "ZIP totals #1.xlsx"

    driver, _, _ = open_with_files(desktop, app, clients, transactions, report)
    driver.click("#runReport")
    state = wait_for("the run to end", lambda: (lambda s: s if s["state"] != "running" else None)(
        run_state(driver)), timeout=60, interval=0.3)
    expect(state["state"] == "done", f"the run ended with {state}")

    driver.click("#showReport")
    wait_for("the file manager to be asked", shown.is_file, timeout=10)
    expected = "file://" + urllib.request.pathname2url(str(report))
    expect(shown.read_text().splitlines() == [expected],
           f"the file manager was asked to show {shown.read_text().splitlines()}, not {expected}")
    expect(not opened.exists(), "the folder was opened although the file manager answered")

    # Without a file manager, the folder opens in its default program.
    manager.terminate()
    manager.wait(timeout=10)
    driver.click("#showReport")
    wait_for("the folder to be opened", opened.is_file, timeout=15)
    expect(opened.read_text().splitlines() == [str(outputs)],
           f"without a file manager the desktop opened {opened.read_text().splitlines()}")
    expect(driver.text("#resultNote") == "", f"Show in folder failed: {driver.text('#resultNote')}")


# --- What a desktop user reaches for -----------------------------------------------------------

def window_origin(desktop, window):
    """The screen position of the window's inside."""
    info = desktop.run(["xwininfo", "-id", window]).stdout
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))


def drag_file(desktop, driver, window, files, target_css):
    """Drags `files` from a drag source window to the middle of the element `target_css`."""
    source = desktop.start("drag-source", [str(helper("WINDOW_TEST_DRAG_SOURCE")),
                                           *map(str, files)])
    source_window = desktop.find_window("Drag source")
    desktop.run(["xdotool", "windowmove", "--sync", source_window, "1100", "40"], check=False)
    time.sleep(0.3)
    sx, sy = window_origin(desktop, source_window)
    # A person drags onto what they see: the target is scrolled into view first.
    rect = driver.script("const e = document.querySelector(arguments[0]);"
                         "e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
                         "return [r.left + r.width / 2, r.top + r.height / 2]", target_css)
    wx, wy = window_origin(desktop, window)
    tx, ty = wx + int(rect[0]), wy + int(rect[1])
    desktop.run(["xdotool", "mousemove", "--sync", str(sx + 60), str(sy + 30)])
    desktop.run(["xdotool", "mousedown", "1"])
    for step in range(1, 11):
        x = sx + 60 + (tx - sx - 60) * step // 10
        y = sy + 30 + (ty - sy - 30) * step // 10
        desktop.run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.05)
    desktop.run(["xdotool", "mousemove", str(tx + 1), str(ty)])
    time.sleep(0.3)
    desktop.run(["xdotool", "mouseup", "1"])
    time.sleep(0.8)
    source.terminate()
    source.wait(timeout=10)


def scenario_desktop_use(desktop, program):
    files = desktop.root / "files"
    copies = desktop.root / "copies"
    files.mkdir()
    copies.mkdir()
    clients, transactions = write_inputs(files)
    notes = files / "notes.txt"
    notes.write_text("not a spreadsheet\n")

    driver = WebDriver(desktop, program)
    window = desktop.find_window("Ledgerloom")
    page_ready(driver)
    desktop.page_painted(window)

    # Real drags: a spreadsheet onto each input field, a folder onto the folder field, and drops
    # that must change nothing.
    drag_file(desktop, driver, window, [clients], "#clientPath")
    expect(driver.value("#clientPath") == str(clients),
           f"the dropped client list gave {driver.value('#clientPath')!r}")
    drag_file(desktop, driver, window, [transactions], "label[for=transactionPath]")
    expect(driver.value("#transactionPath") == str(transactions),
           f"the transactions dropped on their label gave {driver.value('#transactionPath')!r}")
    drag_file(desktop, driver, window, [notes], "#transactionPath")
    drag_file(desktop, driver, window, [clients], "h1")
    drag_file(desktop, driver, window, [transactions], "#outputPath")
    expect(driver.script("return ['clientPath', 'transactionPath', 'outputPath']"
                         ".map(id => document.getElementById(id).value)") ==
           [str(clients), str(transactions), ""], "a drop that fits no field changed a field")
    expect(driver.url() == "ledgerloom://app/index.html", f"a drop navigated to {driver.url()}")
    driver.click("#toggleAdvanced")
    drag_file(desktop, driver, window, [copies], "#deidentifyDir")
    expect(driver.value("#deidentifyDir") == str(copies),
           f"the dropped folder gave {driver.value('#deidentifyDir')!r}")
    desktop.screenshot("desktop-use-dropped")

    # The save dialog gives a typed name without a suffix the workbook's ".xlsx".
    driver.script("window.__pending = null; window.ledgerloom.invoke('choose_output', {})"
                  ".then(v => window.__pending = {v}, e => window.__pending = {e})")
    dialog = desktop.find_window("Save ZIP totals workbook")
    desktop.activate(dialog)
    desktop.key("ctrl+a")
    desktop.type_text(str(files / "year end totals"))
    desktop.press_until_gone(dialog, "Save ZIP totals workbook", "Return")
    reply = wait_for("the save dialog's reply", lambda: driver.script("return window.__pending"))
    expect(reply == {"v": str(files / "year end totals.xlsx")},
           f"a name without a suffix came back as {reply}")

    # A name that gains its suffix only after the dialog asks again before it replaces a file
    # of that name: "Cancel" chooses nothing, "Replace" chooses the suffixed name.
    existing = files / "last year.xlsx"
    existing.write_bytes(b"an earlier workbook")
    for answer, expected in (("Escape", {"v": None}), ("alt+r", {"v": str(existing)})):
        driver.script("window.__pending = null; window.ledgerloom.invoke('choose_output', {})"
                      ".then(v => window.__pending = {v}, e => window.__pending = {e})")
        dialog = desktop.find_window("Save ZIP totals workbook")
        desktop.activate(dialog)
        desktop.key("ctrl+a")
        desktop.type_text(str(files / "last year"))
        time.sleep(0.5)
        desktop.key("Delete")  # the chooser's completion of the name to the existing file
        # Return asks the question; a completion list still showing takes the first one.
        question = None
        for _ in range(5):
            desktop.activate(dialog)
            desktop.key("Return")
            try:
                question = desktop.find_window("Replace workbook?", timeout=8)
                break
            except Failure:
                expect(desktop.window_open("Save ZIP totals workbook"),
                       "the save dialog closed without asking before it replaced a file")
        expect(question, "the save dialog did not ask before it replaced a file")
        desktop.press_until_gone(question, "Replace workbook?", answer)
        reply = wait_for("the save dialog's reply",
                         lambda: driver.script("return window.__pending"))
        expect(reply == expected, f"answering {answer} to the question gave {reply}")
    expect(existing.read_bytes() == b"an earlier workbook", "choosing a name wrote to it")

    # By keyboard alone: Tab reaches the buttons with a visible ring, Enter presses them.
    driver.script("document.activeElement.blur(); window.scrollTo(0, 0)")
    desktop.activate(window)
    seen = []
    for _ in range(8):
        desktop.key("Tab")
        time.sleep(0.15)
        seen.append(driver.script(
            "const e = document.activeElement; const s = getComputedStyle(e);"
            "return [e.id, s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0]"))
    expect([id for id, _ in seen][:3] == ["clientPath", "chooseClient", "transactionPath"],
           f"Tab went through {seen}")
    expect(all(ring for _, ring in seen), f"an element took focus without a ring: {seen}")
    desktop.screenshot("desktop-use-keyboard")
    driver.script("document.getElementById('toggleAdvanced').focus()")
    desktop.key("Return")
    time.sleep(0.3)
    expect(driver.hidden("#advancedPanel"), "Enter on the focused toggle did not close the panel")


# --- The review: what the examples could not place, decided once and run again ------------------

# Each unmatched payer of the examples and what the review answers for it; the three clients
# without a usable ZIP get one each.
EXAMPLE_ANSWERS = {
    "Bram Okafor-Lee": ("other", "Bruno Okafor"),
    "Harbor Lights Studio": ("payer zip", "97209"),
    "Lucia Ferrante": ("other", "Ada Finch"),
    "Trevor Kinsey": ("not a client", ""),
}
EXAMPLE_ZIPS = {"Gideon Marsh": "97202", "Harper Lowell": "97035", "Pax Whitcombe": "97209"}

REVIEW_SCRIPT = """
const [answers, zips] = arguments;
const rows = [...document.querySelectorAll('.review-payers tbody tr')];
const answered = [];
for (const tr of rows) {
  const answer = answers[tr.cells[0].textContent];
  if (!answer) continue;
  const select = tr.querySelector('select');
  select.value = answer[0];
  select.dispatchEvent(new Event('change'));
  const field = answer[0] === 'other' ? tr.querySelector('.client-input')
              : answer[0] === 'payer zip' ? tr.querySelector('.zip-input') : null;
  if (field) { field.value = answer[1]; field.dispatchEvent(new Event('input')); }
  answered.push([tr.cells[0].textContent, Number(tr.cells[1].textContent.replace(/,/g, ''))]);
}
for (const tr of document.querySelectorAll('.review-clients tbody tr')) {
  const input = tr.querySelector('.zip-input');
  input.value = zips[tr.cells[0].textContent] ?? '';
  input.dispatchEvent(new Event('input'));
}
return answered;
"""


def scenario_review(desktop, program):
    import openpyxl

    inputs = desktop.root / "inputs"
    inputs.mkdir()
    for name in ("clients.csv", "transactions.csv"):
        shutil.copy2(EXAMPLES / name, inputs / name)
    report = desktop.root / "reports" / "ZIP totals.xlsx"
    driver, window, _ = open_with_files(desktop, program, inputs / "clients.csv",
                                        inputs / "transactions.csv", report)
    before = finished_run(driver)
    driver.click(".review-open")
    wait_for("the review", lambda: not driver.hidden("#review"), timeout=10)
    # The names to type from are the whole client list, as the report tool reads it.
    with open(inputs / "clients.csv", newline="", encoding="utf-8") as f:
        client_names = sorted({row["Client"] for row in csv.DictReader(f)})
    wait_for("the client list in the review", lambda: sorted(driver.script(
        "return [...document.querySelectorAll('#reviewClientNames option')].map(o => o.value)"))
        == client_names, timeout=20)
    answered = driver.script(REVIEW_SCRIPT, EXAMPLE_ANSWERS, EXAMPLE_ZIPS)
    expect(sorted(name for name, _ in answered) == sorted(EXAMPLE_ANSWERS),
           f"the review offers the payers {answered}")
    driver.script("document.getElementById('review').scrollIntoView({block: 'start'})")
    time.sleep(0.5)
    desktop.screenshot("review", window)

    # The first save asks where, in the client list's folder, with the name proposed.
    driver.click(".review-actions .primary")
    dialog = desktop.find_window("Save decisions")
    desktop.activate(dialog)
    time.sleep(0.5)
    desktop.press_until_gone(dialog, "Save decisions", "Return")
    decisions = inputs / "decisions.csv"
    wait_for("the decisions file", decisions.is_file, timeout=10)
    lines = decisions.read_text(encoding="utf-8").splitlines()
    expect(lines[0] == "Decision,Transaction Name,Client,Zip,Note" and len(lines) == 1 + 4 + 3,
           f"the decisions file holds {lines}")

    driver.click(".review-actions button:not(.primary)")
    wait_for("the second run", lambda: driver.script(
        "return document.getElementById('beforeAfter') !== null") and
        run_state(driver)["state"] != "running", timeout=120, interval=0.3)
    state = run_state(driver)
    expect(state["state"] == "done", f"the second run ended with {state['title']}: {state['detail']}")
    after = driver.script(RESULTS_SCRIPT)
    moved = sum(rows for name, rows in answered if EXAMPLE_ANSWERS[name][0] != "not a client")
    counts = lambda shown: int(dict(shown["counts"])["Match no client"].replace(",", ""))
    expect(counts(after) == counts(before) - moved,
           f"unmatched went from {counts(before)} to {counts(after)}, not down by {moved}")
    line = driver.text("#beforeAfter p")
    expect(line.startswith(f"Unmatched transactions: {counts(before)} → {counts(after)}; "),
           f"the before → after line reads {line!r}")
    # The shares after are the new workbook's, and the tool had the file.
    book = openpyxl.load_workbook(report, read_only=True)
    summary = list(book["Apportionment"].iter_rows(min_row=3, max_row=6, values_only=True))
    book.close()
    for (category, before_share, _), row in zip(before["shares"], summary):
        expect(f"{category} {before_share} → {row[2]}" in line, f"{category} is not {row[2]} in {line!r}")
    expect("Please add zip codes" not in state["detail"], "the clients still lack their ZIPs")
    driver.script("window.scrollTo(0, 0)")
    time.sleep(0.5)
    desktop.screenshot("review-before-after", window)


SCENARIOS = {"frame": scenario_frame, "page": scenario_page, "full_run": scenario_full_run,
             "busy_run": scenario_busy_run, "close_during_run": scenario_close_during_run,
             "desktop_use": scenario_desktop_use, "large_run": scenario_large_run,
             "large_reply": scenario_large_reply, "columns_step": scenario_columns_step,
             "show_in_folder": scenario_show_in_folder, "results_view": scenario_results_view,
             "review": scenario_review, "busy_inspection": scenario_busy_inspection}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    scenario = SCENARIOS[sys.argv[1]]
    program = Path(sys.argv[2]).resolve()
    screenshots = Path(sys.argv[3]) if len(sys.argv) == 4 else None

    def out_of_time(*_):
        raise OutOfTime(f"the scenario took longer than {SCENARIO_TIME_LIMIT} s")

    # Line by line, so that a scenario ended from outside still shows how far it came.
    sys.stdout.reconfigure(line_buffering=True)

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
    except (Failure, OutOfTime) as failure:
        signal.alarm(0)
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

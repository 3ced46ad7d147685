#!/usr/bin/env python3
"""The Debian package, built from the build folder with cpack, unpacked into a temporary folder.

Usage: package_test.py BUILD_DIR SOURCE_DIR

The unpacked tools run on the bundled examples, the dependencies name the runtime packages of
the libraries the programs link, and the desktop entry, icons and software-centre description are
installed where a desktop looks for them and pass the desktop's own validators.
"""

import re
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD, SOURCE = Path(sys.argv[1]), Path(sys.argv[2])
APP_ID = "com.local.ledgerloom"


def version():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        out = Path(cls.temp.name) / "package"
        subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out)],
                       check=True, stdout=subprocess.DEVNULL)
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, text=True,
                              stdout=subprocess.PIPE).stdout.strip()
        cls.deb = out / f"ledgerloom_{version()}_{arch}.deb"
        cls.root = Path(cls.temp.name) / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], check=True, text=True,
                              stdout=subprocess.PIPE).stdout.strip()

    def test_depends_names_the_runtime_packages_of_the_linked_libraries(self):
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for pattern in (r"libwebkit2gtk-4\.1-\d+", r"libzip\d+", r"libgtk-3-\d+", r"libexpat1"):
            self.assertTrue(any(re.fullmatch(pattern, d) for d in depends), (pattern, depends))
        self.assertEqual(self.field("Package"), "ledgerloom")

    def test_unpacked_tools_run_on_the_examples(self):
        tools = list((self.root / "usr/lib/ledgerloom/tools").glob("*/ziptally"))
        self.assertEqual(len(tools), 1, tools)
        folder = tools[0].parent
        self.assertTrue((self.root / "usr/bin/ledgerloom").is_file())
        with tempfile.TemporaryDirectory() as work:
            report = subprocess.run(
                [str(folder / "ziptally"), "--clients", str(SOURCE / "examples/clients.csv"),
                 "--transactions", str(SOURCE / "examples/transactions.csv"), "--output",
                 "report.xlsx"], cwd=work, text=True, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE)
            self.assertEqual(report.returncode, 0, report.stderr)
            self.assertIn("Wrote report.xlsx", report.stdout)
            self.assertTrue((Path(work) / "report.xlsx").is_file())
            masked = subprocess.run(
                [str(folder / "rowmask"), "--clients", str(SOURCE / "examples/clients.csv"),
                 "--transactions", str(SOURCE / "examples/transactions.csv"), "--output-dir",
                 "masked"], cwd=work, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(masked.returncode, 0, masked.stdout + masked.stderr)
            self.assertEqual(sorted(p.name for p in (Path(work) / "masked").iterdir()),
                             ["anonymized_client_details.xlsx",
                              "anonymized_transaction_report.xlsx"])

    def test_desktop_entry_icons_and_description_are_installed_and_valid(self):
        share = self.root / "usr/share"
        entry = share / f"applications/{APP_ID}.desktop"
        subprocess.run(["desktop-file-validate", str(entry)], check=True)
        text = entry.read_text()
        for line in ("Name=Ledgerloom", "Exec=ledgerloom", f"Icon={APP_ID}",
                     "Categories=Office;Finance;",
                     "Comment=Offline desktop app for ZIP totals and de-identified test files."):
            self.assertIn(line + "\n", text)
        metainfo = share / f"metainfo/{APP_ID}.metainfo.xml"
        subprocess.run(["appstreamcli", "validate", "--no-net", str(metainfo)], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertIn(f'<release version="{version()}"', metainfo.read_text())
        self.assertTrue((share / f"icons/hicolor/scalable/apps/{APP_ID}.svg").is_file())
        for size in (16, 24, 32, 48, 64, 128, 256):
            png = (share / f"icons/hicolor/{size}x{size}/apps/{APP_ID}.png").read_bytes()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", png[16:24]), (size, size))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

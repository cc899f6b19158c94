"""The loader's current data in the real Tamrin.exe: a data file named on the
command line opens in the hex dump view "Current data", the log and the
project view tell about it, the recent list in the registry keeps it, Save As
writes the other formats, and a connected target gets the file's CRC."""

import os
import random
import re
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import wait_for
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from firmware_files import crc16  # noqa: E402
from test_flash import BTLSIM, DATAFILE, PASSWORD, RANGE_START, RANGE_LENGTH, SETTINGS, Simulator, firmware

TITLE = "Tamrin V3.04j"
RECENT_KEY = r"HKCU\Software\DRAVIK\Tamrin V3.04j\Recent File List 0"


def rows(env, title=TITLE):
    """The window tree: dicts of depth, class, text and rect (x, y, w, h in the parent's client)."""
    _, out = env.winctl("tree", title)
    result = []
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 5:
            result.append({"depth": int(parts[0]), "class": parts[1], "text": parts[2],
                           "rect": tuple(int(v) for v in parts[4].split(","))})
    return result


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class LoaderRun:
    """What the tests of the real loader share: a program folder of their own,
    the loader started there and closed, its log, and the simulator stopped."""

    prefix = "loader-"

    def setUp(self):
        self.env = harness.env()
        self.work = tempfile.mkdtemp(prefix=self.prefix, dir=self.env.work)
        self.folder = os.path.join(self.work, "program")
        os.makedirs(self.folder)
        self.env.install(["Tamrin.exe"], self.folder)
        self.sim = None
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.kill()
        if self.sim:
            self.sim.stop()
        self.env.unmap_com(5)

    def start(self, args=()):
        self.program = self.env.start_program(os.path.join(self.folder, "Tamrin.exe"), list(args), cwd=self.folder)
        self.wid = self.env.x_window(TITLE, timeout=60)
        self.assertTrue(wait_for(lambda: "Application Log started" in self.log()), "start-up did not finish")

    def log(self):
        rc, out = self.env.winctl("log", TITLE)
        return out if rc == 0 else ""

    def close(self):
        self.env.winctl("close", TITLE)
        status = self.program.wait(timeout=30)
        self.program = None
        return status


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class CurrentData(LoaderRun, unittest.TestCase):
    prefix = "data-"

    def blue_lines_of_the_project_view(self):
        """How many lines of blue text the project view shows."""
        project = [r for r in rows(self.env) if r["class"] == "ViewProject_FrameClass"][0]
        mdi = [r for r in rows(self.env) if r["class"] == "MDIClient"][0]["rect"]
        _, origin = self.env.winctl("clientorigin", TITLE)
        fx, fy = (int(v) for v in origin.split(",")[:2])
        px, py, pw, ph = project["rect"]
        shot = self.env.screenshot("project_view.png")
        crop = f"{pw - 100}x{ph}+{fx + mdi[0] + px + 100}+{fy + mdi[1] + py}"
        r = subprocess.run(["convert", shot, "-crop", crop, "+repage", "txt:-"], stdout=subprocess.PIPE, check=True,
                           timeout=60)
        ys = sorted({int(line.split(",")[1].split(":")[0]) for line in r.stdout.decode().splitlines()[1:]
                     if "#0000FF" in line})
        # Rows of blue pixels that touch belong to one line of text.
        return sum(1 for i, y in enumerate(ys) if i == 0 or y > ys[i - 1] + 1)

    def test_a_file_as_the_only_argument_opens_in_current_data(self):
        data = bytes(range(0x10, 0x50))
        hex_file = os.path.join(self.folder, "fw.hex")
        raw = os.path.join(self.work, "fw.bin")
        with open(raw, "wb") as f:
            f.write(data)
        subprocess.run([DATAFILE, raw, "--relocate", "3000", "--output", hex_file, "--format", "hex"], check=True,
                       stdout=subprocess.DEVNULL)
        path = windows_path(hex_file)
        self.start([path])
        views = wait_for(lambda: [r for r in rows(self.env) if r["class"] == "ViewMem_FrameClass"])
        self.assertTrue(views, "no hex dump view")
        self.assertEqual(views[0]["text"], f"Current data - [{path}]")
        x, y, w, h = views[0]["rect"]
        self.assertEqual((x, y, x + w, y + h), (0, 110, 688, 460))
        log = self.log()
        self.assertIn(f"File opened: {path}\r\nNumber of bytes: 64\r\nRange of file: 3000 - 303F\r\n", log)
        # The project view writes its values in blue from x = 100: the port and
        # the baud rate always, and the file behind "Hexfile:" on the line above.
        self.assertEqual(self.blue_lines_of_the_project_view(), 3)
        self.assertEqual(self.close(), 0)
        r = subprocess.run([self.env.loader, "reg", "query", RECENT_KEY, "/v", "File1"], env=self.env.environ(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertIn(path, r.stdout.decode("latin-1"), "File1 does not hold the file")

    def test_save_as_writes_the_other_formats(self):
        data = random.Random(3).randbytes(0x300)
        raw = os.path.join(self.work, "fw.bin")
        with open(raw, "wb") as f:
            f.write(data)
        subprocess.run([DATAFILE, raw, "--relocate", "8000", "--output", os.path.join(self.folder, "fw.hex"),
                        "--format", "hex"], check=True, stdout=subprocess.DEVNULL)
        self.start(["fw.hex"])
        for index, ext in ((1, "mot"), (2, "bin")):
            with self.subTest(ext):
                self.env.winctl("command", TITLE, 522)
                self.assertEqual(self.env.winctl("wait", "Save As", 20000)[0], 0, "no save dialog")
                self.env.winctl("pick", "Save As", 1136, index)
                # The name follows the chosen type.
                self.assertTrue(wait_for(lambda: f"\tfw.{ext}\t" in self.env.winctl("tree", "Save As")[1], 10))
                self.env.winctl("click", "Save As", 1)
                self.assertEqual(self.env.winctl("gone", "Save As", 20000)[0], 0)
                saved = os.path.join(self.folder, f"fw.{ext}")
                self.assertTrue(wait_for(lambda: os.path.exists(saved), 10), f"no fw.{ext}")
                out = os.path.join(self.work, f"back-{ext}.bin")
                fmt = ["--format", "bin"]
                src = saved
                if ext == "bin":
                    # A binary file has no addresses: it starts at 0.
                    r = subprocess.run([DATAFILE, saved, "--relocate", "8000", "--output", out, *fmt],
                                       stdout=subprocess.PIPE, text=True)
                else:
                    r = subprocess.run([DATAFILE, src, "--output", out, *fmt], stdout=subprocess.PIPE, text=True)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertIn("Range of file: 8000 - 82FF" if ext != "bin" else "Range of file: 0 - 2FF", r.stdout)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
        # The title follows the last name saved.
        views = [r for r in rows(self.env) if r["class"] == "ViewMem_FrameClass"]
        self.assertTrue(views[0]["text"].endswith("fw.bin]"), views[0]["text"])
        self.assertEqual(self.close(), 0)

    def test_typed_bytes_are_marked_until_saved_and_then_in_the_file(self):
        data = bytes(range(0x20, 0x60))
        raw = os.path.join(self.work, "fw.bin")
        with open(raw, "wb") as f:
            f.write(data)
        hex_file = os.path.join(self.folder, "fw.hex")
        subprocess.run([DATAFILE, raw, "--relocate", "1000", "--output", hex_file, "--format", "hex"], check=True,
                       stdout=subprocess.DEVNULL)
        self.start(["fw.hex"])

        def title():
            views = [r for r in rows(self.env) if r["class"] == "ViewMem_FrameClass"]
            return views[0]["text"] if views else ""

        self.assertTrue(wait_for(lambda: title() == "Current data - [fw.hex]"), title())
        # The caret starts on the high digit of the first byte: 4, 1, then A, B
        # into the next byte; Tab to the ASCII column and a Z there.
        self.env.winctl("childchars", TITLE, 200, "41AB")
        self.env.winctl("childkey", TITLE, 200, 0x09)   # VK_TAB
        self.env.winctl("childchars", TITLE, 200, "Z")
        self.assertTrue(wait_for(lambda: title() == "Current data - [fw.hex *]", 5), title())
        shot = self.env.screenshot("tamrin_hexview_pending.png")
        self.env.winctl("command", TITLE, 521)   # Save
        self.assertTrue(wait_for(lambda: title() == "Current data - [fw.hex]", 5), "the mark stayed after the save")
        out = os.path.join(self.work, "back.bin")
        r = subprocess.run([DATAFILE, hex_file, "--output", out, "--format", "bin"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("Range of file: 1000 - 103F", r.stdout)
        with open(out, "rb") as f:
            saved = f.read()
        self.assertEqual(saved, b"\x41\xAB" + b"Z" + data[3:])
        self.assertTrue(os.path.exists(shot))
        self.assertEqual(self.close(), 0)

    def test_a_connected_target_gets_the_files_crc(self):
        data = firmware(self.folder, 0x1000)
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS)
        self.sim = Simulator(self.env, self.work)
        self.start(["fw.mot", "-com5", "-baudrate57600", f"-password{PASSWORD}"])
        expect = crc16(data + b"\xFF" * (RANGE_LENGTH - len(data)))
        self.assertTrue(wait_for(lambda: "CRC of loaded file" in self.log(), 30), self.log())
        time.sleep(1)
        log = self.log()
        self.assertEqual(re.findall(r"CRC of loaded file: ([0-9A-F]+)\r\n", log), [f"{expect:X}"],
                         "one CRC line, the bootloader's CRC of the file over the range")
        # Verify checksum from the menu: the target agrees after programming.
        self.env.winctl("command", TITLE, 586)   # Program
        self.assertTrue(wait_for(lambda: "Programming target succeed" in self.log(), 60), self.log())
        self.assertEqual(self.env.winctl("wait", "Programming target", 10000)[0], 0)
        self.env.winctl("key", "Programming target", "0x0D")
        self.env.winctl("command", TITLE, 584)   # Verify checksum
        self.assertEqual(self.env.winctl("wait", "Verify CRC", 30000)[0], 0, self.log())
        _, box = self.env.winctl("tree", "Verify CRC")
        self.assertIn("\tSuccess\t", box)
        self.assertIn(f"Target CRC is {expect:X}\r\n", self.log())
        self.env.winctl("key", "Verify CRC", "0x0D")
        self.assertEqual(self.close(), 0)


if __name__ == "__main__":
    unittest.main()

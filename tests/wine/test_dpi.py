"""Both programs at 96 and at 144 DPI (LogPixels of the prefix, 100 % and
150 %): every window of the loader with a firmware file loaded and all its
views shown, of the launcher in a delivery folder and of its warning after a
failed run lies where the 96-DPI one lies, grown by the ratio of the DPIs,
and inside its parent's client area.

The module has a display and a prefix of its own: a screen as large as a
laptop's (1920x1200), where the loader's frame at 150 % fits whole, and a
prefix whose DPI it may change without restoring it for other tests. On the
other tests' 1024x768 display it checks that the loader at 150 % keeps to the
screen with nothing outside its parent (and restores the DPI there)."""

import os
import shutil
import tempfile
import time
import unittest

import harness
import test_hexview
from test_flash import BTLSIM, DATAFILE
from test_jobs import JobRun

TAMRIN = "Tamrin V3.04j"
IGNIS = "KALUNA FLASH UTILITY"
WARNING = "KALUNA FLASH UTILITY: Warnung"
SIGN = "{KALUNA-FLASH-UTILITY-E3088CD5-3632-4C25-A21E-C1968BC56C70}"
INIT = ("[RUN]\r\nSign=" + SIGN + "\r\n"
        "CMDLINE=\"%DIR%loader\\Tamrin.exe\" \"%FILE%\" -%COM% -auto -exit\r\n")
RTF = (r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}\f0\fs22"
       r"{\b KALUNA M3 \endash  Firmware V2.10}\par\par "
       r"Connect the instrument to the PC, choose its port and press FLASH.\par}")
# Wine reads the DPI of each process from here when the process starts.
DPI_KEY = r"HKCU\Control Panel\Desktop"
# Two roundings meet in an edge (a scaled size placed at a scaled offset),
# and what follows a text measured in a font made for 144 DPI is not
# exactly 1.5 times what it is at 96 (font sizes are whole pixels). A window
# left at its 96-DPI place or size is off by a third.
def tolerance(expected, share=0.03):
    return max(2, share * abs(expected))

_env = None


def setUpModule():
    global _env
    _env = harness.WineEnv(work=os.path.join(harness.WORK, "dpi"), screen="1920x1200x24")
    _env.start()


def tearDownModule():
    global _env
    if _env:
        _env.stop()
        _env = None


def set_dpi(env, dpi):
    rc, out = env._reg("add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
    if rc != 0:
        raise harness.HarnessError(f"could not set LogPixels:\n{out}")


def parse_layout(out):
    """The rows of `winctl layout`: dicts with depth, cls, id, visible, rect
    (x, y, w, h), client (w, h) and parent (the index of the parent's row)."""
    rows, stack = [], []
    for line in out.splitlines():
        depth, cls, ident, visible, rect, client = line.split("\t")
        depth = int(depth)
        del stack[depth:]
        rows.append({"depth": depth, "cls": cls, "id": int(ident), "visible": visible == "1",
                     "rect": tuple(int(v) for v in rect.split(",")),
                     "client": tuple(int(v) for v in client.split(",")),
                     "parent": stack[-1] if stack else None})
        stack.append(len(rows) - 1)
    return rows


def name(rows, i):
    """The path of classes and ids from the top window to row i, for messages."""
    parts = []
    while i is not None:
        parts.append(f"{rows[i]['cls']}#{rows[i]['id']}")
        i = rows[i]["parent"]
    return "/".join(reversed(parts))


def scaling_faults(small, large, ratio, only=lambda row: True):
    """How the large layout differs from the small one grown by `ratio`: each
    edge of each child scaled, or at a scaled distance from its parent's far
    edge (controls that stretch with their parent or keep to its right or
    bottom), and every visible child inside its parent's client area."""
    faults = []
    def shape(rows):   # a top window's "id" is its menu's handle
        return [(r["depth"], r["cls"], r["id"] if r["depth"] else 0) for r in rows]

    if shape(small) != shape(large):
        return ["the windows differ:\n" + "\n".join(name(small, i) for i in range(len(small))) + "\n--\n" +
                "\n".join(name(large, i) for i in range(len(large)))]
    for i, (s, l) in enumerate(zip(small, large)):
        if s["parent"] is None or not only(s):
            continue
        sx, sy, sw, sh = s["rect"]
        lx, ly, lw, lh = l["rect"]
        pcs, pcl = small[s["parent"]]["client"], large[l["parent"]]["client"]
        edges = {"left": (sx, lx, (pcs[0], pcl[0])), "top": (sy, ly, (pcs[1], pcl[1])),
                 "right": (sx + sw, lx + lw, (pcs[0], pcl[0])), "bottom": (sy + sh, ly + lh, (pcs[1], pcl[1]))}
        for edge, (at_small, at_large, far) in edges.items():
            if abs(at_large - ratio * at_small) <= tolerance(ratio * at_small):
                continue
            from_far = ratio * (far[0] - at_small)
            if abs((far[1] - at_large) - from_far) <= tolerance(from_far):
                continue
            faults.append(f"{name(large, i)}: {edge} edge at {at_large}, {at_small} before scaling "
                          f"(parent's client {pcs} -> {pcl})")
        # Sizes too, where a few pixels are many: scaled, or what the parent
        # leaves of its client. A size that follows a text may be off by
        # more than an edge (a label as wide as its text).
        for axis, size in ((0, "width"), (1, "height")):
            small_size, large_size = s["rect"][2 + axis], l["rect"][2 + axis]
            if abs(large_size - ratio * small_size) <= tolerance(ratio * small_size, 0.05):
                continue
            rest = ratio * (pcs[axis] - small_size)
            if abs((pcl[axis] - large_size) - rest) <= tolerance(rest):
                continue
            faults.append(f"{name(large, i)}: {size} {large_size}, {small_size} before scaling")
        if l["visible"] and (lx < 0 or ly < 0 or lx + lw > pcl[0] or ly + lh > pcl[1]):
            faults.append(f"{name(large, i)}: {l['rect']} outside its parent's client area {pcl}")
    return faults


class DpiLayout(unittest.TestCase):
    def layout(self, title):
        rc, out = _env.winctl("layout", title)
        self.assertEqual(rc, 0, f"no window {title}")
        return parse_layout(out)

    def layouts(self, title, start, stop):
        """{dpi: rows} of window `title`, started by start() and ended by
        stop(p), at 144 and at 96 DPI; and under "moved" the rows of the 96-DPI
        one after a move to a monitor of 144 DPI (WM_DPICHANGED with the
        144-DPI window's rectangle as the suggested one)."""
        found = {}
        for dpi in (144, 96):
            set_dpi(_env, dpi)
            p = start()
            try:
                _env.x_window(title, timeout=60)
                time.sleep(2)   # the views that a start shows after the frame
                found[dpi] = self.layout(title)
                if dpi == 96:
                    rc, _ = _env.winctl("dpichange", title, 144, *found[144][0]["rect"])
                    self.assertEqual(rc, 0, "WM_DPICHANGED could not be sent")
                    time.sleep(1)
                    found["moved"] = self.layout(title)
            finally:
                stop(p)
        return found

    def check(self, found):
        small, large = found[96], found[144]
        self.assertGreater(len(small), 1, "no child windows found")
        # The top window's client area grows with the DPI; what the system
        # adds of its own (bars, borders) keeps that within a few pixels.
        for axis in (0, 1):
            self.assertAlmostEqual(large[0]["client"][axis] / small[0]["client"][axis], 1.5, delta=0.02,
                                   msg=f"client areas {small[0]['client']} and {large[0]['client']}")
        faults = scaling_faults(small, large, 1.5)
        self.assertEqual(faults, [], "\n".join(faults))

    def check_moved(self, found, only=lambda row: True):
        """After the move the window has the suggested rectangle, and its
        windows lie as those of the one started at 144 DPI."""
        moved = found["moved"]
        self.assertEqual(moved[0]["rect"], found[144][0]["rect"])
        faults = scaling_faults(found[144], moved, 1.0, only)
        self.assertEqual(faults, [], "\n".join(faults))

    def test_loader_with_a_loaded_file_and_all_views(self):
        folder = _env.install(["Tamrin.exe"])
        drive = os.path.join(folder, "drive_d")
        os.makedirs(os.path.join(drive, "fw"))
        with open(os.path.join(drive, "fw", "firmware.hex"), "w", newline="") as f:
            f.write(test_hexview.intel_hex(0x8000, bytes((i * 37 + 11) & 0xFF for i in range(0x400))))
        link = os.path.join(_env.prefix, "dosdevices", "d:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(drive, link)

        def stop(p):
            _env.winctl("close", TAMRIN)
            p.wait(timeout=30)

        found = self.layouts(TAMRIN, lambda: _env.start_program(f"{folder}/Tamrin.exe", ["D:\\fw\\firmware.hex"]),
                             stop)
        classes = {r["cls"] for r in found[96]}
        for view in ("ViewMem_FrameClass", "ViewTarget_FrameClass", "ViewProject_FrameClass",
                     "ViewLog_FrameClass", "msctls_statusbar32"):
            self.assertIn(view, classes)
        # At 96 DPI the frame is as it has always been.
        self.assertEqual(found[96][0]["rect"][2:], (700, 640))
        self.check(found)
        # The status bar, the MDI client and the views keep their places in
        # proportion. What is inside the views follows the DPI the system
        # gives each window (WM_DPICHANGED_AFTERPARENT, GetDpiForWindow): Wine
        # has one DPI for every monitor and never moves a window to another,
        # so it shows only the frame's part.
        self.check_moved(found, only=lambda row: row["depth"] in (1, 2))

    def test_loader_at_150_percent_on_a_screen_too_small_for_it(self):
        # The shared display of the other tests: 1024x768, where the frame at
        # 144 DPI (1050x960 and more) does not fit. It keeps to the screen,
        # and the views share its client area in proportion.
        env = harness.env()
        folder = env.install(["Tamrin.exe"])
        set_dpi(env, 144)
        try:
            p = env.start_program(f"{folder}/Tamrin.exe")
            try:
                env.x_window(TAMRIN, timeout=60)
                time.sleep(2)
                rc, out = env.winctl("layout", TAMRIN)
                self.assertEqual(rc, 0)
            finally:
                env.winctl("close", TAMRIN)
                p.wait(timeout=30)
        finally:
            env._reg("delete", DPI_KEY, "/v", "LogPixels", "/f")
        rows = parse_layout(out)
        x, y, w, h = rows[0]["rect"]
        self.assertTrue(x >= 0 and y >= 0 and x + w <= 1024 and y + h <= 768, f"the frame at {rows[0]['rect']}")
        views = [r for r in rows if r["depth"] == 2]
        self.assertEqual(len(views), 3)   # project, target, log
        for r in rows[1:]:
            cw, ch = rows[r["parent"]]["client"]
            rx, ry, rw, rh = r["rect"]
            if r["visible"]:
                self.assertTrue(rx >= 0 and ry >= 0 and rx + rw <= cw and ry + rh <= ch,
                                f"{name(rows, rows.index(r))} at {r['rect']} outside {cw},{ch}")
        # Not shrunk below the 96-DPI design: the log is at least as tall.
        self.assertGreaterEqual(min(r["rect"][3] for r in views), 110)

    def delivery(self, status):
        folder = tempfile.mkdtemp(prefix="ignis-", dir=_env.work)
        shutil.copy2(_env.exe("Ignis.exe"), folder)
        os.makedirs(os.path.join(folder, "loader"))
        shutil.copy2(_env.exe("fakeloader.exe"), os.path.join(folder, "loader", "Tamrin.exe"))
        with open(os.path.join(folder, "loader", "fakeloader.status"), "w") as f:
            f.write(str(status))
        with open(os.path.join(folder, "KALUNA_M3_V2_10.mot"), "w") as f:
            f.write("S00F000068656C6C6F20202020200000003C\r\nS9030000FC\r\n")
        with open(os.path.join(folder, "Info.rtf"), "w", encoding="latin-1") as f:
            f.write(RTF)
        with open(os.path.join(folder, "flash.init"), "w") as f:
            f.write(INIT)
        return folder

    def stop_ignis(self, p):
        _env.winctl("close", IGNIS)
        p.wait(timeout=30)

    def test_launcher_in_a_delivery_folder(self):
        folder = self.delivery(0)
        found = self.layouts(IGNIS, lambda: _env.start_program(os.path.join(folder, "Ignis.exe")), self.stop_ignis)
        self.assertEqual(found[96][0]["client"], (492, 348))
        self.check(found)
        # The port box's own edit field and button are the system's: their
        # sizes follow the system's metrics of the process, which a move to
        # a monitor does not change under Wine.
        rows = found[144]
        self.check_moved(found, only=lambda row: row["parent"] is None or rows[row["parent"]]["cls"] != "ComboBox")

    def test_launcher_warning_after_a_failed_run(self):
        folder = self.delivery(1)
        ignis = []

        def start():
            p = _env.start_program(os.path.join(folder, "Ignis.exe"))
            ignis.append(p)
            _env.x_window(IGNIS, timeout=60)
            _env.winctl("click", IGNIS, "101")   # FLASH
            return p

        def stop(p):
            _env.winctl("close", WARNING)
            _env.winctl("gone", WARNING, "10000")
            self.stop_ignis(p)

        found = self.layouts(WARNING, start, stop)
        self.check(found)
        self.check_moved(found)


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class ProgressDialogDpi(JobRun, unittest.TestCase):
    """The progress dialog of a programming job against the paced simulator,
    at 96 and at 144 DPI, on the shared display (whose DPI it restores)."""

    prefix = "dpi-progress-"
    TITLE = "Programming target"

    def tearDown(self):
        super().tearDown()
        self.env._reg("delete", DPI_KEY, "/v", "LogPixels", "/f")

    def test_controls_grow_with_the_dpi_and_stay_inside(self):
        found = {}
        base = self.work
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                set_dpi(self.env, dpi)
                self.work = os.path.join(base, str(dpi))   # a simulator and pty of its own
                os.makedirs(self.work)
                self.start_with_target()
                self.run_program()
                rc, out = self.env.winctl("layout", self.TITLE)
                self.assertEqual(rc, 0)
                found[dpi] = parse_layout(out)
                self.env.screenshot(f"progress-{dpi}dpi.png")
                self.env.winctl("childkey", self.TITLE, 2, hex(0x1B))   # Escape: cancel
                self.box()
                self.press_ok()
                self.assertEqual(self.env.winctl("gone", self.TITLE, 20000)[0], 0)
                self.close()
                self.sim.stop()
                self.sim = None
        small, large = found[96], found[144]
        self.assertEqual(small[0]["rect"][2:], (393, 160))
        for axis in (0, 1):
            self.assertAlmostEqual(large[0]["client"][axis] / small[0]["client"][axis], 1.5, delta=0.03)
        faults = scaling_faults(small, large, 1.5)
        self.assertEqual(faults, [], "\n".join(faults))


if __name__ == "__main__":
    unittest.main()

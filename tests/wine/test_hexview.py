"""The loader's hex dump view in a small MDI host (memhost.exe): its windows,
its title, typing into it through posted keys, pending bytes in red, and the
saved file holding exactly the edited bytes."""

import os
import subprocess
import tempfile
import time
import unittest

import harness

HOST = "MemHost"
NATIVE = os.environ.get("KAL_NATIVE_BIN", os.path.join(harness.ROOT, "build", "native"))
DATAFILE = os.path.join(NATIVE, "tools", "datafile", "datafile")
PANEL, ENTRY = 200, 101
VK_BACK, VK_TAB, VK_RETURN, VK_DOWN = 0x08, 0x09, 0x0D, 0x28
WM_CLOSE, WM_VSCROLL, WM_MOUSEWHEEL, BM_CLICK = 0x0010, 0x0115, 0x020A, 0x00F5
SB_PAGEDOWN = 3


def hex_record(kind, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + bytes(data)
    return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF)


def intel_hex(address, data):
    lines = [hex_record(4, 0, [(address >> 24) & 0xFF, (address >> 16) & 0xFF])]
    for i in range(0, len(data), 16):
        lines.append(hex_record(0, (address + i) & 0xFFFF, data[i:i + 16]))
    return "\r\n".join(lines + [":00000001FF"]) + "\r\n"


def s_records(address, data):
    lines = []
    for i in range(0, len(data), 16):
        chunk = data[i:i + 16]
        body = bytes([len(chunk) + 5]) + (address + i).to_bytes(4, "big") + chunk
        lines.append("S3" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
    return "\r\n".join(lines + ["S70500000000FA"]) + "\r\n"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def red_pixels(env, name):
    path = env.screenshot(name)
    r = subprocess.run(["convert", path, "-fill", "black", "+opaque", "rgb(255,0,0)", "-fill", "white",
                        "-opaque", "rgb(255,0,0)", "-format", "%[fx:round(mean*w*h)]", "info:"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True)
    return int(float(r.stdout.decode().strip() or "0"))


def ids(env):
    """The host's windows: {control id: row} of the view's children, and the view's row."""
    rc, out = env.winctl("ids", HOST)
    rows = {}
    view = None
    for line in out.splitlines():
        depth, ident, cls, text, visible, rect = line.split("\t")
        row = {"class": cls, "text": text, "visible": visible == "1",
               "rect": tuple(int(v) for v in rect.split(","))}
        if cls == "ViewMem_FrameClass":
            view = row
            view["id"] = int(ident)
        elif view is not None and cls != "MDIClient":
            rows.setdefault(int(ident), row)
    return rc, view, rows


class HexView(unittest.TestCase):
    ORIGINAL = bytes(range(256)) + b"KALUNA M3 serial 000123" + bytes(9)

    def start(self, name, text):
        env = harness.env()
        folder = env.install(["memhost.exe"])
        path = os.path.join(folder, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        p = env.start_program(os.path.join(folder, "memhost.exe"), [name], cwd=folder)
        self.addCleanup(p.kill)
        env.x_window(HOST, timeout=60)
        self.title = "Current data - [" + windows_path(path) + "]"
        self.assertEqual(self.wait_title(env, self.title), 0)
        return env, path, p

    def wait_title(self, env, title, ms=10000):
        rc, out = env.winctl("waitchild", HOST, "ViewMem_FrameClass", title, ms)
        return rc

    def stop(self, env, p):
        env.winctl("close", HOST)
        self.assertEqual(p.wait(timeout=30), 0)

    def saved_bytes(self, path):
        out = os.path.join(tempfile.mkdtemp(prefix="saved-", dir=harness.env().work), "saved.bin")
        r = subprocess.run([DATAFILE, path, "--output", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(out, "rb") as f:
            return r.stdout.decode(), f.read()

    def test_windows_at_their_places_with_the_file_name_in_the_title(self):
        env, path, p = self.start("big.hex", intel_hex(0x8000, bytes(i & 0xFF for i in range(0x1000))))
        rc, view, rows = ids(env)
        self.assertEqual(rc, 0)
        self.assertEqual(view["text"], self.title)
        self.assertEqual(view["rect"], (0, 110, 688, 350))
        client_width = rows[100]["rect"][2]
        self.assertEqual(rows[100]["rect"], (0, 0, client_width, 30))
        self.assertEqual(rows[101]["class"], "Edit")
        self.assertEqual(rows[101]["text"], "0x8000")
        self.assertEqual(rows[101]["rect"], (50, 5, 70, 20))
        for ident, text, x in ((102, "x&1", 130), (103, "x&2", 154), (104, "x&4", 178)):
            self.assertEqual((rows[ident]["text"], rows[ident]["visible"], rows[ident]["rect"]),
                             (text, True, (x, 5, 20, 20)))
        self.assertEqual((rows[105]["text"], rows[105]["visible"]), ("&Refresh", False))
        label = [r for r in rows.values() if r["text"] == "A&ddress:"]
        self.assertEqual(label[0]["rect"], (5, 8, 40, 20))
        panel = rows[PANEL]["rect"]
        self.assertEqual(panel[:3], (0, 30, client_width))
        # 0x1000 bytes do not fit: the scroll bar stands at the right edge of the inner rectangle.
        bar = rows[201]
        self.assertEqual(bar["class"], "ScrollBar")
        self.assertTrue(bar["visible"])
        self.assertEqual(bar["rect"][0] + bar["rect"][2], panel[2] - 2)
        self.assertEqual((bar["rect"][1], bar["rect"][3]), (2, panel[3] - 4))
        self.stop(env, p)

    def test_typing_marks_the_title_and_red_bytes_until_the_save(self):
        env, path, p = self.start("fw.hex", intel_hex(0x8000, self.ORIGINAL))
        self.assertEqual(red_pixels(env, "hexview_loaded.png"), 0)
        # Caret on the high digit of 0x8000: "4142" writes 0x41 0x42; Down goes
        # to 0x8012, Tab to its character; "Z" writes it, "Q" at 0x8013 is
        # reverted by Backspace.
        env.winctl("childchars", HOST, PANEL, "4142")
        env.winctl("childkey", HOST, PANEL, VK_DOWN)
        env.winctl("childkey", HOST, PANEL, VK_TAB)
        env.winctl("childchars", HOST, PANEL, "ZQ")
        env.winctl("childkey", HOST, PANEL, VK_BACK)
        modified = self.title[:-1] + " *]"
        self.assertEqual(self.wait_title(env, modified), 0, ids(env)[1])
        self.assertGreater(red_pixels(env, "hexview_pending.png"), 0, "pending bytes are not red")

        env.winctl("command", HOST, 521)   # File > Save
        rc, out = env.winctl("waitchild", HOST, "ViewMem_FrameClass", self.title, 5000)
        self.assertEqual(rc, 0, "the title kept its mark after the save")
        # One 200 ms tick, plus the posted command and the save itself.
        self.assertLess(int(out.strip()), 1000, "the mark went only after %s ms" % out.strip())
        self.assertEqual(red_pixels(env, "hexview_saved.png"), 0, "saved bytes still red")
        self.stop(env, p)

        log, saved = self.saved_bytes(path)
        self.assertIn("Range of file: 8000 - 811F", log)
        expected = bytearray(self.ORIGINAL)
        expected[0:2] = b"\x41\x42"
        expected[0x12] = ord("Z")
        self.assertEqual(saved, bytes(expected))

    def test_units_of_two_edit_the_byte_at_s_plus_1_first(self):
        env, path, p = self.start("fw.mot", s_records(0x20000, self.ORIGINAL))
        env.winctl("childkey", HOST, PANEL, ord("2"), "alt")
        env.winctl("childchars", HOST, PANEL, "9")
        self.assertEqual(self.wait_title(env, self.title[:-1] + " *]"), 0)
        env.winctl("command", HOST, 521)
        self.assertEqual(self.wait_title(env, self.title, 5000), 0)
        self.stop(env, p)
        log, saved = self.saved_bytes(path)
        self.assertIn("Range of file: 20000 - 2011F", log)
        expected = bytearray(self.ORIGINAL)
        expected[1] = 0x91
        self.assertEqual(saved, bytes(expected))
        with open(path) as f:
            self.assertTrue(f.read().startswith("S"), "saved in another format")

    def test_address_entry_refuses_what_is_not_hex(self):
        env, path, p = self.start("fw.hex", intel_hex(0x8000, self.ORIGINAL))
        env.winctl("childtext", HOST, ENTRY, "10G")
        env.winctl("childkey", HOST, ENTRY, VK_RETURN)
        rc, _ = env.winctl("wait", "Error", 10000)
        self.assertEqual(rc, 0, "no error box")
        rc, out = env.winctl("tree", "Error")
        self.assertIn("\tNot a valid hex value !\t", out)
        env.winctl("key", "Error", "0x0D")
        self.assertEqual(env.winctl("gone", "Error", 10000)[0], 0)
        # A valid address scrolls and reports nothing; the caret stays, so
        # typing still edits 0x8000.
        env.winctl("childtext", HOST, ENTRY, "0x8100")
        env.winctl("childkey", HOST, ENTRY, VK_RETURN)
        env.winctl("childchars", HOST, PANEL, "5")
        self.assertEqual(self.wait_title(env, self.title[:-1] + " *]"), 0)
        self.assertNotEqual(env.winctl("wait", "Error", 500)[0], 0, "an error box for a valid address")
        env.winctl("command", HOST, 521)
        self.assertEqual(self.wait_title(env, self.title, 5000), 0)
        self.stop(env, p)
        _, saved = self.saved_bytes(path)
        self.assertEqual(saved[0], 0x50)
        self.assertEqual(saved[1:], self.ORIGINAL[1:])

    def test_scrolling_focus_and_unit_size_button(self):
        env, path, p = self.start("big.hex", intel_hex(0x8000, bytes(i & 0xFF for i in range(0x1000))))

        def focus():
            rc, out = env.winctl("focusclass", HOST)
            return int(out.split("\t")[0]) if rc == 0 else None

        def scroll_bar():
            rc, out = env.winctl("scrollpos", HOST, 201)
            self.assertEqual(rc, 0)
            return [int(v) for v in out.split()]

        def top():
            return scroll_bar()[0]

        self.assertEqual(focus(), PANEL, "the new view did not focus its panel")
        # Enter in the address entry scrolls; the caret stays at 0x8000.
        env.winctl("childtext", HOST, ENTRY, "0x8100")
        env.winctl("childkey", HOST, ENTRY, VK_RETURN)
        self.assertEqual(top(), 0x10)
        # Two notches of the wheel down (it reaches the view through the panel's parent).
        env.winctl("childmsg", HOST, PANEL, WM_MOUSEWHEEL, (-240 & 0xFFFF) << 16, 0)
        self.assertEqual(top(), 0x12)
        # Range 0 to the last row index (0x8FFF / 16 - 0x800), page V.
        _, page, last = scroll_bar()
        self.assertEqual(last, 0xFF)
        self.assertGreater(page, 10)
        env.winctl("childmsg", HOST, PANEL, WM_VSCROLL, SB_PAGEDOWN, 0)
        self.assertEqual(top(), 0x12 + page)
        # Tab in the entry brings the caret into sight and the focus to the panel.
        env.winctl("childkey", HOST, ENTRY, VK_TAB)
        self.assertEqual(top(), 0)
        self.assertEqual(focus(), PANEL)
        # Alt+D focuses the entry; a unit size button hands the focus back to it.
        env.winctl("childkey", HOST, PANEL, ord("D"), "alt")
        self.assertEqual(focus(), ENTRY)
        env.winctl("childmsg", HOST, 103, BM_CLICK, 0, 0)
        self.assertEqual(focus(), ENTRY)
        # Units of 2 now: the caret's first digit pair is the byte at 0x8001.
        env.winctl("childchars", HOST, PANEL, "9")
        self.assertEqual(self.wait_title(env, self.title[:-1] + " *]"), 0)
        env.winctl("command", HOST, 521)
        self.assertEqual(self.wait_title(env, self.title, 5000), 0)
        self.stop(env, p)
        _, saved = self.saved_bytes(path)
        self.assertEqual(saved[:4], bytes([0x00, 0x91, 0x02, 0x03]))

    def test_closing_the_view_frees_it_and_leaves_the_host_running(self):
        env, path, p = self.start("fw.hex", intel_hex(0x8000, self.ORIGINAL))
        env.winctl("childchars", HOST, PANEL, "77")   # a pending write that is never saved
        self.assertEqual(self.wait_title(env, self.title[:-1] + " *]"), 0)
        view = ids(env)[1]
        env.winctl("childmsg", HOST, view["id"], WM_CLOSE, 0, 0)
        deadline = time.monotonic() + 10
        while ids(env)[1] is not None and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertIsNone(ids(env)[1], "the view is still there")
        self.assertTrue(p.running())
        self.stop(env, p)
        with open(path, newline="") as f:
            self.assertEqual(f.read(), intel_hex(0x8000, self.ORIGINAL), "the file changed without a save")


if __name__ == "__main__":
    unittest.main()

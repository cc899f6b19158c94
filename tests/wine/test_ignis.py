"""The launcher Ignis under Wine, in delivery folders made by each test.

The loader's unattended run is played by fakeloader.exe, copied where the
launch configuration's template names the loader: it records the command line,
current directory and folder listing it was started with, and exits with the
status the test wrote beside it. The ports come from the registry key
HARDWARE\\DEVICEMAP\\SERIALCOMM; COM5 and COM10 reach ptys of this process.
"""

import os
import pty
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import wait_for
import test_flash

TITLE = "KALUNA FLASH UTILITY"
WARNING = "KALUNA FLASH UTILITY: Warnung"
SIGN = "{KALUNA-FLASH-UTILITY-E3088CD5-3632-4C25-A21E-C1968BC56C70}"
# The loader in a folder of its own, so that its settings file survives the
# launcher's deletion of the *.ini files of the delivery folder.
TEMPLATE = '"%DIR%loader\\Tamrin.exe" "%FILE%" -%COM% -baudrate%BAUD% "-password%PWD%" -auto -exit'
PORTS_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
MOUSE_KEY = r"HKCU\Control Panel\Mouse"



def resource_ids():
    """The launcher's control ids, from the header its code and resources share."""
    ids = {}
    with open(os.path.join(harness.ROOT, "launcher", "win32", "ignis_resource.h")) as f:
        for line in f:
            m = re.match(r"#define (\w+) (\d+)", line)
            if m:
                ids[m.group(1)] = int(m.group(2))
    return ids


IDS = resource_ids()
BOK, BCLOSE, RICHEDIT1 = IDS["IDC_BOK"], IDS["IDC_BCLOSE"], IDS["IDC_RICHEDIT1"]
CBSELCOM, LSELCOM, LABEL1 = IDS["IDC_CBSELCOM"], IDS["IDC_LSELCOM"], IDS["IDC_LABEL1"]
TEXTDISP = IDS["IDC_TEXTDISP"]
MBTN_OK = IDS["IDC_MBTN_BASE"] + 8   # the button of flag bit 8, "Ok"

RTF = (r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}\f0\fs20 Neue Firmware {\b V2.1} f\'fcr KALUNA M3."
       r"\par Bitte das Ger\'e4t anschlie\'dfen.\par}")
RTF_TEXT = "Neue Firmware V2.1 f\xfcr KALUNA M3.\\r\\nBitte das Ger\xe4t anschlie\xdfen."


def init_text(template=TEMPLATE, sign=SIGN, extra="PWD=ab%PWD%c\r\nBAUD=115200\r\n"):
    return f"; launch configuration\r\n[ RUN ]\r\nSign = {sign}\r\ncmdline = {template}\r\n{extra}"



def win_path(path):
    return "Z:" + path.replace("/", "\\")


class Session:
    """What every test of this module shares: the ptys behind COM5 and COM10,
    the registry's port list, and one Wine process that keeps the session (and
    so the volatile HARDWARE key) alive between the launcher's runs."""

    def __init__(self):
        self.env = harness.env()
        self.ptys = []
        for n in (5, 10):
            master, slave = pty.openpty()
            self.ptys += [master, slave]
            self.env.map_com(n, os.ttyname(slave))
        self.keeper = self.env.start_program(self.env.exe("winctl.exe"), ["wait", "no such window", "3600000"])
        time.sleep(2)
        # Only the test's ports: Wine lists COM1 on its own.
        self.reg("delete", PORTS_KEY, "/v", r"\Device\Serial0", "/f", check=False)
        # Listed by the registry as COM10, COM12, COM5 and a name without a usable number.
        for name, port in ((r"\Device\Serial10", "COM10"), (r"\Device\Serial12", "COM12"),
                           (r"\Device\Serial5", "COM5"), (r"\Device\VCP3", "COM3-1")):
            self.add_port(name, port)

    def reg(self, *args, check=True):
        r = subprocess.run([self.env.loader, "reg", *args], env=self.env.environ(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError(f"reg {' '.join(args)} failed: {r.stdout.decode('latin-1')}")

    def add_port(self, name, port):
        self.reg("add", PORTS_KEY, "/v", name, "/t", "REG_SZ", "/d", port, "/f")

    def remove_port(self, name):
        self.reg("delete", PORTS_KEY, "/v", name, "/f", check=False)

    def close(self):
        self.keeper.kill()
        for n in (5, 10):
            self.env.unmap_com(n)
        for fd in self.ptys:
            os.close(fd)


_session = None


def setUpModule():
    global _session
    _session = Session()


def tearDownModule():
    global _session
    if _session:
        _session.close()
        _session = None


class IgnisCase(unittest.TestCase):
    def setUp(self):
        self.env = _session.env
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            if p.running():
                self.env.winctl("close", TITLE)
                try:
                    p.wait(timeout=20)
                except harness.HarnessError:
                    pass

    # -- the delivery folder ----------------------------------------------

    def delivery(self, init=None, firmware="Firmware_V2.mot", loader="loader", status=0, sleep=0, extra=(),
                 info=RTF):
        folder = tempfile.mkdtemp(prefix="ignis-", dir=self.env.work)
        shutil.copy2(self.env.exe("Ignis.exe"), folder)
        if loader is not None:
            loader_dir = os.path.join(folder, loader)
            os.makedirs(loader_dir, exist_ok=True)
            shutil.copy2(self.env.exe("fakeloader.exe"), os.path.join(loader_dir, "Tamrin.exe"))
            self.loader_dir = loader_dir
            self.set_status(status, sleep)
        if firmware:
            with open(os.path.join(folder, firmware), "w") as f:
                f.write("S00F000068656C6C6F20202020200000003C\r\nS9030000FC\r\n")
        with open(os.path.join(folder, "Info.rtf"), "w", encoding="latin-1", newline="") as f:
            f.write(info)
        if init is not None:
            with open(os.path.join(folder, "flash.init"), "w") as f:
                f.write(init)
        for name, content in extra:
            with open(os.path.join(folder, name), "w") as f:
                f.write(content)
        return folder

    def set_status(self, status, sleep=0):
        with open(os.path.join(self.loader_dir, "fakeloader.status"), "w") as f:
            f.write(str(status))
        sleep_file = os.path.join(self.loader_dir, "fakeloader.sleep")
        if sleep:
            with open(sleep_file, "w") as f:
                f.write(str(sleep))
        elif os.path.exists(sleep_file):
            os.remove(sleep_file)

    def loader_run(self, timeout=30):
        """What the fake loader recorded: its command line, current directory and
        the entries of that directory; waits for the record."""
        out = os.path.join(self.loader_dir, "fakeloader.out")
        self.assertTrue(wait_for(lambda: os.path.exists(out), timeout), "the loader was not started")
        with open(out, encoding="latin-1", newline="") as f:
            lines = f.read().split("\r\n")
        os.remove(out)
        record = {"cmdline": None, "cwd": None, "entries": []}
        for line in lines:
            key, _, value = line.partition("=")
            if key == "entry":
                record["entries"].append(value)
            elif key:
                record[key] = value
        return record

    def start(self, folder):
        p = self.env.start_program(os.path.join(folder, "Ignis.exe"))
        self.programs.append(p)
        self.env.x_window(TITLE, timeout=60)
        return p

    # -- looking at windows -----------------------------------------------

    def controls(self, title=TITLE):
        rc, out = self.env.winctl("controls", title)
        self.assertEqual(rc, 0, f"no window {title}")
        rows = {}
        order = []
        for line in out.splitlines():
            cid, cls, text, visible, enabled, tabstop, rect = line.split("\t")
            rows[int(cid)] = {"class": cls, "text": text, "visible": visible == "1", "enabled": enabled == "1",
                              "tabstop": tabstop == "1", "rect": tuple(int(v) for v in rect.split(","))}
            order.append(int(cid))
        return rows, order

    def combo(self):
        rc, out = self.env.winctl("combo", TITLE, CBSELCOM)
        self.assertEqual(rc, 0)
        text, sel, items = None, None, []
        for line in out.splitlines():
            key, _, value = line.partition("\t")
            if key == "text":
                text = value
            elif key == "sel":
                sel = int(value)
            elif key == "item":
                items.append(value)
        return text, sel, items

    def flash_enabled(self):
        return self.controls()[0][BOK]["enabled"]

    def click(self, cid, title=TITLE):
        rc, _ = self.env.winctl("click", title, cid)
        self.assertEqual(rc, 0)

    def close_and_expect_0(self, p):
        self.click(BCLOSE)
        self.assertEqual(p.wait(timeout=30), 0)

    def text_bands(self, title, cid, name):
        """Rows of dark pixels inside a control on the screen, grouped into
        lines of text: (left margin, right margin) of each line in pixels."""
        x0, y0, _, _ = (int(v) for v in self.env.winctl("clientorigin", title)[1].split(","))
        left, top, width, height = self.controls(title)[0][cid]["rect"]
        shot = self.env.screenshot(name)
        raw = subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x0 + left}+{y0 + top}", "+repage",
                              "-colorspace", "gray", "-depth", "8", "gray:-"],
                             stdout=subprocess.PIPE, check=True, timeout=60).stdout
        self.assertEqual(len(raw), width * height)
        bands, current = [], None
        for y in range(height):
            row = raw[y * width:(y + 1) * width]
            dark = [x for x in range(width) if row[x] < 96]
            if dark:
                current = [min(dark), max(dark)] if current is None else \
                    [min(current[0], min(dark)), max(current[1], max(dark))]
            elif current is not None:
                bands.append((current[0], width - 1 - current[1]))
                current = None
        if current is not None:
            bands.append((current[0], width - 1 - current[1]))
        return bands


class IgnisStartUp(IgnisCase):
    def test_window_controls_text_and_ports(self):
        folder = self.delivery(init=init_text(), extra=(("settings.ini", "[COM]\r\nParity = 1\r\n"),
                                                       ("NOTES.INI", "x")))
        p = self.start(folder)
        rc, out = self.env.winctl("client", TITLE)
        self.assertEqual(out.strip(), "492,348")

        rows, order = self.controls()
        # Created in tab order: FLASH, CLOSE, the information text, the port box; the labels take no focus.
        self.assertEqual(order, [BOK, BCLOSE, RICHEDIT1, CBSELCOM, LSELCOM, LABEL1])
        self.assertEqual([rows[c]["tabstop"] for c in order], [True, True, True, True, False, False])
        self.assertEqual(rows[BOK]["rect"], (168, 284, 153, 41))
        self.assertEqual(rows[BCLOSE]["rect"], (328, 284, 153, 41))
        self.assertEqual(rows[RICHEDIT1]["rect"], (6, 6, 473, 211))
        # The closed port box is as high as its font lets it be (29 with Times New Roman).
        self.assertEqual(rows[CBSELCOM]["rect"][:3], (356, 234, 123))
        self.assertIn(rows[CBSELCOM]["rect"][3], range(27, 32))
        self.assertEqual(rows[LSELCOM]["rect"][:2], (8, 238))
        self.assertEqual(rows[LSELCOM]["rect"][3], 21)
        self.assertEqual(rows[LABEL1]["rect"][:2], (6, 328))
        self.assertEqual(rows[LABEL1]["rect"][3], 14)
        self.assertGreater(rows[LABEL1]["rect"][2], 19, "Label1 did not grow with the firmware's name")

        self.assertEqual(rows[BOK]["text"], "FLASH")
        self.assertEqual(rows[BCLOSE]["text"], "CLOSE")
        self.assertEqual(rows[LSELCOM]["text"], "Com")
        self.assertEqual(rows[LABEL1]["text"], "Firmware_V2.mot")
        self.assertEqual(rows[RICHEDIT1]["text"], RTF_TEXT, "the information text is not shown as rich text")
        self.assertTrue(rows[BOK]["enabled"])
        self.assertTrue(rows[BCLOSE]["enabled"])

        # COM10 is listed first by the registry, COM12 does not answer, COM3-1 has no number.
        text, sel, items = self.combo()
        self.assertEqual(items, ["COM5", "COM10"])
        self.assertEqual((text, sel), ("COM5", 0))
        self.assertEqual(self.env.winctl("focus", TITLE)[1].strip(), str(CBSELCOM))

        names = set(os.listdir(folder))
        self.assertNotIn("settings.ini", names)
        self.assertNotIn("NOTES.INI", names)
        self.assertIn("flash.init", names)
        self.close_and_expect_0(p)

    def test_a_fixed_dialog_with_the_system_menu_and_the_close_box_only(self):
        p = self.start(self.delivery(init=init_text()))
        rc, out = self.env.winctl("style", TITLE)
        self.assertEqual(rc, 0)
        style, ex_style = (int(v, 16) for v in out.split())
        for name, bit in (("caption", 0x00C00000), ("system menu", 0x00080000)):
            self.assertEqual(style & bit, bit, name)
        for name, bit in (("minimize box", 0x00020000), ("maximize box", 0x00010000),
                          ("sizing border", 0x00040000)):
            self.assertEqual(style & bit, 0, name)
        self.assertEqual(ex_style & 0x1, 0x1, "no dialog frame")   # WS_EX_DLGMODALFRAME
        self.close_and_expect_0(p)

    def test_the_information_text_takes_the_forms_font_unless_it_names_its_own(self):
        # The form's font, Times New Roman 19 pixels: 285 twips at 96 dots per inch.
        cases = [
            ("plain text", "Neue Firmware V2.1.\r\nBitte das Ger\xe4t anschlie\xdfen.",
             "Neue Firmware V2.1.\\r\\nBitte das Ger\xe4t anschlie\xdfen.", ("Times New Roman", 285)),
            ("rich text without a font table", r"{\rtf1\ansi Neue Firmware {\b V2.1}.\par}",
             "Neue Firmware V2.1.", ("Times New Roman", 285)),
            ("rich text with its own font", RTF, RTF_TEXT, ("Arial", 200)),
        ]
        for what, info, shown, (face, twips) in cases:
            with self.subTest(what):
                p = self.start(self.delivery(init=init_text(), info=info))
                try:
                    self.assertEqual(self.controls()[0][RICHEDIT1]["text"], shown)
                    rc, out = self.env.winctl("charformat", TITLE, RICHEDIT1)
                    self.assertEqual(rc, 0, "the character format could not be read")
                    got_face, got_twips, mask = out.rstrip("\r\n").split("\t")
                    # CFM_FACE | CFM_SIZE: one face and one size all through.
                    self.assertEqual(int(mask, 16) & 0xA0000000, 0xA0000000, f"mixed fonts: {out}")
                    self.assertEqual((got_face, int(got_twips)), (face, twips))
                finally:
                    self.close_and_expect_0(p)

    def test_flash_disabled_without_a_valid_configuration_or_firmware(self):
        cases = [
            ("no launch configuration", dict(init=None), "Firmware_V2.mot"),
            ("signature in other letter case", dict(init=init_text(sign=SIGN.lower())), "Firmware_V2.mot"),
            ("a placeholder missing", dict(init=init_text(template="%DIR%x.exe %FILE% -%COM% -baudrate%BAUD%")),
             "Firmware_V2.mot"),
            ("no firmware", dict(init=init_text(), firmware=None), "File:"),
        ]
        for what, kwargs, label in cases:
            with self.subTest(what):
                p = self.start(self.delivery(**kwargs))
                rows, _ = self.controls()
                self.assertFalse(rows[BOK]["enabled"])
                self.assertTrue(rows[BCLOSE]["enabled"])
                self.assertEqual(rows[LABEL1]["text"], label)
                self.assertEqual(self.combo()[2], ["COM5", "COM10"])
                self.close_and_expect_0(p)


    def test_a_start_up_error_is_reported_and_ends_the_start_up(self):
        folder = self.delivery(init=None)
        # Found by the search but no file that can be read.
        os.makedirs(os.path.join(folder, "flash.init"))
        p = self.env.start_program(os.path.join(folder, "Ignis.exe"))
        self.programs.append(p)
        box = lambda: self.env.winctl("boxtext", TITLE)[1].strip()  # noqa: E731
        self.assertTrue(wait_for(lambda: box().startswith("Cannot open file"), 60), box())
        self.assertTrue(box().startswith(f'Cannot open file "{win_path(folder)}\\flash.init". '), box())
        self.assertEqual(self.env.winctl("boxok", TITLE)[0], 0)
        self.assertTrue(wait_for(lambda: self.env.winctl("boxtext", TITLE)[0] != 0, 10), "the box stayed")
        self.env.x_window(TITLE, timeout=30)
        rows, _ = self.controls()
        # The steps before the error ran, the ones after it did not: no port list, FLASH off.
        self.assertEqual(rows[LABEL1]["text"], "Firmware_V2.mot")
        self.assertEqual(rows[RICHEDIT1]["text"], RTF_TEXT)
        self.assertFalse(rows[BOK]["enabled"])
        self.assertEqual(self.combo()[2], [])
        self.close_and_expect_0(p)


class IgnisFlash(IgnisCase):
    def test_flash_starts_the_filled_template_and_ends_on_status_0(self):
        folder = self.delivery(init=init_text(), status=0, sleep=2500)
        with open(os.path.join(self.loader_dir, "Tamrin.ini"), "w") as f:
            f.write("[COM]\r\nParity = 0\r\n")
        p = self.start(folder)
        # Settings files that appear after start-up are gone again before the loader starts.
        with open(os.path.join(folder, "late.ini"), "w") as f:
            f.write("x")
        self.click(BOK)
        run = self.loader_run()
        # The loader still runs: FLASH is off, and the window keeps answering.
        self.assertTrue(p.running())
        self.assertFalse(self.flash_enabled())
        d = win_path(folder)
        self.assertEqual(run["cmdline"],
                         f'"{d}\\loader\\Tamrin.exe" "{d}\\Firmware_V2.mot" -com5 -baudrate115200 '
                         f'"-passwordab%PWD%c" -auto -exit')
        self.assertEqual(run["cwd"].rstrip("\\"), d)
        self.assertIn("flash.init", run["entries"])
        self.assertNotIn("late.ini", run["entries"])
        self.assertEqual(p.wait(timeout=30), 0)
        self.assertEqual(self.env.winctl("gone", TITLE, 5000)[0], 0)
        self.assertTrue(os.path.exists(os.path.join(self.loader_dir, "Tamrin.ini")))

    def test_close_during_the_run_waits_for_the_loader(self):
        folder = self.delivery(init=init_text(), status=1, sleep=4000)
        p = self.start(folder)
        self.click(BOK)
        self.loader_run()
        self.click(BCLOSE)
        # The launcher ends only once the loader has ended, and asks nothing then.
        time.sleep(1.5)
        self.assertTrue(p.running(), "the launcher ended while the loader ran")
        self.assertEqual(self.controls()[0][BCLOSE]["text"], "CLOSE", "the window stopped answering")
        self.assertEqual(p.wait(timeout=30), 0)

    def test_failure_warns_and_flash_works_again(self):
        folder = self.delivery(init=init_text(), status=1)
        _session.reg("add", MOUSE_KEY, "/v", "SnapToDefaultButton", "/t", "REG_SZ", "/d", "1", "/f")
        try:
            p = self.start(folder)
            self.click(BOK)
            self.env.x_window(WARNING, timeout=30)
            self.loader_run()
            rows, order = self.controls(WARNING)
            self.assertEqual(rows[TEXTDISP]["text"], "Programmierung fehlgeschlagen.\\r\\n\\r\\nProgramming failed.")
            buttons = [c for c in order if rows[c]["class"] == "Button" and rows[c]["visible"]]
            self.assertEqual(buttons, [MBTN_OK])
            self.assertEqual(rows[MBTN_OK]["text"], "Ok")
            self.assertEqual(self.env.winctl("defid", WARNING)[1].strip(), str(MBTN_OK))
            self.assertTrue(wait_for(lambda: self.env.winctl("focus", WARNING)[1].strip() == str(MBTN_OK), 5))

            # The button row is centred; the text area starts 10 pixels in.
            client_w = int(self.env.winctl("client", WARNING)[1].split(",")[0])
            bx, by, bw, bh = rows[MBTN_OK]["rect"]
            self.assertLessEqual(abs(bx - (client_w - bx - bw)), 1)
            # Both lines are centred in the message area; the empty line between them shows nothing.
            bands = self.text_bands(WARNING, TEXTDISP, "ignis_warning.png")
            self.assertEqual(len(bands), 2, bands)
            for left, right in bands:
                self.assertLessEqual(abs(left - right), 3, bands)
            self.assertGreater(bands[0][1] + bands[0][0], 0)

            # The pointer went to the default button (the mouse setting asks for it).
            x0, y0, _, _ = (int(v) for v in self.env.winctl("clientorigin", WARNING)[1].split(","))
            expected = f"{x0 + bx + bw // 3 * 2},{y0 + by + bh // 3 * 2}"
            self.assertTrue(wait_for(lambda: self.env.winctl("cursor")[1].strip() == expected, 5),
                            self.env.winctl("cursor")[1])

            self.click(MBTN_OK, WARNING)
            self.assertEqual(self.env.winctl("gone", WARNING, 10000)[0], 0)
            self.assertTrue(wait_for(self.flash_enabled, 5))
            self.assertEqual(self.env.winctl("isenabled", TITLE)[0], 0, "the main window still waits")
            self.assertTrue(p.running())

            # A second attempt on another port ends the launcher.
            self.assertEqual(self.env.winctl("select", TITLE, CBSELCOM, 1)[0], 0)
            self.set_status(0)
            self.click(BOK)
            run = self.loader_run()
            self.assertIn(" -com10 ", run["cmdline"])
            self.assertEqual(p.wait(timeout=30), 0)
        finally:
            _session.reg("delete", MOUSE_KEY, "/v", "SnapToDefaultButton", "/f", check=False)

    def test_a_double_quote_in_a_value_is_refused_before_the_loader_starts(self):
        # -passwordab"c -auto -exit would reach the loader as one word: another
        # password, and no -auto or -exit.
        folder = self.delivery(init=init_text(extra='PWD=ab"c\r\nBAUD=115200\r\n'))
        p = self.start(folder)
        cases = [
            ("the password", None, "Das Passwort", "password"),
            ("a port typed by hand", 'com"5', "Der Port", "port"),
        ]
        for what, port, de, en in cases:
            with self.subTest(what):
                if port is not None:
                    self.assertEqual(self.env.winctl("edittext", TITLE, CBSELCOM, port)[0], 0)
                self.click(BOK)
                self.env.x_window(WARNING, timeout=30)
                rows, _ = self.controls(WARNING)
                self.assertEqual(rows[TEXTDISP]["text"],
                                 f'{de} enth\xe4lt ein Anf\xfchrungszeichen (").\\r\\n'
                                 "Das Ladeprogramm wurde nicht gestartet.\\r\\n\\r\\n"
                                 f'The {en} holds a double quote (").\\r\\nThe loader was not started.')
                self.click(MBTN_OK, WARNING)
                self.assertEqual(self.env.winctl("gone", WARNING, 10000)[0], 0)
                self.assertTrue(wait_for(self.flash_enabled, 5))
                self.assertFalse(os.path.exists(os.path.join(self.loader_dir, "fakeloader.out")),
                                 "the loader was started")
        self.close_and_expect_0(p)

    def test_a_loader_that_cannot_start_is_a_failure(self):
        template = TEMPLATE.replace("loader\\Tamrin.exe", "missing\\Tamrin.exe")
        folder = self.delivery(init=init_text(template=template))
        p = self.start(folder)
        self.click(BOK)
        self.env.x_window(WARNING, timeout=30)
        rows, _ = self.controls(WARNING)
        self.assertEqual(rows[TEXTDISP]["text"],
                         "Das Ladeprogramm konnte nicht gestartet werden.\\r\\n\\r\\nThe loader could not be started.")
        # Escape closes the dialog; the launcher stays, ready for another attempt.
        self.assertEqual(self.env.winctl("key", WARNING, 27)[0], 0)
        self.assertEqual(self.env.winctl("gone", WARNING, 10000)[0], 0)
        self.assertTrue(wait_for(self.flash_enabled, 5))
        self.assertTrue(p.running())
        self.assertFalse(os.path.exists(os.path.join(self.loader_dir, "fakeloader.out")))
        self.close_and_expect_0(p)


@unittest.skipUnless(os.path.exists(test_flash.BTLSIM), "the native tools are not built")
class RealLoaderCase(IgnisCase):
    """The real Tamrin.exe in the delivery folder's loader folder (with a
    settings file of its own that the launcher leaves alone), against the
    bootloader simulator behind COM5."""

    def setUp(self):
        super().setUp()
        self.sim = None
        self.work = tempfile.mkdtemp(prefix="ignis-sim-", dir=self.env.work)

    def tearDown(self):
        super().tearDown()
        if self.sim:
            self.sim.stop()
        # COM5 reaches the session's own pty again.
        self.env.map_com(5, os.ttyname(_session.ptys[1]))

    def real_delivery(self, *faults, password=test_flash.PASSWORD, template=TEMPLATE):
        folder = self.delivery(init=init_text(template, extra=f"PWD={password}\r\nBAUD=57600\r\n"), firmware=None,
                               extra=(("settings.ini", "[COM]\r\nParity = 1\r\n"),))
        os.remove(os.path.join(self.loader_dir, "Tamrin.exe"))
        shutil.copy2(self.env.exe("Tamrin.exe"), self.loader_dir)
        with open(os.path.join(self.loader_dir, "Tamrin.ini"), "wb") as f:
            f.write(test_flash.SETTINGS)
        data = test_flash.firmware(folder, 0x2000, name="Firmware_V2.mot")
        os.remove(os.path.join(folder, "fw.bin"))
        self.sim = test_flash.Simulator(self.env, self.work, *faults, password=password)
        return folder, data


class IgnisRealLoader(RealLoaderCase):
    def test_flash_puts_the_firmware_into_the_instrument(self):
        folder, data = self.real_delivery()
        p = self.start(folder)
        self.assertEqual(self.combo()[1], 0, "COM5 is not selected")
        self.click(BOK)
        self.assertEqual(p.wait(timeout=120), 0, "the launcher did not end on the loader's status 0")
        self.assertEqual(self.sim.memory()[:len(data)], data)
        self.assertFalse(os.path.exists(os.path.join(folder, "settings.ini")))
        self.assertTrue(os.path.exists(os.path.join(self.loader_dir, "Tamrin.ini")))
        self.assertFalse(os.path.exists(os.path.join(folder, "Tamrin.err")))

    def test_an_empty_password_flashes_and_the_launcher_closes(self):
        # "PWD=" is the empty password; the template as docs/delivery.md shows it,
        # with the password unquoted: the loader gets "-password" alone.
        template = '"%DIR%loader\\Tamrin.exe" "%FILE%" -%COM% -baudrate%BAUD% -password%PWD% -auto -exit'
        folder, data = self.real_delivery(password="", template=template)
        p = self.start(folder)
        self.click(BOK)
        self.assertEqual(p.wait(timeout=120), 0, "the launcher did not end on the loader's status 0")
        self.assertEqual(self.sim.memory()[:len(data)], data)
        # The loader ran in the delivery folder and kept the reader's report there.
        with open(os.path.join(folder, "Tamrin.err"), "rb") as f:
            self.assertTrue(f.read().endswith(b"\r\nCMDLINE_GetString: Missing string"))

    def test_a_refused_password_warns_and_flash_can_be_pressed_again(self):
        folder, _ = self.real_delivery("--refuse-password", "1000")
        p = self.start(folder)
        self.click(BOK)
        self.env.x_window(WARNING, timeout=90)
        rows, _ = self.controls(WARNING)
        self.assertEqual(rows[TEXTDISP]["text"], "Programmierung fehlgeschlagen.\\r\\n\\r\\nProgramming failed.")
        self.assertEqual(rows[MBTN_OK]["text"], "Ok")
        bands = self.text_bands(WARNING, TEXTDISP, "ignis_real_warning.png")
        self.assertEqual(len(bands), 2, bands)
        for left, right in bands:
            self.assertLessEqual(abs(left - right), 3, bands)
        self.click(MBTN_OK, WARNING)
        self.assertEqual(self.env.winctl("gone", WARNING, 10000)[0], 0)
        self.assertTrue(wait_for(self.flash_enabled, 5))
        self.assertTrue(p.running())
        self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16, "nothing may be written without the password")
        self.close_and_expect_0(p)


class IgnisUnattended(RealLoaderCase):
    """Runs started by the launcher with what a delivery or a user's machine
    may bring: each ends by itself, no box waits, the launcher warns, and the
    loader's error file (also its log) says why. A good port on the command
    line flashes whatever port the loader stored."""

    def flash_and_expect_failure(self, folder, port=None, seconds=30):
        p = self.start(folder)
        if port is not None:
            self.assertEqual(self.env.winctl("edittext", TITLE, CBSELCOM, port)[0], 0)
        started = time.monotonic()
        self.click(BOK)
        self.env.x_window(WARNING, timeout=seconds + 30)
        self.assertLess(time.monotonic() - started, seconds)
        rows, _ = self.controls(WARNING)
        self.assertEqual(rows[TEXTDISP]["text"], "Programmierung fehlgeschlagen.\\r\\n\\r\\nProgramming failed.")
        # The loader is gone: no box of its own waits.
        self.assertNotEqual(self.env.winctl("wait", "Tamrin V3.04j", 500)[0], 0)
        self.click(MBTN_OK, WARNING)
        self.close_and_expect_0(p)
        with open(os.path.join(folder, "Tamrin.err"), "rb") as f:
            return f.read().decode("latin-1")

    def stale_port(self):
        """A settings file beside the loader that names a port no longer there."""
        with open(os.path.join(self.loader_dir, "Tamrin.ini"), "wb") as f:
            f.write(test_flash.SETTINGS.replace(b'VPort="COM5"', b'VPort="COM7"').replace(b"Port = 4", b"Port = 6"))

    def test_no_serial_port_at_all(self):
        folder, _ = self.real_delivery()
        _session.remove_port(r"\Device\Serial5")
        _session.remove_port(r"\Device\Serial10")
        try:
            err = self.flash_and_expect_failure(folder)
        finally:
            _session.add_port(r"\Device\Serial5", "COM5")
            _session.add_port(r"\Device\Serial10", "COM10")
        self.assertIn('"" is not a valid command !', err)
        self.assertIn("Command list ended: auto not run", err)
        self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16)

    def test_a_port_typed_as_a_number(self):
        folder, _ = self.real_delivery()
        err = self.flash_and_expect_failure(folder, port="3")
        self.assertIn('"3" is not a valid command !', err)

    def test_a_stale_stored_port_and_a_port_that_is_not_there(self):
        folder, _ = self.real_delivery()
        self.stale_port()
        err = self.flash_and_expect_failure(folder, port="COM9")
        self.assertIn("Illegal COM port!", err)

    def test_exit_before_auto(self):
        template = '"%DIR%loader\\Tamrin.exe" "%FILE%" -%COM% -baudrate%BAUD% "-password%PWD%" -exit -auto'
        folder, _ = self.real_delivery(template=template)
        err = self.flash_and_expect_failure(folder)
        self.assertIn("Command list ended: auto not run", err)
        self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16)

    def test_a_firmware_file_that_cannot_be_read(self):
        folder, _ = self.real_delivery()
        path = os.path.join(folder, "Firmware_V2.mot")
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        # One checksum off by one in the second record.
        last = int(lines[1][-2:], 16)
        lines[1] = lines[1][:-2] + b"%02X" % ((last + 1) & 0xFF)
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines))
        err = self.flash_and_expect_failure(folder)
        self.assertIn("Error in line 2: Checksum error !", err)
        self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16)

    def test_a_stale_stored_port_with_a_good_port_on_the_command_line_flashes(self):
        folder, data = self.real_delivery()
        self.stale_port()
        p = self.start(folder)
        self.assertEqual(self.combo()[0], "COM5")
        self.click(BOK)
        self.assertEqual(p.wait(timeout=120), 0, "the launcher did not end on the loader's status 0")
        self.assertEqual(self.sim.memory()[:len(data)], data)


class IgnisPortList(IgnisCase):
    def test_device_and_power_messages_refresh_the_list(self):
        p = self.start(self.delivery(init=init_text()))
        try:
            self.assertEqual(self.combo()[2], ["COM5", "COM10"])
            _session.add_port(r"\Device\Serial7", "COM7")
            # Another kind of device, or a suspend notice, leaves the list alone.
            self.assertEqual(self.env.winctl("devchange", TITLE, 0x8000, 5)[0], 0)
            self.assertEqual(self.env.winctl("post", TITLE, 0x218, 4, 0)[0], 0)
            time.sleep(1)
            self.assertEqual(self.combo()[2], ["COM5", "COM10"])

            # A port arrived: the list is rebuilt, the choice kept.
            self.assertEqual(self.env.winctl("devchange", TITLE, 0x8000, 3)[0], 0)
            self.assertTrue(wait_for(lambda: self.combo()[2] == ["COM5", "COM7", "COM10"], 5), self.combo())
            self.assertEqual(self.combo()[0], "COM5")

            # The chosen port is removed: the first one is chosen.
            self.assertEqual(self.env.winctl("select", TITLE, CBSELCOM, 2)[0], 0)
            self.assertEqual(self.combo()[0], "COM10")
            _session.remove_port(r"\Device\Serial10")
            self.assertEqual(self.env.winctl("devchange", TITLE, 0x8004, 3)[0], 0)
            self.assertTrue(wait_for(lambda: self.combo()[2] == ["COM5", "COM7"], 5), self.combo())
            self.assertEqual(self.combo()[:2], ("COM5", 0))

            # Resumed from suspend: rebuilt again.
            _session.add_port(r"\Device\Serial10", "COM10")
            self.assertEqual(self.env.winctl("post", TITLE, 0x218, 7, 0)[0], 0)
            self.assertTrue(wait_for(lambda: self.combo()[2] == ["COM5", "COM7", "COM10"], 5), self.combo())
            self.close_and_expect_0(p)
        finally:
            _session.remove_port(r"\Device\Serial7")
            _session.add_port(r"\Device\Serial10", "COM10")


if __name__ == "__main__":
    unittest.main()

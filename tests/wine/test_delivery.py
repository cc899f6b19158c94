"""scripts/delivery: the delivery folder and its zip made in one command, the
inputs it refuses, and the folder's launcher flashing the bootloader
simulator under Wine with one FLASH press.

The delivery holds the shipped i686 programs, and where wine32 runs the Wine
run starts exactly those. Where it cannot (a machine that refuses i386 code),
the test copies the x86_64 build of the same sources over Ignis.exe and
Tamrin.exe in the made folder, after checking that the delivered ones are the
i686 build. Everything else of the folder stays as the script made it.

This machine's ptys refuse a second line setting with parity, so the loader
must keep "Parity = 0": the test makes the folder unwritable (chattr +i), as a
folder on a read-only share would be, and the loader then keeps its settings
in DRAVIK under the user's application data, where the test wrote them. The
launch configuration and the loader's place stay exactly as delivered."""

import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import zipfile

import harness
from harness import wait_for
import test_flash
import test_ignis
import test_package

SCRIPT = os.path.join(harness.ROOT, "scripts", "delivery")
SHIPPED_BIN = test_package.SHIPPED_BIN
SIGN = "{KALUNA-FLASH-UTILITY-E3088CD5-3632-4C25-A21E-C1968BC56C70}"
INFO = r"{\rtf1\ansi Neue Firmware {\b V2.10} f\'fcr KALUNA M3.\par}"
# The demo firmware of scripts/flash: 32 KiB at 8000 into an instrument with 64 KiB at
# 8000, for which the real loader logged "CRC of loaded file: 97C8".
DEMO_START, DEMO_SIZE, DEMO_CRC = 0x8000, 0x8000, "97C8"


def run_delivery(*args, cwd=None):
    r = subprocess.run([sys.executable, SCRIPT, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=900, cwd=cwd)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def make_firmware(folder, name, data, start=DEMO_START):
    raw = os.path.join(folder, "raw.bin")
    with open(raw, "wb") as f:
        f.write(data)
    path = os.path.join(folder, name)
    subprocess.run([test_flash.DATAFILE, raw, "--relocate", f"{start:X}", "--output", path, "--format", "mot"],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(raw)
    return path


def write(path, content):
    with open(path, "wb") as f:
        f.write(content.encode("latin-1") if isinstance(content, str) else content)
    return path


def tree(folder):
    """Every path below `folder`, relative, for "nothing was made"."""
    found = set()
    for d, dirs, files in os.walk(folder):
        for n in dirs + files:
            found.add(os.path.relpath(os.path.join(d, n), folder))
    return found


needs_tools = unittest.skipUnless(os.path.exists(test_flash.DATAFILE) and
                                  os.path.exists(os.path.join(SHIPPED_BIN, "Tamrin.exe")),
                                  "the native tools and the i686 programs are not built")


@needs_tools
class DeliveryFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="delivery-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.data = random.Random(7).randbytes(DEMO_SIZE)
        self.fw = make_firmware(self.dir, "KALUNA_M3_V2_10.mot", self.data)
        self.info = write(os.path.join(self.dir, "Info.rtf"), INFO)

    def test_the_demo_firmware_makes_the_folder_and_its_zip(self):
        out = os.path.join(self.dir, "out", "KALUNA M3 V2.10")
        rc, stdout, stderr = run_delivery(self.fw, "--info", self.info, "--password", "QZR", "--baud", "115200",
                                          "--out", out, "--range1", "8000:10000")
        self.assertEqual(rc, 0, stdout + stderr)
        # What the firmware holds, as the loader reads it, with the CRC the instrument will report.
        self.assertIn("firmware KALUNA_M3_V2_10.mot: Motorola S-record, 32768 bytes, range of file 8000 - FFFF",
                      stdout)
        self.assertIn("area 8000 - FFFF, 32768 bytes", stdout)
        self.assertIn(f"CRC over 8000 - 17FFF: {DEMO_CRC}", stdout)

        names = ["Ignis.exe", "Tamrin.exe", "KALUNA_M3_V2_10.mot", "Info.rtf", "flash.init"]
        self.assertEqual(sorted(os.listdir(out)), sorted(names))
        self.assertEqual(sorted(os.listdir(os.path.dirname(out))), ["KALUNA M3 V2.10", "KALUNA M3 V2.10.zip"])
        for name, source in (("Ignis.exe", os.path.join(SHIPPED_BIN, "Ignis.exe")),
                             ("Tamrin.exe", os.path.join(SHIPPED_BIN, "Tamrin.exe")),
                             ("KALUNA_M3_V2_10.mot", self.fw), ("Info.rtf", self.info)):
            with open(os.path.join(out, name), "rb") as a, open(source, "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        for name in ("Ignis.exe", "Tamrin.exe"):
            self.assertEqual(test_package.pe_facts(os.path.join(out, name))[0], "pei-i386", name)

        with open(os.path.join(out, "flash.init"), "rb") as f:
            config = f.read().decode("ascii")
        lines = config.split("\r\n")
        self.assertEqual(lines[-1], "", "the last line has no line end")
        self.assertNotIn("\n", "".join(lines), "a line ends in LF alone")
        self.assertTrue(all(line.startswith(";") for line in lines[:2]))
        self.assertIn(f"CRC over 8000 - 17FFF: {DEMO_CRC}", lines[0])
        self.assertEqual(lines[2:], [
            "[RUN]",
            f"Sign={SIGN}",
            'CMDLINE="%DIR%Tamrin.exe" "%FILE%" -%COM% -baudrate%BAUD% -password%PWD% -auto -exit',
            "PWD=QZR",
            "BAUD=115200",
            "",
        ])

        # The zip holds the folder, byte for byte.
        with zipfile.ZipFile(out + ".zip") as z:
            self.assertIsNone(z.testzip())
            entries = z.namelist()
            self.assertEqual(sorted(entries), sorted(["KALUNA M3 V2.10/"] + [f"KALUNA M3 V2.10/{n}" for n in names]))
            for name in names:
                with open(os.path.join(out, name), "rb") as f:
                    self.assertEqual(z.read(f"KALUNA M3 V2.10/{name}"), f.read(), name)

    def test_passwords_at_the_edges_of_what_the_loader_takes(self):
        # (password, the form of the option in the template)
        cases = [
            ("the empty password", "", "-password%PWD%"),
            ("99 characters", "Q" * 99, "-password%PWD%"),
            ("a comma as the first character", ",QZR", "-password%PWD%"),
            ("blanks", "KAL 7 x", '"-password%PWD%"'),
            ("a backslash at the end, no blanks", "QZR\\", "-password%PWD%"),
            ("a backslash inside a quoted one", "K\\AL 7", '"-password%PWD%"'),
            ("a placeholder filled before it", "a%COM%b", "-password%PWD%"),
        ]
        for i, (what, password, form) in enumerate(cases):
            with self.subTest(what):
                out = os.path.join(self.dir, f"ok{i}")
                rc, stdout, stderr = run_delivery(self.fw, "--info", self.info, f"--password={password}",
                                                  "--out", out)
                self.assertEqual(rc, 0, stdout + stderr)
                with open(os.path.join(out, "flash.init"), "rb") as f:
                    config = f.read().decode("ascii").split("\r\n")
                self.assertIn(f"PWD={password}", config)
                self.assertIn("BAUD=57600", config)
                self.assertIn(f'CMDLINE="%DIR%Tamrin.exe" "%FILE%" -%COM% -baudrate%BAUD% {form} -auto -exit',
                              config)

    def test_data_over_both_ranges_is_taken_and_the_crc_covers_both(self):
        out = os.path.join(self.dir, "two")
        rc, stdout, stderr = run_delivery(self.fw, "--info", self.info, "--password", "QZR", "--out", out,
                                          "--range1", "8000:4000", "--range2", "C000:C000")
        self.assertEqual(rc, 0, stdout + stderr)
        # Range 1 then range 2 in a row is the same sum as one range over both.
        self.assertIn(f"CRC over 8000 - BFFF, C000 - 17FFF: {DEMO_CRC}", stdout)

    def test_the_windows_command_line_split(self):
        # The script checks its own template with this split; the rules of
        # the C runtime that the loader's arguments come from.
        split = load_script().split_windows
        cases = [
            (r'"C:\a b\Tamrin.exe" "C:\a b\fw.mot" -com3', [r"C:\a b\Tamrin.exe", r"C:\a b\fw.mot", "-com3"]),
            (r'"-passwordK AL" -auto', ["-passwordK AL", "-auto"]),
            (r'"-passwordab\" -auto -exit', ['-passwordab" -auto -exit']),
            (r'"-passwordab\\" -auto', ["-passwordab\\", "-auto"]),
            (r'-passwordQZR\ -exit', ["-passwordQZR\\", "-exit"]),
            ('a\t b  ""', ["a", "b", ""]),
        ]
        for line, words in cases:
            with self.subTest(line):
                self.assertEqual(split(line), words)


def load_script():
    """scripts/delivery as a module (it has no .py name to import it by)."""
    module = types.ModuleType("delivery_script")
    module.__file__ = SCRIPT
    with open(SCRIPT) as f:
        exec(compile(f.read(), SCRIPT, "exec"), module.__dict__)
    return module


@needs_tools
class DeliveryRefusals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="delivery-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.inputs = os.path.join(self.dir, "in")
        os.makedirs(self.inputs)
        self.fw = make_firmware(self.inputs, "fw.mot", random.Random(3).randbytes(0x1000))
        self.info = write(os.path.join(self.inputs, "Info.rtf"), INFO)

    def firmware_named(self, name, content=None):
        path = os.path.join(self.inputs, name)
        if content is None:
            shutil.copyfile(self.fw, path)
        else:
            write(path, content)
        return path

    def test_each_refused_input_says_why_and_makes_nothing(self):
        i = self.inputs
        fw, info = self.fw, self.info
        cases = [
            # (what, firmware, extra arguments, the message)
            ("no firmware", os.path.join(i, "missing.mot"), [], f"no firmware: {i}/missing.mot does not exist"),
            ("a folder as firmware", lambda: os.makedirs(os.path.join(i, "dir.mot")) or os.path.join(i, "dir.mot"),
             [], "is not a file"),
            ("a firmware that does not read", lambda: self.firmware_named("bad.mot", "S1130000ZZ\r\n"), [],
             "bad.mot does not read: Error in line 1"),
            ("a firmware without data", lambda: self.firmware_named("empty.mot", "S9030000FC\r\n"), [],
             "empty.mot holds no data"),
            ("binary data named .mot", lambda: self.firmware_named("raw.mot", b"\x00\x01\x02"), [],
             "neither an S-record nor an Intel HEX file"),
            ("a firmware not named .mot", lambda: self.firmware_named("fw.hex"), [],
             "the firmware's name \"fw.hex\" does not end in .mot"),
            ("a placeholder in the firmware's name", lambda: self.firmware_named("fw%PWD%.mot"), [],
             "holds %PWD%, which the launcher would replace in it"),
            ("a letter outside ASCII", lambda: self.firmware_named("Fr\u00fch.mot"), [], "outside ASCII"),
            ("a character Windows refuses", lambda: self.firmware_named("fw:1.mot"), [],
             "holds :, which Windows does not allow in a name"),
            ("a device name", lambda: self.firmware_named("COM1.mot"), [], "\"COM1.mot\" is a device name"),
            ("no information text", fw, ["--info", os.path.join(i, "none.rtf")], "no information text"),
            ("an information text not named .rtf", fw, ["--info", write(os.path.join(i, "Info.txt"), "x")],
             "\"Info.txt\" does not end in .rtf"),
            ("a password of 100 characters", fw, ["--password", "Q" * 100],
             "the password has 100 characters; the loader takes at most 99"),
            ("a comma in the password", fw, ["--password", "ab,cd"],
             "comma after its first character: the loader's reader ends the password there (it would get \"ab\")"),
            ("a double quote in the password", fw, ["--password", 'ab"c'], "the password holds a double quote"),
            ("a line break in the password", fw, ["--password", "ab\ncd"], "line break"),
            ("a tab in the password", fw, ["--password", "ab\tcd"], "control character"),
            ("a blank at the start", fw, ["--password", " abc"], "begins or ends with a blank"),
            ("a blank at the end", fw, ["--password", "abc "], "begins or ends with a blank"),
            ("a letter outside ASCII in the password", fw, ["--password", "Gr\u00fc\u00dfe"],
             "the bytes the instrument gets would depend on the PC's code page"),
            ("%BAUD% in the password", fw, ["--password", "x%BAUD%"], "holds %BAUD%"),
            ("blanks and a backslash at the end", fw, ["--password", "a b\\"],
             "the backslash would escape the closing quote"),
            ("a baud rate the loader does not offer", fw, ["--baud", "57601"], "offers no baud rate 57601"),
            ("a baud rate with a leading zero", fw, ["--baud", "057600"], "offers no baud rate 057600"),
            ("no number", fw, ["--baud", "fast"], "offers no baud rate fast"),
            ("a placeholder in the folder's name", fw, ["--out", os.path.join(self.dir, "M3 %FILE%")],
             "the folder's name \"M3 %FILE%\" holds %FILE%"),
            ("a folder name ending in a dot", fw, ["--out", os.path.join(self.dir, "M3.")], "ends in a blank or a dot"),
            ("data outside the instrument's ranges", fw, ["--range1", "8000:800"],
             "data at 8800 - 8FFF, outside the instrument's application ranges"),
            ("data in the gap between the ranges", fw, ["--range1", "8000:800", "--range2", "8C00:400"],
             "data at 8800 - 8BFF, outside the instrument's application ranges"),
            ("a range of no bytes", fw, ["--range1", "8000:0"], "expected START:LENGTH"),
        ]
        for what, firmware, extra, message in cases:
            with self.subTest(what):
                if callable(firmware):
                    firmware = firmware()
                args = {"--info": info, "--password": "QZR", "--out": os.path.join(self.dir, "M3 V2")}
                for k in range(0, len(extra), 2):
                    args[extra[k]] = extra[k + 1]
                before = tree(self.dir)
                argv = [firmware]
                for k, v in args.items():
                    argv.append(f"{k}={v}")
                rc, stdout, stderr = run_delivery(*argv)
                self.assertEqual(rc, 1, stdout + stderr)
                self.assertIn("delivery: refused: ", stdout)
                self.assertIn(message, stdout)
                self.assertTrue(stdout.rstrip().endswith("delivery: nothing was made"), stdout)
                self.assertEqual(tree(self.dir), before, "something was made")

    def test_an_existing_folder_or_zip_is_left_alone(self):
        for what, made in (("folder", "M3"), ("zip", "M3.zip")):
            with self.subTest(what):
                out = os.path.join(self.dir, "o-" + what)
                os.makedirs(out)
                target = os.path.join(out, made)
                if made.endswith(".zip"):
                    write(target, b"old")
                else:
                    os.makedirs(target)
                    write(os.path.join(target, "keep.txt"), b"old")
                before = tree(out)
                rc, stdout, _ = run_delivery(self.fw, "--info", self.info, "--password", "QZR",
                                             "--out", os.path.join(out, "M3"))
                self.assertEqual(rc, 1)
                self.assertIn("exists already", stdout)
                self.assertEqual(tree(out), before)

    def test_all_problems_are_told_at_once(self):
        rc, stdout, _ = run_delivery(os.path.join(self.inputs, "missing.hex"), "--info", self.info,
                                     "--password", "a,b", "--baud", "1", "--out", os.path.join(self.dir, "M3"))
        self.assertEqual(rc, 1)
        refusals = [line for line in stdout.splitlines() if line.startswith("delivery: refused:")]
        self.assertEqual(len(refusals), 4, stdout)

    def test_the_firmware_and_the_programs_are_told_with_the_rest_without_python_notation(self):
        raw = self.firmware_named("raw\x01.mot", b"\x00\x01\x02")
        empty = os.path.join(self.dir, "no-programs")
        os.makedirs(empty)
        rc, stdout, _ = run_delivery(raw, "--info", self.info, "--password", "a,b", "--programs", empty,
                                     "--out", os.path.join(self.dir, "M3"))
        self.assertEqual(rc, 1)
        refusals = [line[len("delivery: refused: "):] for line in stdout.splitlines()
                    if line.startswith("delivery: refused:")]
        self.assertEqual(refusals, [
            'the firmware\'s name "raw\\x01.mot" holds a control character',
            "the password holds a comma after its first character: the loader's reader ends the password there "
            '(it would get "a")',
            f"the firmware {raw} is neither an S-record nor an Intel HEX file (first byte 0x00): the loader would "
            "take it as binary data at address 0",
            f"no Ignis.exe in {empty}",
            f"no Tamrin.exe in {empty}",
        ])
        for python in ("b'", "['", "\\x01'"):
            self.assertNotIn(python, stdout)

    def test_without_a_build_tree_the_installed_datafile_reads_the_firmware(self):
        # The script alone in a checkout without build/, and datafile on the PATH.
        checkout = os.path.join(self.dir, "checkout")
        os.makedirs(os.path.join(checkout, "scripts"))
        script = os.path.join(checkout, "scripts", "delivery")
        shutil.copyfile(SCRIPT, script)
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(test_flash.DATAFILE), os.path.join(bin_dir, "datafile"))
        out = os.path.join(self.dir, "M3")
        r = subprocess.run([sys.executable, script, self.fw, "--info", self.info, "--password", "QZR",
                            "--programs", SHIPPED_BIN, "--out", out, "--range1", "8000:10000"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                           env=dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"]))
        stdout = r.stdout.decode()
        self.assertEqual(r.returncode, 0, stdout + r.stderr.decode())
        self.assertIn("delivery: datafile: %s (no build tree in %s)" % (os.path.join(bin_dir, "datafile"),
                                                                       os.path.join(checkout, "build", "native")),
                      stdout)
        crc = subprocess.run([test_flash.DATAFILE, self.fw, "--range1", "8000:10000"], stdout=subprocess.PIPE,
                             check=True).stdout.decode().splitlines()[-1]
        self.assertIn("delivery:   " + crc + "\n", stdout)
        self.assertFalse(os.path.exists(os.path.join(checkout, "build")), "nothing was built")
        self.assertTrue(os.path.isfile(os.path.join(out, "flash.init")))

    def test_a_missing_option_is_a_usage_error(self):
        rc, stdout, stderr = run_delivery(self.fw, "--info", self.info, "--out", os.path.join(self.dir, "M3"))
        self.assertEqual(rc, 2)
        self.assertIn("--password", stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "M3")))


@needs_tools
@unittest.skipUnless(os.path.exists(test_flash.BTLSIM), "the native tools are not built")
class DeliveryFlash(unittest.TestCase):
    """The made folder's launcher, one FLASH press, the simulator's memory."""

    def setUp(self):
        self.env = harness.env()
        self.work = tempfile.mkdtemp(prefix="delivery-", dir=self.env.work)
        self.sim = None
        self.program = None
        self.frozen = None
        roaming = [d for d in glob.glob(os.path.join(self.env.prefix, "drive_c", "users", "*", "AppData",
                                                     "Roaming")) if "/Public/" not in d]
        self.assertEqual(len(roaming), 1, roaming)
        self.settings = os.path.join(roaming[0], "DRAVIK", "Tamrin.ini")

    def tearDown(self):
        self.end_case()

    def end_case(self):
        """Ends what one flash started and undoes what it changed."""
        if self.program and self.program.running():
            self.program.kill()
        self.program = None
        if self.frozen:
            subprocess.run(["chattr", "-i", self.frozen])
            self.frozen = None
        if self.sim:
            self.sim.stop()
            self.sim = None
        if os.path.exists(self.settings):
            os.remove(self.settings)
        self.env.unmap_com(5)

    def deliver(self, password, data):
        inputs = os.path.join(self.work, "in")
        os.makedirs(inputs)
        fw = make_firmware(inputs, "KALUNA_M3_V2_10.mot", data, test_flash.RANGE_START)
        info = write(os.path.join(inputs, "Info.rtf"), INFO)
        out = os.path.join(self.work, "Lieferung M3 V2.10")
        rc, stdout, stderr = run_delivery(fw, "--info", info, f"--password={password}", "--baud", "57600",
                                          "--out", out)
        self.assertEqual(rc, 0, stdout + stderr)
        for name in ("Ignis.exe", "Tamrin.exe"):
            delivered = os.path.join(out, name)
            self.assertEqual(test_package.pe_facts(delivered)[0], "pei-i386", name)
            # Without wine32: the tested build of the same sources in place of the delivered programs.
            if harness.pe_machine(self.env.exe(name)) != harness.I386:
                shutil.copyfile(self.env.exe(name), delivered)
        return out

    def freeze(self, folder):
        """Makes the folder unwritable; the loader's settings go to the
        application data, with the parity this machine's ptys take."""
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        write(self.settings, test_flash.SETTINGS)
        r = subprocess.run(["chattr", "+i", folder], stderr=subprocess.PIPE)
        if r.returncode != 0:
            self.skipTest("chattr +i is not available here: " + r.stderr.decode())
        self.frozen = folder

    def test_one_flash_press_puts_the_firmware_into_the_instrument(self):
        cases = [
            ("a password with blanks", "KAL 7 x"),
            ("the empty password", ""),
            ("a backslash at the end", "QZR\\"),
        ]
        for n, (what, password) in enumerate(cases):
            with self.subTest(what):
                self.work = tempfile.mkdtemp(prefix=f"delivery-{n}-", dir=self.env.work)
                data = random.Random(n).randbytes(0x2000)
                folder = self.deliver(password, data)
                self.sim = test_flash.Simulator(self.env, self.work, password=password)
                self.freeze(folder)

                try:
                    self.flash(folder, data)
                finally:
                    self.end_case()

    def flash(self, folder, data):
        self.program = self.env.start_program(os.path.join(folder, "Ignis.exe"))
        self.env.x_window(test_ignis.TITLE, timeout=60)
        rc, out = self.env.winctl("controls", test_ignis.TITLE)
        self.assertEqual(rc, 0)
        rows = {int(line.split("\t")[0]): line.split("\t") for line in out.splitlines()}
        self.assertEqual(rows[test_ignis.LABEL1][2], "KALUNA_M3_V2_10.mot")
        self.assertEqual(rows[test_ignis.BOK][4], "1", "FLASH is disabled")
        # The user picks the port: typed into the box, as the launcher allows.
        self.assertEqual(self.env.winctl("edittext", test_ignis.TITLE, test_ignis.CBSELCOM, "COM5")[0], 0)
        self.assertEqual(self.env.winctl("click", test_ignis.TITLE, test_ignis.BOK)[0], 0)
        # The launcher ends on the loader's status 0, or warns.
        warned = lambda: self.env.winctl("wait", test_ignis.WARNING, 0)[0] == 0  # noqa: E731
        wait_for(lambda: not self.program.running() or warned(), 120, pause=0.5)
        self.assertFalse(self.program.running(), "the launcher warns that programming failed")
        self.assertEqual(self.program.wait(timeout=10), 0, "the launcher did not end on status 0")

        memory = self.sim.memory()
        self.assertEqual(memory[:len(data)], data, "the simulator's memory differs from the firmware")
        self.assertEqual(memory[len(data):], b"\xFF" * (len(memory) - len(data)),
                         "the rest of the range is not erased")


if __name__ == "__main__":
    unittest.main()

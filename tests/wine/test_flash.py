"""The unattended flash: the real Tamrin.exe driven wholly by its command line
against the bootloader simulator on a pty mapped as COM5, as the launcher
runs it. Every run must end by itself with the right exit status."""

import os
import random
import re
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import wait_for


def flash_script():
    """scripts/flash.py as a module (its log follower)."""
    import importlib.util
    found = importlib.util.spec_from_file_location("flash_script", os.path.join(harness.ROOT, "scripts", "flash.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module

TITLE = "Tamrin V3.04j"
NATIVE = os.environ.get("KAL_NATIVE_BIN", os.path.join(harness.ROOT, "build", "native"))
BTLSIM = os.path.join(NATIVE, "tools", "btlsim", "btlsim")
DATAFILE = os.path.join(NATIVE, "tools", "datafile", "datafile")
PASSWORD = "KAL-7"
RANGE_START, RANGE_LENGTH = 0x8000, 0x20000
# The loader's own settings for a pty: parity off (this machine's ptys refuse
# a second line setting with parity), the port named, the rate stored.
SETTINGS = (b"[COM]\r\nBaudrate = 57600\r\nParity = 0\r\nStopBits = 0\r\nPort = 4\r\nVPort=\"COM5\"\r\n")



class Simulator:
    """btlsim on a pty, mapped as COM5 of the test prefix; its memory is
    dumped to a file when it stops."""

    def __init__(self, env, work, *options, password=PASSWORD):
        self.link = os.path.join(work, "pty")
        self.dump = os.path.join(work, "target.bin")
        self.proc = subprocess.Popen(
            [BTLSIM, "--link", self.link, "--range1", f"{RANGE_START:X}:{RANGE_LENGTH:X}", "--password", password,
             "--dump", self.dump, *options],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(self.link), 10):
            self.proc.kill()
            raise harness.HarnessError("btlsim made no pty")
        env.map_com(5, os.path.realpath(self.link))

    def memory(self):
        """Stops the simulator and returns its dumped memory."""
        self.stop()
        with open(self.dump, "rb") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def firmware(folder, size, seed=1, name="fw.mot"):
    """A random firmware at the start of range 1 as an S-record file; its bytes."""
    data = random.Random(seed).randbytes(size)
    raw = os.path.join(folder, "fw.bin")
    with open(raw, "wb") as f:
        f.write(data)
    subprocess.run([DATAFILE, raw, "--relocate", f"{RANGE_START:X}", "--output", os.path.join(folder, name),
                    "--format", "mot" if name.endswith(".mot") else "hex"], check=True, stdout=subprocess.DEVNULL)
    return data


@unittest.skipUnless(os.path.exists(BTLSIM) and os.path.exists(DATAFILE), "the native tools are not built")
class UnattendedFlash(unittest.TestCase):
    def setUp(self):
        self.env = harness.env()
        self.work = tempfile.mkdtemp(prefix="flash-", dir=self.env.work)
        self.folder = os.path.join(self.work, "program")
        os.makedirs(self.folder)
        self.env.install(["Tamrin.exe"], self.folder)
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS)
        self.sim = None

    def tearDown(self):
        if self.sim:
            self.sim.stop()
        self.env.unmap_com(5)

    def run_loader(self, args, timeout=120):
        status, elapsed, _ = self.run_loader_err(args, timeout)
        return status, elapsed

    def run_loader_err(self, args, timeout=120):
        """(exit status, seconds, what the process wrote to stderr)."""
        started = time.monotonic()
        status, _, err = self.env.run(os.path.join(self.folder, "Tamrin.exe"), args, timeout=timeout,
                                      cwd=self.folder)
        return status, time.monotonic() - started, err

    def error_file_entries(self):
        """The texts of Tamrin.err's entries, each checked for its empty line
        and time-stamp line; [] without the file."""
        path = os.path.join(self.folder, "Tamrin.err")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        parts = re.split(r"\r\n\* \d{4}-\d\d-\d\d, \d\d:\d\d:\d\d\r\n", text)
        self.assertEqual(parts[0], "", f"the error file does not begin with an entry: {text!r}")
        return parts[1:]

    def flash_args(self, *commands):
        return ["fw.mot", "-com5", "-baudrate57600", f"-password{PASSWORD}", *commands]

    def test_auto_flashes_the_firmware_and_ends_with_0(self):
        data = firmware(self.folder, 0x10000)
        self.sim = Simulator(self.env, self.work)
        status, _ = self.run_loader(self.flash_args("-auto", "-exit"))
        self.assertEqual(status, 0)
        memory = self.sim.memory()
        self.assertEqual(memory[:len(data)], data, "the simulator's memory differs from the firmware")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "Tamrin.err")))

    def test_every_failure_ends_with_1_and_without_a_hang(self):
        cases = [
            ("password refused", ["--refuse-password", "1000"], ["-auto", "-exit"]),
            ("target never answers", ["--silent"], ["-auto", "-exit"]),
            ("write error", ["--write-error", "3"], ["-auto", "-exit"]),
            ("not blank, no clear", ["--not-blank"], ["-checkblank", "-program", "-exit"]),
            ("checksum differs", ["--wrong-crc", "1"], ["-auto", "-exit"]),
            ("silent in the middle of programming", ["--disconnect-after", "5"], ["-auto", "-exit"]),
        ]
        firmware(self.folder, 0x4000)
        for name, faults, commands in cases:
            with self.subTest(name):
                self.sim = Simulator(self.env, self.work, *faults)
                status, elapsed = self.run_loader(self.flash_args(*commands), timeout=90)
                self.sim.stop()
                self.assertEqual(status, 1, name)
                # The wait for a target is 5 s; a job's worst exchange a few more.
                self.assertLess(elapsed, 60, name)

    def test_an_illegal_baud_rate_ends_with_1_without_waiting_for_a_click(self):
        firmware(self.folder, 0x100)
        self.sim = Simulator(self.env, self.work)
        status, _ = self.run_loader(["fw.mot", "-com5", "-baudrate57601", f"-password{PASSWORD}", "-auto", "-exit"])
        self.assertEqual(status, 1)
        self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16, "Auto ran although an option failed")

    def test_a_malformed_value_anywhere_writes_the_error_file_and_ends_with_1_without_a_click(self):
        # The password is right and the stored rate fits: only the malformed
        # option keeps Auto from flashing.
        cases = [
            ["fw.mot", "-com5", f"-password{PASSWORD}", "-baudrate57600x", "-auto", "-exit"],
            ["fw.mot", "-com5", f"-password{PASSWORD}", "-exit", "-auto", "-baudrate57600x"],
            ["fw.mot", "-com5", f"-password{PASSWORD}", "-auto", "-exit", "-baudrate57600x"],
        ]
        firmware(self.folder, 0x100)
        for args in cases:
            with self.subTest(args=args[3:]):
                if self.sim:
                    self.sim.stop()
                self.sim = Simulator(self.env, self.work)
                status, elapsed = self.run_loader(args, timeout=60)
                self.assertEqual(status, 1)
                self.assertLess(elapsed, 30, "nothing may wait for a click")
                # The value's report, and that Auto never ran: nothing was flashed.
                self.assertEqual(self.error_file_entries(),
                                 ["CMDLINE_GetDecValue: Not a decimal value", "Command list ended: auto not run"])
                self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16, "Auto ran although an option failed")
                os.remove(os.path.join(self.folder, "Tamrin.err"))

    def test_an_empty_password_flashes_a_target_whose_password_is_empty(self):
        # What a launch configuration with "PWD=" gives through "-password%PWD%".
        data = firmware(self.folder, 0x4000)
        self.sim = Simulator(self.env, self.work, password="")
        status, elapsed = self.run_loader(["fw.mot", "-com5", "-baudrate57600", "-password", "-auto", "-exit"],
                                          timeout=90)
        self.assertEqual(status, 0)
        self.assertEqual(self.sim.memory()[:len(data)], data, "the simulator's memory differs from the firmware")
        # The reader's report is kept, and nobody had to click it away.
        self.assertEqual(self.error_file_entries(), ["CMDLINE_GetString: Missing string"])
        self.assertLess(elapsed, 60)

    def test_a_failure_after_the_exit_ends_with_1_cleanly(self):
        # The exit runs while the options are read; nothing may start after it
        # (a worker left running ends the process through std::terminate).
        cases = [
            # Every report of a run that ends by itself is in the error file;
            # an exit that ran ends the walk, so nothing is queued after it.
            (["-exit", "-com99", "-auto"], ["Illegal COM port!"]),
            (["-exit", "-baudrate57601", "-auto"], ["Illegal baudrate!"]),
            (["-exit", f"-password{'p' * 100}", "-auto"], ["Password to long"]),
            ([f"-password{'p' * 100}", "-auto", "-exit"], ["Password to long", "Command list ended: auto not run"]),
        ]
        firmware(self.folder, 0x100)
        for options, entries in cases:
            with self.subTest(options=[o[:20] for o in options]):
                if self.sim:
                    self.sim.stop()
                self.sim = Simulator(self.env, self.work)
                status, elapsed, err = self.run_loader_err(["fw.mot", *options], timeout=60)
                self.assertEqual(status, 1, err)
                self.assertNotIn("terminate", err)
                self.assertLess(elapsed, 30, "nothing may wait for a click")
                self.assertEqual(self.error_file_entries(), entries)
                self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16, "Auto ran after the exit")
                if entries:
                    os.remove(os.path.join(self.folder, "Tamrin.err"))

    def test_verify_with_a_differing_checksum_ends_with_1(self):
        data = firmware(self.folder, 0x2000)
        for name, faults, expected in [("checksum equal", [], 0), ("checksum differs", ["--wrong-crc", "1"], 1)]:
            with self.subTest(name):
                if self.sim:
                    self.sim.stop()
                self.sim = Simulator(self.env, self.work, *faults)
                status, _ = self.run_loader(self.flash_args("-program", "-verify", "-exit"), timeout=90)
                self.assertEqual(status, expected)
                # Programmed either way: only the checksum the target tells differs.
                self.assertEqual(self.sim.memory()[:len(data)], data)

    def test_every_log_line_reaches_the_debug_channel_up_to_the_last(self):
        # What scripts/flash shows: the loader's log as Wine's debug channel
        # carries it, read by the script's own follower.
        firmware(self.folder, 0x1000)
        self.sim = Simulator(self.env, self.work)
        follower = flash_script().LogFollower
        p = self.env.start_program(os.path.join(self.folder, "Tamrin.exe"), self.flash_args("-auto", "-exit"),
                                   cwd=self.folder, environ=follower.ENVIRON, capture_stderr=True)
        try:
            _, err = p.popen.communicate(timeout=90)
        finally:
            p.kill()
        self.assertEqual(p.popen.returncode, 0)
        lines = follower().feed(err)
        crc = next((line for line in lines if line.startswith("CRC of loaded file: ")), "")[20:]
        self.assertTrue(crc, lines)
        expected = ["Application Log started", "File opened: fw.mot", "Number of bytes: 4096",
                    f"Range of file: {RANGE_START:X} - {RANGE_START + 0xFFF:X}", "Clear target started",
                    "Clear target succeed", "Programming target started", "Programming target succeed",
                    "Make valid started", "Make valid succeed", f"Target CRC is {crc}"]
        self.assertEqual([line for line in lines if line in expected], expected, lines)

    def test_read_back_and_save_as_write_the_targets_bytes(self):
        data = random.Random(5).randbytes(0x180)
        preload = os.path.join(self.work, "preload.bin")
        with open(preload, "wb") as f:
            f.write(data)
        self.sim = Simulator(self.env, self.work, "--memory", preload)
        start, end = RANGE_START + 0x10, RANGE_START + 0x17F
        status, _ = self.run_loader(["-com5", "-baudrate57600", f"-password{PASSWORD}",
                                     f"-readback{start:X}-{end:X}", "-saveasback.hex", "-exit"])
        self.assertEqual(status, 0)
        saved = os.path.join(self.folder, "back.hex")
        self.assertTrue(os.path.exists(saved), "no file written")
        out = os.path.join(self.work, "back.bin")
        r = subprocess.run([DATAFILE, saved, "--output", out, "--format", "bin"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(f"Range of file: {start:X} - {end:X}", r.stdout)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data[0x10:0x180])

    def test_an_unknown_option_ends_a_run_with_exit_by_itself_with_1(self):
        # What the launcher's template gives without a port ("-") or with a
        # port typed as "3": nobody is there to click the warning or the help.
        firmware(self.folder, 0x100)
        for option in ("-bogus", "-", "-3"):
            with self.subTest(option=option):
                if self.sim:
                    self.sim.stop()
                self.sim = Simulator(self.env, self.work)   # the stored port exists
                status, elapsed = self.run_loader(["fw.mot", option, "-auto", "-exit"], timeout=60)
                self.assertEqual(status, 1)
                self.assertLess(elapsed, 30, "nothing may wait for a click")
                entries = self.error_file_entries()
                self.assertEqual(entries[0], '"%s" is not a valid command !' % option[1:], entries)
                self.assertEqual(self.sim.memory()[:16], b"\xFF" * 16, "Auto ran although an option was unknown")
                os.remove(os.path.join(self.folder, "Tamrin.err"))


if __name__ == "__main__":
    unittest.main()

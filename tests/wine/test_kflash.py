"""kflash.exe, the flasher's console program for Windows (the build the run
tests: the shipped i686 one where wine32 runs), against bootloader simulators on
ptys mapped as COM ports: one instrument, four at once, -device auto and
--list among the ports the PC lists, the station following COM ports as they
come and go, Ctrl+C. Every run that ends with 0 is checked against the
simulators' memory.

How the ports are made known: each simulator's pty is linked as
dosdevices/comN (which makes \\\\.\\COMN reach it) and COMN is written into
the registry's serial-port key (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM), where
Windows drivers list their ports and from where kflash lists them; Wine
fills that key only when its server starts. Unplugging deletes the value.
This machine's ptys refuse a second line setting with parity, so kflash gets
a settings file with Parity = 0 (and the Baudrate beside it)."""

import hashlib
import json
import os
import random
import re
import signal
import subprocess
import tempfile
import threading
import sys
import unittest

import harness
from harness import wait_for

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from firmware_files import crc16, srecords  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from record_schema import schema_errors  # noqa: E402

NATIVE = os.environ.get("KAL_NATIVE_BIN", os.path.join(harness.ROOT, "build", "native"))
BTLSIM = os.path.join(NATIVE, "tools", "btlsim", "btlsim")
RANGE_START, RANGE_LENGTH = 0x8000, 0x20000
PASSWORD = "QZR"


def settings(baud):
    """The loader's settings for a pty: parity off, the rate stored."""
    return f"[COM]\r\nBaudrate = {baud}\r\nParity = 0\r\nStopBits = 0\r\n".encode()


class Sim:
    """btlsim on a pty, mapped as COM<number> and, unless told otherwise,
    listed by the registry."""

    def __init__(self, env, work, number, *options, password=PASSWORD, baud=None, listed=True):
        self.env = env
        self.number = number
        stem = os.path.join(work, f"com{number}")
        self.link, self.dump, self.stats_file = stem + ".pty", stem + ".dump", stem + ".stats"
        for f in (self.link, self.dump, self.stats_file):
            if os.path.lexists(f):
                os.remove(f)
        args = [BTLSIM, "--link", self.link, "--range1", f"{RANGE_START:X}:{RANGE_LENGTH:X}", "--password",
                password, "--dump", self.dump, "--stats", self.stats_file, *options]
        if baud:
            args += ["--baud", str(baud)]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(self.link), 10):
            self.proc.kill()
            raise harness.HarnessError("btlsim made no pty")
        env.map_com(number, os.path.realpath(self.link))
        if listed:
            env.list_com(number)

    def unplug(self):
        self.env.unlist_com(self.number)
        self.env.unmap_com(self.number)

    def stop(self):
        """Ends the simulator; its memory (range 1) and what it received."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        with open(self.dump, "rb") as f:
            memory = f.read()
        stats = {}
        with open(self.stats_file) as f:
            for line in f:
                words = line.split()
                stats[" ".join(words[:-1])] = int(words[-1])
        return memory, stats


class Streamed:
    """kflash.exe running, its standard output read line by line as it comes."""

    def __init__(self, env, folder, args):
        self.program = env.start_program(env.exe("kflash.exe"), args, cwd=folder, capture=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.program.popen.stdout:
            self.lines.append(raw.decode("latin-1").rstrip("\r\n"))

    def wait_for_line(self, predicate, count=1, timeout=60):
        return wait_for(lambda: sum(1 for line in list(self.lines) if predicate(line)) >= count, timeout, 0.1)

    def end(self, timeout=60):
        """(exit status, standard error) once it has ended."""
        status = self.program.wait(timeout)
        self.reader.join(timeout=30)
        return status, self.program.popen.stderr.read().decode("latin-1")


@unittest.skipUnless(os.path.exists(BTLSIM), "the native tools are not built")
class KflashTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = harness.env()
        cls.env.start_services()
        # Each test starts without any COM port; the tests after these find
        # the ports as they were.
        cls.ports_before = cls.env.com_state()

    @classmethod
    def tearDownClass(cls):
        cls.env.restore_coms(cls.ports_before)

    def setUp(self):
        self.env.clear_coms()
        # A blank in the folder: the children get it through their command lines.
        self.work = tempfile.mkdtemp(prefix="kflash ", dir=self.env.work)
        self.sims = []
        with open(os.path.join(self.work, "kflash.ini"), "wb") as f:
            f.write(settings(115200))

    def tearDown(self):
        for s in self.sims:
            if s.proc.poll() is None:
                s.proc.kill()
                s.proc.wait()
        self.env.clear_coms()

    def sim(self, number, *options, **kw):
        s = Sim(self.env, self.work, number, *options, **kw)
        self.sims.append(s)
        return s

    def firmware(self, size, seed=1):
        """A random firmware at the start of range 1; (its name, its bytes)."""
        data = random.Random(seed).randbytes(size)
        with open(os.path.join(self.work, "fw.mot"), "wb") as f:
            f.write(srecords(RANGE_START, data))
        return "fw.mot", data

    def kflash(self, *args, timeout=120):
        """(exit status, stdout, stderr) of kflash.exe run in the test's folder."""
        return self.env.run(self.env.exe("kflash.exe"), [str(a) for a in args], timeout=timeout, cwd=self.work)

    def options(self, *more):
        return ["-settings", "kflash.ini", "--password", PASSWORD, "--auto", *more]

    def assertFlashed(self, memory, data):
        self.assertEqual(memory[:len(data)], data, "the simulator's memory differs from the firmware")
        self.assertEqual(memory[len(data):], b"\xff" * (len(memory) - len(data)))

    def assertUntouched(self, memory):
        self.assertEqual(memory, b"\xff" * len(memory), "the simulator was written to")

    def records(self, name="report.jsonl"):
        """The report's records, each checked against the record's schema."""
        with open(os.path.join(self.work, name), encoding="utf-8") as f:
            records = [json.loads(line) for line in f.read().splitlines()]
        self.assertEqual(schema_errors(records), [])
        return records

    def expected_crc(self, data):
        """The CRC the instrument reports over its range once `data` is in."""
        return "%X" % crc16(data + b"\xff" * (RANGE_LENGTH - len(data)))


class KflashExeOneInstrument(KflashTest):
    def test_flashes_the_instrument_on_a_com_port_and_keeps_a_record(self):
        fw, data = self.firmware(0x4000)
        sim = self.sim(5, baud=115200)
        rc, out, err = self.kflash(fw, "-com5", *self.options("--report", "report.jsonl"))
        memory, stats = sim.stop()
        self.assertEqual((rc, err), (0, ""), out)
        self.assertFlashed(memory, data)
        self.assertEqual((stats["bad_requests"], stats["request 1"]), (0, 1))
        for line in ("File opened: fw.mot", "Number of bytes: 16384", "Connected with target",
                     "Programming target succeed", "Make valid succeed"):
            self.assertIn(line + "\n", out)
        crc = self.expected_crc(data)
        self.assertRegex(out.splitlines()[-1], rf"^kflash: done: 16384 bytes, 8000-BFFF, CRC {crc}, ")
        [r] = self.records()
        self.assertEqual((r["device"], r["stable_name"], r["result"], r["status"]), ("COM5", None, "ok", 0))
        self.assertEqual(r["firmware"]["crc"], crc)
        self.assertEqual(r["firmware"]["file"], "Z:" + os.path.join(self.work, "fw.mot").replace("/", "\\"))
        self.assertEqual(r["target"]["ranges"], [{"start": RANGE_START, "length": RANGE_LENGTH}])
        self.assertEqual([j["step"] for j in r["jobs"]],
                         ["Clear target", "Programming target", "Make valid", "Get CRC"])
        self.assertRegex(r["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        self.assertEqual((r["target_crc"], r["baud"]), (crc, 115200))
        with open(os.path.join(self.work, "fw.mot"), "rb") as f:
            self.assertEqual(r["firmware"]["sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertTrue(r["station"], "the PC's name")

    def test_every_way_to_name_the_port(self):
        fw, data = self.firmware(0x800)
        for words in (["-com5"], ["-com", "5"], ["--com=5"], ["-device", "COM5"], ["-device", "com5"],
                      ["--device", "\\\\.\\COM5"], ["-device\\\\.\\COM5"]):
            with self.subTest(words=words):
                sim = self.sim(5)
                rc, out, err = self.kflash(fw, *words, *self.options())
                memory, _ = sim.stop()
                self.assertEqual((rc, err), (0, ""), out)
                self.assertFlashed(memory, data)

    def test_what_fails_ends_with_its_status_and_names_the_port(self):
        fw, _ = self.firmware(0x800)
        cases = [
            # (what, simulator options or None for no port, kflash words, status, first line of stderr)
            ("password refused", ["--refuse-password", "1000"], [fw, "-com5"], 1,
             "Error: Could not connect to target"),
            ("target silent", ["--silent"], [fw, "-com5", "--wait", "1500"], 1,
             "Error: Could not connect to target"),
            ("no such port", None, [fw, "-com9"], 1, "Error: Port not available: COM9: no such port ("),
            ("no such file", [], ["nothing.mot", "-com5"], 1, "Error: File could not be opened: nothing.mot: "),
            ("not a port number", [], [fw, "-com0"], 2, "Error: not a COM port number (1 to 256): 0"),
            ("the same port twice", [], [fw, "-com5", "-device", "\\\\.\\com5"], 2,
             "Error: device given twice: \\\\.\\com5"),
        ]
        for what, faults, words, status, first in cases:
            with self.subTest(what):
                sim = self.sim(5, *faults) if faults is not None else None
                rc, out, err = self.kflash(*words, *self.options())
                self.assertEqual(rc, status, out + err)
                self.assertTrue(err.startswith(first), err)
                if sim:
                    memory, stats = sim.stop()
                    self.assertUntouched(memory)
                    self.assertNotIn("request 1", stats, "the target was cleared")

    def test_a_firmware_another_program_reads_is_read_one_it_holds_alone_is_not(self):
        # Several runs, or several loaders, read one firmware at the same time.
        fw, data = self.firmware(0x800)
        path = "Z:" + os.path.join(self.work, fw).replace("/", "\\")
        for how, said, status in (("readfile", b"reading", 0), ("lockfile", b"locked", 1)):
            with self.subTest(how):
                sim = self.sim(5)
                holder = self.env.start_program(self.env.exe("winctl.exe"), [how, path, "30000"], capture=True)
                try:
                    self.assertEqual(holder.popen.stdout.readline().strip(), said)
                    rc, out, err = self.kflash(fw, "-com5", *self.options())
                finally:
                    holder.kill()
                memory, _ = sim.stop()
                self.assertEqual(rc, status, out + err)
                if status == 0:
                    self.assertFlashed(memory, data)
                else:
                    # The system's reason behind the name, before any port is touched.
                    self.assertRegex(err.splitlines()[0], r"^Error: File could not be opened: fw\.mot: \S")
                    self.assertUntouched(memory)

    def test_ctrl_c_cancels_the_job_at_a_frame_boundary(self):
        # Wine hands SIGINT to a console program as Ctrl+C.
        fw, data = self.firmware(0x4000)
        with open(os.path.join(self.work, "slow.ini"), "wb") as f:
            f.write(settings(9600))
        sim = self.sim(5, baud=9600)
        run = Streamed(self.env, self.work, [fw, "-com5", "-settings", "slow.ini", "--password", PASSWORD, "--auto"])
        try:
            # Programming 16 KiB at 9600 baud takes 17 s; the stop comes early in it.
            self.assertTrue(run.wait_for_line(lambda line: re.match(r"Programming target: \d+% ", line)), run.lines)
            run.program.popen.send_signal(signal.SIGINT)
            status, err = run.end()
        finally:
            run.program.kill()
        memory, stats = sim.stop()
        self.assertEqual(status, 1)
        self.assertIn("Error: Cancelled by Ctrl+C", err)
        self.assertTrue(run.lines[-1].startswith("kflash: cancelled:"), run.lines)
        self.assertEqual((stats["bad_requests"], stats["pending"]), (0, 0))
        self.assertLess(stats["blocks"], len(data) // 236, "programming went on")
        self.assertNotEqual(memory[:len(data)], data)


class KflashExeHelp(KflashTest):
    def test_help_and_version_and_the_manual_page(self):
        rc, out, err = self.kflash("--help")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith("usage: kflash FILE -device PATH"), out[:200])
        self.assertIn("  -com N          the port COMN", out)
        # Every option the Windows program lists has its entry in the page.
        import importlib.util
        found = importlib.util.spec_from_file_location(
            "install_test", os.path.join(harness.ROOT, "tests", "tools", "install_test.py"))
        install_test = importlib.util.module_from_spec(found)
        found.loader.exec_module(install_test)
        with open(os.path.join(harness.ROOT, "docs", "man", "kflash.1")) as f:
            documented = install_test.documented_options(f.read())
        listed = install_test.listed_options(out)
        self.assertIn("-com", listed)
        self.assertEqual([o for o in listed if o not in documented], [])
        rc, out, err = self.kflash("--version")
        self.assertEqual((rc, err), (0, ""))
        self.assertRegex(out, r"^kflash \(Kaluna\) \d+\.\d+\.\d+\n")
        rc, out, err = self.kflash()
        self.assertEqual((rc, out), (2, ""))
        self.assertTrue(err.startswith("usage: kflash"), err)


class KflashExeFourAtOnce(KflashTest):
    def run_four(self, password, refusing=None):
        fw, data = self.firmware(0x4000)
        sims = [self.sim(5 + i, "--refuse-password", "1000") if i == refusing else self.sim(5 + i, baud=115200,
                                                                                             password=password)
                for i in range(4)]
        # Each way of naming a port, and a password whose blank and backslash
        # reach the children only through their quoted command lines.
        rc, out, err = self.kflash(fw, "-com5", "-device", "COM6", "--device", "\\\\.\\COM7", "-com", "8",
                                   "-settings", "kflash.ini", "--password", password, "--auto", "--report",
                                   "report.jsonl")
        return rc, out, err, data, [s.stop() for s in sims]

    def test_four_instruments_at_once(self):
        rc, out, err, data, results = self.run_four("Q Z\\")
        self.assertEqual((rc, err), (0, ""), out)
        for memory, stats in results:
            self.assertFlashed(memory, data)
            self.assertEqual(stats["bad_requests"], 0)
        crc = self.expected_crc(data)
        table = out[out.index("device "):].splitlines()
        self.assertEqual([line.split()[:3] for line in table[1:5]],
                         [[d, "done", crc] for d in ("COM5", "COM6", "\\\\.\\COM7", "COM8")])
        self.assertEqual(table[5], "kflash: 4 of 4 devices done")
        # Lines of each run carry its port's name.
        self.assertIn("[COM8] Programming target succeed\n", out)
        records = self.records()
        self.assertEqual(sorted(r["device"] for r in records), ["COM5", "COM6", "COM8", "\\\\.\\COM7"])
        for r in records:
            self.assertEqual((r["result"], r["status"], r["firmware"]["crc"]), ("ok", 0, crc))

    def test_one_refusing_the_password_fails_the_run_alone(self):
        rc, out, err, data, results = self.run_four(PASSWORD, refusing=2)
        self.assertEqual(rc, 1, out + err)
        self.assertIn("[\\\\.\\COM7] Error: Could not connect to target: the target refused the password", err)
        for i, (memory, _) in enumerate(results):
            if i == 2:
                self.assertUntouched(memory)
            else:
                self.assertFlashed(memory, data)
        self.assertIn("kflash: 3 of 4 devices done", out)
        failed = [r for r in self.records() if r["status"] != 0]
        self.assertEqual([(r["device"], r["failed_step"], r["target"]) for r in failed],
                         [("\\\\.\\COM7", "Connect", {"password_accepted": False})])


    def test_ctrl_c_cancels_them_all(self):
        # The children have no console: the parent passes the Ctrl+C on.
        fw, data = self.firmware(0x4000)
        with open(os.path.join(self.work, "slow.ini"), "wb") as f:
            f.write(settings(9600))
        sims = [self.sim(5 + i, baud=9600) for i in range(4)]
        run = Streamed(self.env, self.work, [fw, *[f"-com{5 + i}" for i in range(4)], "-settings", "slow.ini",
                                             "--password", PASSWORD, "--auto"])
        try:
            for i in range(4):
                self.assertTrue(run.wait_for_line(lambda line, port=f"COM{5 + i}": line.startswith(
                    f"[{port}] Programming target: ")), run.lines)
            run.program.popen.send_signal(signal.SIGINT)
            status, err = run.end()
        finally:
            run.program.kill()
        self.assertEqual(status, 1)
        for i, s in enumerate(sims):
            memory, stats = s.stop()
            self.assertIn(f"[COM{5 + i}] Error: Cancelled by Ctrl+C", err)
            self.assertEqual((stats["bad_requests"], stats["pending"]), (0, 0))
            self.assertNotEqual(memory[:len(data)], data, f"COM{5 + i} was flashed to its end")
        self.assertEqual([line.split()[1] for line in run.lines[-5:-1]], ["cancelled"] * 4, run.lines)
        self.assertEqual(run.lines[-1], "kflash: 0 of 4 devices done")


    def test_a_run_that_ends_without_a_result_leaves_the_other_records_whole(self):
        fw, data = self.firmware(0x1000)
        with open(os.path.join(self.work, "slow.ini"), "wb") as f:
            f.write(settings(9600))
        sims = [self.sim(5, baud=9600), self.sim(6, baud=9600)]
        run = Streamed(self.env, self.work, [fw, "-com5", "-com6", "-settings", "slow.ini", "--password", PASSWORD,
                                             "--auto", "--report", "report.jsonl"])
        try:
            for port in ("COM5", "COM6"):
                self.assertTrue(run.wait_for_line(lambda line, port=port: line.startswith(
                    f"[{port}] Programming target: ")), run.lines)
            # Each Windows process is a process of this machine: the run of
            # COM5 is killed as a crash would end it.
            victims = [int(pid) for pid in os.listdir("/proc") if pid.isdigit() and
                       self._is_run_of(pid, b"COM5")]
            self.assertEqual(len(victims), 1)
            os.kill(victims[0], signal.SIGKILL)
            status, err = run.end()
        finally:
            run.program.kill()
        self.assertEqual(status, 1, err)
        by_device = {r["device"]: r for r in self.records()}
        self.assertEqual(sorted(by_device), ["COM5", "COM6"])
        self.assertEqual((by_device["COM5"]["result"], by_device["COM5"]["status"]), ("failed", 1))
        self.assertTrue(by_device["COM5"]["message"].startswith("ended "), by_device["COM5"])
        self.assertEqual((by_device["COM6"]["result"], by_device["COM6"]["firmware"]["crc"]),
                         ("ok", self.expected_crc(data)))
        memory, _ = sims[1].stop()
        self.assertFlashed(memory, data)

    @staticmethod
    def _is_run_of(pid, port):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            return False
        return b"--child" in words and port in words and words[0].lower().endswith(b"kflash.exe")


class KflashExeFindsTheInstrument(KflashTest):
    def setUp(self):
        super().setUp()
        # An instrument, a silent device and a port the PC lists whose device
        # is not there.
        self.instrument = self.sim(5)
        self.silent = self.sim(6, "--silent")
        self.env.list_com(7)

    def test_list_tells_what_answers_and_flashes_nothing(self):
        rc, out, err = self.kflash("--list", "-settings", "kflash.ini", "--password", PASSWORD)
        self.assertEqual(rc, 0, out + err)
        self.assertRegex(out, r"^COM5 +BTL V1\.12, CPU RX62N, application KALUNA, range 8000-27FFF\n$")
        # The port that cannot be opened is named with the reason.
        self.assertIn("[COM7] Error: Port not available: COM7: no such port (", err)
        memory, stats = self.instrument.stop()
        self.assertUntouched(memory)
        self.assertEqual(set(stats) & {"request 1", "request 2"}, set())
        _, silent = self.silent.stop()
        self.assertEqual(silent["request 0"], 1)

    def test_device_auto_flashes_the_instrument_alone(self):
        fw, data = self.firmware(0x2000)
        rc, out, err = self.kflash(fw, "-device", "auto", *self.options("--report", "report.jsonl"))
        self.assertEqual(rc, 0, out + err)
        self.assertIn("COM5: BTL V1.12, CPU RX62N, application KALUNA, range 8000-27FFF\n", out)
        self.assertIn("kflash: 1 of 1 devices done", out)
        memory, _ = self.instrument.stop()
        self.assertFlashed(memory, data)
        # The silent one heard the connect request once, and nothing else.
        _, silent = self.silent.stop()
        self.assertEqual({k: v for k, v in silent.items() if k.startswith("request")}, {"request 0": 1})
        self.assertEqual((silent["bad_requests"], silent["pending"]), (0, 0))
        self.assertEqual([r["device"] for r in self.records()], ["COM5"])

    def test_nothing_answers(self):
        self.instrument.unplug()
        fw, _ = self.firmware(0x100)
        rc, out, err = self.kflash(fw, "-device", "auto", "--ports", "COM[6-9]", *self.options())
        self.assertEqual(rc, 1, out + err)
        self.assertIn("Error: no instrument answers on COM[6-9]", err)


class KflashExeStation(KflashTest):
    def test_ports_that_come_are_flashed_once_until_they_go(self):
        fw, data = self.firmware(0x2000)
        other = self.sim(5)   # a port the pattern does not take
        run = Streamed(self.env, self.work, [fw, "--watch", "--ports", "COM2?", *self.options("--report", "report.jsonl")])
        try:
            self.assertTrue(run.wait_for_line(lambda line: line.startswith("kflash: watching COM2?")), run.lines)
            first = self.sim(21, baud=115200)
            second = self.sim(22, baud=115200)
            for port in ("COM21", "COM22"):
                self.assertTrue(run.wait_for_line(lambda line, port=port: line.startswith(port + "  done")), run.lines)
            # Unplugged, and plugged in again at the same port: a new instrument.
            first.unplug()
            self.assertTrue(run.wait_for_line(lambda line: line == "[COM21] unplugged"), run.lines)
            self.env.map_com(21, os.path.realpath(first.link))
            self.env.list_com(21)
            self.assertTrue(run.wait_for_line(lambda line: line.startswith("COM21  done"), count=2), run.lines)
            run.program.popen.send_signal(signal.SIGINT)
            status, err = run.end()
        finally:
            run.program.kill()
        out = "\n".join(run.lines)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out.count("[COM21] plugged in"), 2, out)
        self.assertEqual(out.count("[COM22] plugged in"), 1, out)
        self.assertNotIn("[COM5]", out)
        self.assertIn("kflash: 3 done, 0 failed - no new devices; Ctrl+C again cancels", run.lines)
        self.assertEqual(run.lines[-1], "kflash: 3 of 3 runs done on 2 devices")
        for s, clears in ((first, 2), (second, 1)):
            memory, stats = s.stop()
            self.assertFlashed(memory, data)
            self.assertEqual(stats["request 1"], clears, "cleared once each time it was plugged in")
        _, stats = other.stop()
        self.assertNotIn("request 0", stats, "a port outside the pattern heard something")
        records = self.records()
        self.assertEqual(sorted(r["device"] for r in records), ["COM21", "COM21", "COM22"])
        self.assertEqual({r["result"] for r in records}, {"ok"})


if __name__ == "__main__":
    unittest.main()

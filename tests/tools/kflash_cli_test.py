"""kflash as a user runs it, against bootloader simulators (btlsim) on ptys:
what it prints, the simulators' memory afterwards, its exit status, and
that it never hangs. Run by CTest with the paths of kflash and btlsim."""

import concurrent.futures
import datetime
import grp
import hashlib
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from firmware_files import crc16, read_srecords, srecords  # noqa: E402
from record_schema import schema_errors  # noqa: E402

KFLASH = None
BTLSIM = None

RANGE_START, RANGE_LENGTH = 0x1000, 0x4000
# Every password the tests give kflash.
PASSWORDS = ("QZR", "FROMFILE", "p" * 100)


class Sim:
    """One btlsim process on a pty reached through a link in `folder`."""

    def __init__(self, folder, name, *extra, password="", baud=None, files=None):
        self.link = os.path.join(folder, name)
        # What it leaves at its end, beside the link unless told otherwise.
        stem = os.path.join(files, name) if files else self.link
        self.dump = stem + ".dump"
        self.stats_file = stem + ".stats"
        args = [BTLSIM, "--link", self.link, "--range1", "%X:%X" % (RANGE_START, RANGE_LENGTH),
                "--password", password, "--dump", self.dump, "--stats", self.stats_file, *extra]
        if baud:
            args += ["--baud", str(baud)]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("btlsim did not start: " + self.proc.stderr.read().decode())
            time.sleep(0.02)

    def stop(self):
        """Ends the simulator; its memory (range 1) and what it received."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        self.proc.stderr.close()
        with open(self.dump, "rb") as f:
            memory = f.read()
        stats = {}
        with open(self.stats_file) as f:
            for line in f:
                words = line.split()
                stats[" ".join(words[:-1])] = int(words[-1])
        return memory, stats

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class KflashTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="kflash-test-")
        self.addCleanup(self.dir.cleanup)
        self.sims = []

    def tearDown(self):
        for s in self.sims:
            s.kill()

    def sim(self, *extra, **kw):
        s = Sim(self.dir.name, "sim%d" % len(self.sims), *extra, **kw)
        self.sims.append(s)
        return s

    def firmware(self, size, base=RANGE_START, seed=1):
        data = random.Random(seed).randbytes(size)
        path = os.path.join(self.dir.name, "fw%d.mot" % seed)
        with open(path, "wb") as f:
            f.write(srecords(base, data))
        return path, data

    def run_kflash(self, *args, timeout=60):
        started = time.monotonic()
        r = subprocess.run([KFLASH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, cwd=self.dir.name)
        self.assertNoPassword(r.stdout + r.stderr)
        return r.returncode, r.stdout.decode(), r.stderr.decode(), time.monotonic() - started

    def assertNoPassword(self, output):
        """A password is never printed back, in no output of any run."""
        for password in PASSWORDS:
            self.assertNotIn(password.encode(), output, "a password in the output")

    def assertFlashed(self, memory, data, offset=0):
        self.assertEqual(memory[offset:offset + len(data)], data)
        self.assertEqual(memory[offset + len(data):], b"\xff" * (len(memory) - offset - len(data)))


class Flash(KflashTest):
    def test_firmware_lands_in_the_memory_and_the_last_line_tells(self):
        fw, data = self.firmware(5000)
        sim = self.sim(password="QZR", baud=115200)   # paced: the job takes half a second
        rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-baudrate115200", "-passwordQZR", "-auto")
        memory, stats = sim.stop()
        self.assertEqual((rc, err), (0, ""), out)
        self.assertFlashed(memory, data)
        self.assertEqual(stats["bad_requests"], 0)
        # A pty has no low latency to give: said, and the flash goes on.
        self.assertRegex(out, r"\nLow latency: not offered by this driver \(.+\); the port goes on as it is\n")
        for line in ("File opened: " + fw, "Number of bytes: 5000", "Range of file: 1000 - 2387",
                     "Connected with target", "Clear target succeed", "Programming target succeed",
                     "Make valid succeed"):
            self.assertIn(line + "\n", out)
        # The file's CRC over the whole application range, erased bytes as 0xFF.
        crc = crc16(data + b"\xff" * (RANGE_LENGTH - len(data)))
        self.assertIn("Target CRC is %X\n" % crc, out)
        # Not a terminal: a plain line at each tenth, and the job's own line.
        self.assertRegex(out, r"\nProgramming target: [5-9]\d% \d+/5000 bytes, [\d.]+ KiB/s, \d+ s left\n")
        self.assertIn("Programming target: 5000 bytes in ", out)
        last = out.rstrip("\n").split("\n")[-1]
        self.assertRegex(last, r"^kflash: done: 5000 bytes, 1000-2387, CRC %X, \d+\.\d\d s, " % crc)

    def test_a_terminal_gets_a_progress_bar_redrawn_in_place(self):
        fw, data = self.firmware(3000)
        sim = self.sim(baud=115200)
        master, slave = pty.openpty()
        proc = subprocess.Popen([KFLASH, fw, "-device", sim.link, "-baudrate115200", "-program"],
                                stdout=slave, stderr=slave, cwd=self.dir.name)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:   # the slave side is gone
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=30), 0, seen)
        text = seen.decode()
        self.assertRegex(text, r"\rProgramming target \[#*\.*\] +\d+%  \d+/3000 B  ")
        self.assertIn("\r\x1b[K", text)   # the bar's line is cleared before the next one
        self.assertNotIn("Programming target: 50%", text)
        memory, _ = sim.stop()
        self.assertFlashed(memory, data)

    def test_read_back_and_save_as(self):
        fw, data = self.firmware(700, base=RANGE_START + 0x100)
        sim = self.sim("--memory", fw)
        out_file = os.path.join(self.dir.name, "back.mot")
        rc, out, err, _ = self.run_kflash("-device", sim.link, "-readback1000-13FF", "-saveas" + out_file)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertIn("Read back succeed\n", out)
        image = read_srecords(out_file)
        expected = {RANGE_START + i: 0xFF for i in range(0x400)}
        expected.update({RANGE_START + 0x100 + i: b for i, b in enumerate(data)})
        self.assertEqual(image, expected)
        self.assertRegex(out, r"kflash: done: 1024 bytes, 1000-13FF, CRC [0-9A-F]+, ")

    def test_a_settings_file_gives_the_defaults_and_stays_as_it_was(self):
        fw, data = self.firmware(1000)
        sim = self.sim(password="FROMFILE")
        settings = os.path.join(self.dir.name, "Tamrin.ini")
        text = (b"[COM]\r\nBaudrate = 57600\r\nParity = 0\r\nTimeoutConnect = 3000\r\n"
                b"[Password]\r\nContents=\"FROMFILE\"\r\n")
        with open(settings, "wb") as f:
            f.write(text)
        before = set(os.listdir(os.path.dirname(KFLASH)))
        rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-settings", settings, "-auto")
        self.assertEqual((rc, err), (0, ""), out)
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(set(os.listdir(os.path.dirname(KFLASH))), before, "no settings file of its own")
        memory, _ = sim.stop()
        self.assertFlashed(memory, data)

        # The password of the command line wins over the file's.
        sim = self.sim(password="QZR", *[])
        rc, _, err, _ = self.run_kflash(fw, "-device", sim.link, "-settings", settings, "-passwordQZR",
                                        "-program")
        self.assertEqual((rc, err), (0, ""))


class Faults(KflashTest):
    """Every fault the simulator can play, with -auto: the faults a retry
    absorbs end flashed with status 0; the others end with status 1 and say
    why, within the time-outs."""

    def test_every_fault_ends_with_its_status_and_message(self):
        fw, data = self.firmware(3000)
        # (simulator options, extra kflash options, status, texts expected in
        #  stdout + stderr, whether the firmware must be in the memory, seconds at most)
        cases = [
            (["--silent"], ["-exit,1500"], 1, ["Error: Could not connect to target"], False, 10),
            (["--refuse-password", "1000000"], ["-exit,1500"], 1,
             ["Password comparison failed", "Error: Could not connect to target"], False, 10),
            (["--refuse-password", "2"], [], 0, ["Password comparison failed", "Connected with target"],
             True, 15),
            # Three refusals in a row end the wait: the target will not change its mind.
            (["--refuse-password", "3"], [], 1,
             ["Password comparison failed", "Could not connect to target: the target refused the password"],
             False, 4),
            (["--bad-checksum", "3"], [], 0, ["Programming target succeed"], True, 15),
            (["--drop-reply", "2"], [], 0, ["Programming target succeed"], True, 15),
            (["--cut-reply", "2"], [], 0, ["Programming target succeed"], True, 15),
            # Late, but within the connect request's time-out (166 ms at 9600 baud).
            (["--late", "60:3"], [], 0, ["Programming target succeed"], True, 15),
            # One frame for the clear's acknowledge is sent again; three end the clear.
            (["--frame-for-ack", "1"], [], 0, ["Clear target succeed"], True, 15),
            # Three end the clear's exchange, not the clear: the target did its
            # work, and a check blank shows it, so the run goes on.
            (["--frame-for-ack", "3"], [], 0,
             ["Clear target: no valid answer; the target is asked whether it is blank", "Clear target succeed"],
             True, 20),
            (["--wrong-crc", "1"], [], 1, ["Programming target succeed", "Auto stopped: Verify checksum failed"],
             True, 15),
            (["--write-error", "4"], [], 1, ["Programming target failed", "Auto stopped: Program failed"], False,
             20),
            (["--not-blank"], [], 1, ["Clear target failed", "Auto stopped: Clear failed"], False, 15),
            (["--disconnect-after", "3"], [], 1, ["Programming target failed", "Auto stopped: Program failed"],
             False, 30),
            # Busy 2.5 s before it acknowledges block 5 of 13, on a line paced at
            # its rate: the block goes out again, both copies are answered, and
            # every later block still gets its own answer.
            (["--baud", "57600", "--stall", "2:5:2500"], ["-baudrate57600"], 0,
             ["Retry: program block at 149C sent 2 times", "Make valid succeed", "Target CRC is "], True, 20),
            # The same, and the last block refused: never "succeed", never made valid.
            (["--baud", "57600", "--stall", "2:5:2500", "--write-error", "12"], ["-baudrate57600"], 1,
             ["Programming target failed", "Auto stopped: Program failed"], False, 40),
        ]
        # Why each failing one failed, as its record's reason names it.
        reasons = {"--silent": "connect", "--refuse-password 1000000": "password", "--refuse-password 3": "password",
                   "--wrong-crc 1": "crc", "--write-error 4": "refused-block", "--not-blank": "write",
                   "--disconnect-after 3": "write",
                   "--baud 57600 --stall 2:5:2500 --write-error 12": "refused-block"}
        # The cases run side by side, each with its own simulator: most of
        # their time is spent waiting out time-outs and retries.
        sims = [self.sim(*case[0]) for case in cases]

        def run(case, sim):
            _, args, _, _, _, limit = case
            report = sim.link + ".jsonl"
            result = self.run_kflash(fw, "-device", sim.link, "-auto", *args, "--report", report,
                                     timeout=limit + 30)
            with open(report) as f:
                records = [json.loads(line) for line in f]
            return result, sim.stop(), records

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            results = list(pool.map(run, cases, sims))
        # Every record of every fault has the form of the schema.
        self.assertEqual(schema_errors([r for result in results for r in result[2]]), [])
        for (sim_args, args, status, texts, flashed, limit), ((rc, out, err, took), (memory, stats), [record]) in zip(
                cases, results):
            with self.subTest(fault=" ".join(sim_args)):
                self.assertEqual(rc, status, out + err)
                for t in texts:
                    self.assertIn(t, out + err)
                last = out.rstrip("\n").split("\n")[-1]
                self.assertTrue(last.startswith("kflash: done: " if status == 0 else "kflash: FAILED: "), last)
                if status:
                    # The last line says why.
                    self.assertRegex(last, r" - \S")
                if flashed:
                    self.assertFlashed(memory, data)
                # The record says what the last line says.
                self.assertEqual((record["status"], record["result"]), (status, "ok" if status == 0 else "failed"))
                if status:
                    self.assertEqual(record["message"], last.split(" - ", 1)[1])
                    # Where errors go, every failure says why.
                    self.assertRegex(err, r"(?m)^Error: \S")
                self.assertEqual(record["reason"], reasons.get(" ".join(sim_args)) if status else None)
                self.assertLess(took, limit)
                self.assertEqual(stats["bad_requests"], 0)

    def test_verify_read_finds_what_the_checksum_misses(self):
        """A cell that keeps its old value while the bootloader acknowledges
        the write and computes its CRC over what it was sent: the checksum
        agrees, and only --verify-read, which reads every byte back, tells
        that the instrument does not hold the firmware."""
        fw, data = self.firmware(3000)
        weak = RANGE_START + 0x123
        self.assertNotEqual(data[0x123], 0xFF, "the weak cell must be sent a byte other than the erased one")
        # (simulator options, kflash options, status, texts in the output)
        cases = [
            ([], ["-auto", "--verify-read"], 0, ["Make valid succeed", "Verify loaded program succeed"]),
            ([], ["-clear", "-program", "--verify-read", "-makevalid"], 0,
             ["Programming target succeed", "Verify loaded program succeed", "Make valid succeed"]),
            (["--weak-cell", "%X" % weak], ["-auto", "--verify-read"], 1,
             ["Make valid succeed", "Target CRC is ", "Verify loaded program failed",
              "Verify error, FF at %X" % weak]),
            (["--weak-cell", "%X" % weak], ["-program", "--verify-read", "-makevalid"], 1,
             ["Programming target succeed", "Verify loaded program failed"]),
        ]
        for sim_args, args, status, texts in cases:
            with self.subTest(sim=sim_args, args=args):
                sim = self.sim(*sim_args, baud=115200)   # paced: the read takes its time
                report = sim.link + ".jsonl"
                rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-baudrate115200", *args,
                                                  "--report", report)
                memory, stats = sim.stop()
                self.assertEqual(rc, status, out + err)
                for t in texts:
                    self.assertIn(t, out + err)
                self.assertNotIn("Verify checksum failed", out + err, "the checksum agrees in every case")
                with open(report) as f:
                    [record] = [json.loads(line) for line in f]
                self.assertEqual(schema_errors([record]), [])
                self.assertIn("--verify-read", record["options"])
                [verify] = [j for j in record["jobs"] if j["step"] == "Verify loaded program"]
                self.assertGreater(verify["seconds"], 0)
                if status == 0:
                    self.assertFlashed(memory, data)
                    self.assertEqual(verify["result"], "ok")
                else:
                    self.assertEqual(memory[0x123], 0xFF)
                    self.assertEqual((verify["result"], verify["address"], verify["value"]), ("failed", weak, 0xFF))
                    # Nothing is made valid after a difference (-program's list).
                    if "-makevalid" in args:
                        self.assertEqual(stats.get("request 3", 0), 0)

    def test_a_late_read_answer_never_shifts_the_data(self):
        fw, data = self.firmware(708, seed=4)
        out_file = os.path.join(self.dir.name, "back.mot")
        # 500 ms late: the read goes out again and both copies are answered.
        sim = self.sim("--memory", fw, "--stall", "8:2:500", baud=57600)
        rc, out, err, _ = self.run_kflash("-device", sim.link, "-baudrate57600", "-readback1000-12C3",
                                          "-saveas" + out_file)
        sim.stop()
        self.assertEqual((rc, err), (0, ""), out)
        self.assertIn("Retry: read of 120 bytes at 10F0 sent 2 times", out)
        back = read_srecords(out_file)
        self.assertEqual(bytes(back[RANGE_START + i] for i in range(708)), data)

    def test_every_rate_offered_works(self):
        fw, data = self.firmware(256, seed=6)
        for baud in (1200, 2400, 4800):
            with self.subTest(baud=baud):
                out_file = os.path.join(self.dir.name, "back%d.mot" % baud)
                sim = self.sim(baud=baud)
                rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-baudrate%d" % baud, "-auto",
                                                  "-readback1000-10FF", "-saveas" + out_file, timeout=120)
                memory, _ = sim.stop()
                self.assertEqual((rc, err), (0, ""), out)
                self.assertNotIn("Retry:", out)
                self.assertFlashed(memory, data)
                back = read_srecords(out_file)
                self.assertEqual(bytes(back[RANGE_START + i] for i in range(256)), data)

    def test_single_commands_report_the_targets_answer(self):
        fw, _ = self.firmware(3000)
        cases = [
            # (simulator options, kflash options, error on stderr)
            (["--memory", fw], ["-checkblank"], "Error: Target not blank, "),
            # The error frame in place of the acknowledge names the block's
            # address and the target's code (the simulator's A5).
            (["--write-error", "0"], ["-program"], "Error: Error occured: A5 on address 1000"),
            (["--not-blank"], ["-clear"], "Error: Target not blank, 0 at address 1000"),
            (["--wrong-crc", "1"], ["-verify"], "Error: Verify CRC: Failed"),
        ]
        for sim_args, args, error in cases:
            with self.subTest(args=args, fault=sim_args):
                sim = self.sim(*sim_args)
                rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, *args)
                sim.stop()
                self.assertEqual(rc, 1, out)
                self.assertIn(error, err)


class CommandLine(KflashTest):
    def test_errors_end_the_run_at_once_with_their_status(self):
        """A command line that cannot run ends with 2, a file or a device that
        is not there with 1, before any port is touched: (arguments, status,
        first line of stderr)."""
        fw, _ = self.firmware(100)
        sim = self.sim()
        other = self.sim()
        folder = self.dir.name
        missing = os.path.join(folder, "missing.mot")
        plain_file = os.path.join(folder, "plain.txt")
        with open(plain_file, "w") as f:
            f.write("no tty\n")
        alias = os.path.join(folder, "alias")
        os.symlink(os.path.realpath(sim.link), alias)
        usage = "usage: kflash FILE -device PATH [-device PATH ...] [options]"
        bad_settings = os.path.join(folder, "bad.ini")
        with open(bad_settings, "wb") as f:
            f.write(b"[COM]\r\nParity = 0\r\nBaudrate = 12345\r\n")
        broken_settings = os.path.join(folder, "broken.ini")
        with open(broken_settings, "wb") as f:
            f.write(b"[COM]\r\nBaudrate = 57600\r\n[Password]\r\nContents=QZR\r\n")
        typo_section = os.path.join(folder, "typo1.ini")
        with open(typo_section, "wb") as f:
            f.write(b"; the bench's settings\r\n[COM]\r\n[Pasword]\r\nContents=\"QZR\"\r\n")
        typo_key = os.path.join(folder, "typo2.ini")
        with open(typo_key, "wb") as f:
            f.write(b"[COM]\r\nBaudrat=115200\r\n")
        cases = [
            ([], 2, usage),
            # Every option and value is checked before a device is opened;
            # the message names the option and the value.
            ([fw, "-device", sim.link, "-bogus", "-auto"], 2, "Error: unknown option -bogus"),
            ([fw, "-frobnicate"], 2, "Error: unknown option -frobnicate"),
            ([fw, "-device", sim.link, "-com3", "-auto"], 2, "Error: unknown option -com3"),
            ([fw, "-device", sim.link, "-baudrate57601", "-auto"], 2,
             'Error: option -baudrate, value "57601": not a baud rate the loader offers'),
            ([fw, "-device", sim.link, "--baud", "57601", "--auto"], 2,
             'Error: option -baudrate, value "57601": not a baud rate the loader offers'),
            ([fw, "-device", sim.link, "--baud", "abc", "--auto"], 2,
             'Error: option -baudrate, value "abc": Not a decimal value'),
            ([fw, "-device", sim.link, "-baudrate57600x", "-auto"], 2,
             'Error: option -baudrate, value "57600x": Not a decimal value'),
            ([fw, "-device", sim.link, "-auto", "-exit,-5"], 2,
             'Error: option -exit, value ",-5": Timeout must be >= 0'),
            # The password is never shown, not even a wrong one.
            ([fw, "-device", sim.link, "-password" + "p" * 100, "-auto"], 2, "Error: option -password: Password to long"),
            # A value given as its own word: the hint, never the word after -password.
            ([fw, "-device", sim.link, "-password", "QZR", "-auto"], 2,
             "Error: -password is followed by a word of its own: values are glued to their option (-passwordVALUE, "
             "as in -baudrate115200)"),
            ([fw, "-device", sim.link, "-baudrate", "115200", "-auto"], 2,
             "Error: -baudrate is followed by a word of its own: values are glued to their option (-baudrateVALUE, "
             "as in -baudrate115200)"),
            ([fw, "-device", sim.link, "--relocate", "zz", "-auto"], 2,
             'Error: option -relocate, value "zz": Not a hex value'),
            ([fw, "-device", sim.link, "--read-back", "5-1"], 2,
             'Error: option -readback, value "5-1": the end must lie above the start'),
            ([fw, "-device", sim.link, "--save-as", "out.txt", "-auto"], 2,
             'Error: option -saveas, value "out.txt": Unknown filetype. Use *.HEX or *.MOT'),
            # A run needs a job.
            ([fw, "-device", sim.link, "-verify", "--verify-read"], 2,
             "Error: --verify-read compares what -auto or -program wrote: give one of them"),
            ([fw, "-device", sim.link, "-passwordP"], 2,
             "Error: no job given: tell what to do with -auto, -program, -verify, -checkblank, -clear, "
             "-makevalid or -readback"),
            # A settings file is checked whole, naming its file and line.
            ([fw, "-device", sim.link, "-settings", bad_settings, "-auto"], 2,
             "Error: %s, line 3: Baudrate = 12345: not a baud rate the loader offers" % bad_settings),
            ([fw, "-device", sim.link, "-settings", broken_settings, "-auto"], 2,
             "Error: %s, line 4: Contents: the password stands in quotes: Contents=\"...\"" % broken_settings),
            # A mistyped section or key would leave a default in place.
            ([fw, "-device", sim.link, "-settings", typo_section, "-auto"], 2,
             "Error: %s, line 3: unknown section [Pasword]" % typo_section),
            ([fw, "-device", sim.link, "-settings", typo_key, "-auto"], 2,
             "Error: %s, line 2: unknown key Baudrat in [COM]" % typo_key),
            ([fw, "-auto"], 2, "Error: No device given: -device PATH"),
            ([fw, "-auto", "-device"], 2, "Error: -device needs a value"),
            ([fw, "--device", sim.link, "--baud"], 2, "Error: --baud needs a value"),
            ([fw, "--device", sim.link, "--auto", "--bogus"], 2, "Error: unknown option --bogus"),
            ([fw, "-device", sim.link, "-auto", "fw2.mot"], 2, "Error: one data file only: fw2.mot"),
            ([fw, "-device", sim.link, "-device", alias, "-auto"], 2, "Error: device given twice: " + alias),
            ([fw, "-device", sim.link, "-device", other.link, "-device", sim.link, "-auto"], 2,
             "Error: device given twice: " + sim.link),
            ([fw, "--watch", "-device", sim.link], 2,
             "Error: --watch takes the devices as they come: no -device with it"),
            ([fw, "-device", sim.link, "--ports", "/dev/ttyUSB*"], 2,
             "Error: --ports needs --watch, --list or -device auto"),
            ([fw, "--watch", "--ports", "/dev/*/x*"], 2,
             "Error: --ports /dev/*/x*: wildcards only in the last part of a pattern"),
            ([fw, "-device", os.path.join(folder, "nothing"), "-auto"], 1,
             "Error: Port not available: %s: No such file or directory" % os.path.join(folder, "nothing")),
            ([fw, "-device", plain_file, "-auto"], 1,
             "Error: Port not available: %s: not a serial device" % plain_file),
            ([missing, "-device", sim.link, "-auto"], 1,
             "Error: File could not be opened: %s: No such file or directory" % missing),
            ([folder, "-device", sim.link, "-auto"], 1,
             "Error: File could not be opened: %s: Is a directory" % folder),
            ([missing, "-device", sim.link, "-device", other.link, "-auto"], 1,
             "Error: File could not be opened: %s: No such file or directory" % missing),
            ([fw, "-device", sim.link, "-settings", missing, "-auto"], 1,
             "Error: Could not open file [%s]" % missing),
            ([fw, "-device", sim.link, "-auto", "--report", folder], 1,
             "Error: Could not open the report file: %s: Is a directory" % folder),
        ]
        for args, status, first in cases:
            with self.subTest(args=args[1:]):
                rc, out, err, took = self.run_kflash(*args)
                self.assertEqual(rc, status, out + err)
                self.assertEqual(err.split("\n")[0], first, err)
                self.assertNotIn("Clear target started", out)
                self.assertLess(took, 3, "no wait for the target")
                if status == 2:
                    self.assertIn("Try 'kflash --help' for more information.", err)
                    self.assertNotIn("kflash: FAILED", out)
        for s in (sim, other):
            _, stats = s.stop()
            self.assertEqual(sum(v for k, v in stats.items() if k.startswith("request")), 0,
                             "no request reached a device")

    def test_a_device_held_by_another_program(self):
        fw, _ = self.firmware(100)
        sim = self.sim()
        import fcntl
        with open(sim.link, "rb+", buffering=0) as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-auto")
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(err.split("\n")[0], "Error: Port not available: %s: in use by another program" % sim.link)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to play another user")
    def test_permission_denied_names_the_group_to_join(self):
        # A device of the group dialout, and a user outside it.
        self.assertIsNotNone(grp.getgrnam("dialout"))
        os.chmod(self.dir.name, 0o755)
        fw, _ = self.firmware(100)
        os.chmod(fw, 0o644)
        sim = self.sim()
        device = os.path.realpath(sim.link)
        mode = os.stat(device)

        def restore():
            try:   # the pty may be gone with its simulator already
                os.chown(device, mode.st_uid, mode.st_gid)
                os.chmod(device, mode.st_mode & 0o7777)
            except FileNotFoundError:
                pass
        self.addCleanup(restore)
        os.chown(device, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(device, 0o660)
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KFLASH, fw,
                            "-device", sim.link, "-auto"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=30, cwd=self.dir.name)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        lines = err.split("\n")
        self.assertEqual(lines[0], "Error: Port not available: %s: Permission denied" % sim.link)
        self.assertEqual(lines[1], "the device belongs to the group dialout: add your user to it "
                                   "(sudo usermod -aG dialout $USER) and log in again")

    def test_long_options_are_the_loaders(self):
        fw, data = self.firmware(1200)
        sim = self.sim(password="Q Z")
        rc, out, err, _ = self.run_kflash("--device=" + sim.link, "--baud", "57600", "--password", "Q Z",
                                          "--auto", "--quiet", fw)
        memory, _ = sim.stop()
        self.assertEqual((rc, err), (0, ""), out)
        self.assertFlashed(memory, data)
        self.assertRegex(out, r"^kflash: done: 1200 bytes, ")
        # --password= is the empty password.
        sim = self.sim()
        rc, out, err, _ = self.run_kflash(fw, "--device", sim.link, "--password=", "--program", "--wait", "2000")
        sim.stop()
        self.assertEqual((rc, err), (0, ""), out)

    def test_version(self):
        rc, out, err, _ = self.run_kflash("--version")
        self.assertEqual((rc, err), (0, ""))
        self.assertRegex(out, r"^kflash \(Kaluna\) \d+\.\d+\.\d+\n")

    def test_an_empty_password_is_the_empty_password(self):
        # What a launch configuration with "PWD=" gives: noted in the log, no failure.
        fw, data = self.firmware(300)
        sim = self.sim()   # the simulator's password is empty
        settings = os.path.join(self.dir.name, "Tamrin.ini")
        with open(settings, "wb") as f:
            f.write(b"[Password]\r\nContents=\"QZR\"\r\n")   # what the command line replaces
        rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-settings", settings, "-password", "-auto")
        memory, _ = sim.stop()
        self.assertEqual((rc, err), (0, ""), out)
        self.assertIn("CMDLINE_GetString: Missing string\n", out)
        self.assertFlashed(memory, data)

    def test_errors_of_the_commands_run_end_the_list(self):
        fw, _ = self.firmware(100)
        cases = [
            # No data: the relocation fails, and the clear after it never runs.
            (["-device", "{link}", "-relocate100", "-clear"], "Error: Nothing to relocate"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                sim = self.sim()
                rc, out, err, _ = self.run_kflash(*[a.replace("{link}", sim.link) for a in args])
                _, stats = sim.stop()
                self.assertEqual(rc, 1, out + err)
                self.assertIn(error, err)
                self.assertEqual(stats.get("request 1", 0), 0, "the clear must not run after the error")

    def test_a_firmware_the_target_cannot_take_leaves_it_as_it_was(self):
        """Empty, garbage, relocated out of the ranges or between them: the
        run fails after the connect, and the instrument keeps the firmware it
        had (no clear request reached it)."""
        old_fw, old = self.firmware(600, seed=9)
        fw, _ = self.firmware(300)
        folder = self.dir.name
        empty = os.path.join(folder, "empty.mot")
        with open(empty, "wb") as f:
            f.write(srecords(RANGE_START, b""))
        garbage = os.path.join(folder, "garbage.dat")   # binary, by its first character
        with open(garbage, "w") as f:
            f.write("this is no firmware.\r\n")
        between, _ = self.firmware(0x100, base=0x5800, seed=3)
        ranges = "ranges 1000-4FFF and 6000-6FFF"
        # (data file, options, simulator options, the refusal in stderr)
        cases = [
            (empty, ["-auto"], [], "Firmware refused: No data to program"),
            (garbage, ["-auto"], [], "Firmware refused: Data at 0 lies outside the application range 1000-4FFF"),
            (garbage, ["-clear", "-program", "-makevalid"], [],
             "Firmware refused: Data at 0 lies outside the application range 1000-4FFF"),
            (fw, ["--relocate", "-10000", "-auto"], [],
             "Firmware refused: Data at FFFF1000 lies outside the application range 1000-4FFF"),
            (between, ["-auto"], ["--range2", "6000:1000"],
             "Firmware refused: Data at 5800 lies between the application " + ranges),
            (between, ["-program"], ["--range2", "6000:1000"],
             "Firmware refused: Data at 5800 lies between the application " + ranges),
        ]
        for data_file, options, sim_options, refusal in cases:
            with self.subTest(file=os.path.basename(data_file), options=options):
                sim = self.sim("--memory", old_fw, *sim_options)
                rc, out, err, _ = self.run_kflash(data_file, "-device", sim.link, *options)
                memory, stats = sim.stop()
                self.assertEqual(rc, 1, out + err)
                self.assertIn("Connected with target", out)
                self.assertEqual(err.split("\n")[0], "Error: " + refusal, err)
                self.assertRegex(out.rstrip("\n").split("\n")[-1], r"^kflash: FAILED: .* - Firmware refused: ")
                self.assertEqual((stats.get("request 1", 0), stats.get("request 2", 0)), (0, 0),
                                 "neither clear nor program requests")
                self.assertEqual(memory[:len(old)], old, "the old firmware stays")

    def test_help(self):
        rc, _, err, _ = self.run_kflash()
        self.assertEqual(rc, 2)
        self.assertIn("\n       kflash FILE -device auto [--ports PATTERN ...] [options]\n", err)
        rc, out, err, _ = self.run_kflash("--help")
        self.assertEqual((rc, err), (0, ""))
        for option in ("-auto", "-baudrate", "-checkblank", "-clear", "-exit", "-makevalid", "-password",
                       "-program", "-readback", "-relocate", "-saveas", "-verify", "-device PATH",
                       "-device auto", "--list", "--watch", "--ports PATTERN", "--report FILE",
                       "-settings FILE", "--version"):
            self.assertIn("\n  " + option + " ", out)
        self.assertNotIn("-com", out)


def intel_hex(base, data, per_line=16):
    """Intel HEX of `data` at `base` (below 64 KiB), ended by its end record."""
    lines = []
    for at in range(0, len(data), per_line):
        chunk = data[at:at + per_line]
        address = base + at
        record = bytes([len(chunk), address >> 8, address & 0xFF, 0]) + chunk
        lines.append(":%s%02X" % (record.hex().upper(), -sum(record) & 0xFF))
    return ("\r\n".join(lines) + "\r\n:00000001FF\r\n").encode()


def frames(stats):
    """Requests the simulator received, of every command."""
    return sum(n for key, n in stats.items() if key.startswith("request "))


class Firmware(KflashTest):
    """The firmware is what was meant: a file is read as its format, never as
    text flashed as data, and never when it was cut short or is not the one
    expected; all of that before any port opens."""

    def test_each_case_with_its_status_and_whether_a_frame_was_sent(self):
        data = random.Random(7).randbytes(600)
        hex_text = intel_hex(RANGE_START, data)
        mot_text = srecords(RANGE_START, data)
        mot_lines = mot_text.split(b"\n")

        def write(name, content):
            path = os.path.join(self.dir.name, name)
            with open(path, "wb") as f:
                f.write(content)
            return path

        sha = hashlib.sha256(hex_text).hexdigest()
        # (name, content, kflash options, status, text in stderr, frames sent, flashed)
        cases = [
            ("bom.hex", b"\xef\xbb\xbf" + hex_text, [], 1, "begins with a byte order mark", False, False),
            ("bom.fw", b"\xef\xbb\xbf" + hex_text, [], 1, "begins with a byte order mark", False, False),
            ("blank.fw", b"\r\n\r\n" + hex_text, [], 1, "begins with blank lines before its first record", False,
             False),
            ("blank.hex", b"\n" + hex_text, [], 1, "begins with blank lines", False, False),
            ("cut.mot", b"\n".join(mot_lines[:len(mot_lines) // 2]), [], 1,
             "is cut short: it has no end record (S7, S8 or S9); the last line read is line %d"
             % (len(mot_lines) // 2), False, False),
            ("cut.hex", hex_text[:hex_text.rindex(b":00000001FF")], [], 1,
             "is cut short: it has no end record (type 01)", False, False),
            ("words.mot", b"this is no firmware\r\n", [], 1,
             "words.mot is named as an S-record file but line 1 is no record: this is no firmware", False, False),
            ("sha.hex", hex_text, ["--expect-sha256", "0" * 64], 1,
             "its SHA-256 is %s, not the %s expected" % (sha, "0" * 64), False, False),
            ("sha-right.hex", hex_text, ["--expect-sha256", sha.upper()], 0, "", True, True),
            ("plain.hex", hex_text, [], 0, "", True, True),
            # Binary by the option: the text itself is the data, at address 0,
            # which this target's range (from 1000) does not hold.
            ("text.hex", hex_text, ["--format", "bin"], 1, "Firmware refused: Data at 0", True, False),
        ]
        for name, content, options, status, text, sent, flashed in cases:
            with self.subTest(name=name, options=options):
                path = write(name, content)
                sim = self.sim()
                rc, out, err, _ = self.run_kflash(path, "-device", sim.link, "-auto", *options)
                memory, stats = sim.stop()
                self.assertEqual(rc, status, out + err)
                self.assertIn(text, err)
                self.assertEqual(frames(stats) > 0, sent, stats)
                if flashed:
                    self.assertFlashed(memory, data)
                else:
                    self.assertEqual(stats.get("request %d" % 2, 0), 0, "no block was programmed")

        # Without a file, a job that sends the data is a usage error: nothing opened.
        sim = self.sim()
        rc, out, err, _ = self.run_kflash("-device", sim.link, "-auto")
        _, stats = sim.stop()
        self.assertEqual(rc, 2, out + err)
        self.assertIn("Error: no firmware FILE given: -auto needs the data", err)
        self.assertEqual(frames(stats), 0)

    def test_format_bin_flashes_a_text_file_as_it_is(self):
        """Where the target's range starts at 0, --format bin puts the text's
        bytes there: the option decides, not the first character."""
        text = intel_hex(0x100, b"\x01\x02\x03\x04")
        path = os.path.join(self.dir.name, "records.txt")
        with open(path, "wb") as f:
            f.write(text)
        sim = self.sim("--range1", "0:%X" % RANGE_LENGTH)
        rc, out, err, _ = self.run_kflash(path, "-device", sim.link, "-auto", "--format", "bin")
        memory, _ = sim.stop()
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(memory[:len(text)], text)


class OtherUser(KflashTest):
    """kflash as a user who is no root, in the group that owns serial devices
    (dialout), as on a bench PC."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or not shutil.which("useradd") or not shutil.which("runuser"):
            self.skipTest("needs root, useradd and runuser to make a user for the test")
        try:
            dialout = grp.getgrnam("dialout").gr_gid
        except KeyError:
            self.skipTest("no group dialout")
        self.user = "kft%d" % os.getpid()
        r = subprocess.run(["useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                            "/usr/sbin/nologin", "--gid", "dialout", self.user],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            self.skipTest("useradd failed: " + r.stdout.decode())
        self.addCleanup(subprocess.run, ["userdel", self.user], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        self.dialout = dialout
        os.chmod(self.dir.name, 0o755)

    def as_user(self, *args):
        r = subprocess.run(["runuser", "-u", self.user, "--", KFLASH, *args], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60, cwd=self.dir.name)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def test_two_runs_in_a_row_both_open_the_port(self):
        fw, data = self.firmware(1000)
        os.chmod(fw, 0o644)
        # The simulator keeps its side of the pty open between the runs, as an
        # adapter's driver may: what a run leaves on the tty stays there.
        sim = self.sim()
        device = os.path.realpath(sim.link)
        mode = os.stat(device)

        def restore():
            try:
                os.chown(device, mode.st_uid, mode.st_gid)
                os.chmod(device, mode.st_mode & 0o7777)
            except FileNotFoundError:
                pass
        self.addCleanup(restore)
        os.chown(device, 0, self.dialout)
        os.chmod(device, 0o660)
        for run in (1, 2):
            with self.subTest(run=run):
                rc, out, err = self.as_user(fw, "-device", sim.link, "-auto")
                self.assertEqual((rc, err), (0, ""), out)
        memory, stats = sim.stop()
        self.assertFlashed(memory, data)
        self.assertEqual(stats["request 1"], 2, "both runs cleared the target")


class Several(KflashTest):
    def test_four_at_once_one_refusing_the_password(self):
        fw, data = self.firmware(6000)
        sims = [self.sim(password="QZR", baud=57600) for _ in range(3)]
        sims.insert(2, self.sim("--refuse-password", "1000000", password="QZR", baud=57600))
        devices = []
        for s in sims:
            devices += ["-device", s.link]
        rc, out, err, _ = self.run_kflash(fw, *devices, "-baudrate57600", "-passwordQZR", "-auto", "-exit,2000",
                                          timeout=120)
        self.assertEqual(rc, 1, out + err)
        crc = "%X" % crc16(data + b"\xff" * (RANGE_LENGTH - len(data)))
        table = out[out.index("\ndevice "):].strip("\n").split("\n")
        self.assertRegex(table[0], r"^device +result +CRC +bytes +time +message$")
        for i, s in enumerate(sims):
            row = table[1 + i]
            self.assertTrue(row.startswith(s.link + " "), row)
            if i == 2:
                self.assertRegex(row, r" FAILED +- +0 +\d+\.\d\d s +Could not connect to target: "
                                      r"the target refused the password$")
            else:
                self.assertRegex(row, r" done +%s +6000 +\d+\.\d\d s$" % crc)
        self.assertEqual(table[-1], "kflash: 3 of 4 devices done")
        # The log of each device is told apart by its name.
        self.assertIn("[%s] Password comparison failed" % sims[2].link, out)
        self.assertIn("[%s] Error: Could not connect to target: the target refused the password" % sims[2].link, err)
        for i, s in enumerate(sims):
            memory, stats = s.stop()
            if i != 2:
                self.assertFlashed(memory, data)
            self.assertEqual(stats["bad_requests"], 0)

    def test_jobs_limits_how_many_flash_at_once_and_log_keeps_every_line(self):
        fw, data = self.firmware(2000)
        sims = [self.sim(baud=115200) for _ in range(6)]
        report = os.path.join(self.dir.name, "bench.jsonl")
        log = os.path.join(self.dir.name, "bench.log")
        args = [fw, "-baudrate115200", "-auto", "--jobs", "2", "--report", report, "--log", log]
        for s in sims:
            args += ["-device", s.link]
        rc, out, err, _ = self.run_kflash(*args, timeout=120)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertIn("kflash: 6 of 6 devices done\n", out)
        with open(report) as f:
            records = [json.loads(line) for line in f]
        self.assertEqual(schema_errors(records), [])
        self.assertEqual(sorted(r["device"] for r in records), sorted(s.link for s in sims))
        # From the records' times: never more than two at once, and two at times.
        times = sorted([(r["started"], 1) for r in records] + [(r["ended"], -1) for r in records],
                       key=lambda t: (datetime.datetime.fromisoformat(t[0]), t[1]))
        running = most = 0
        for _, step in times:
            running += step
            most = max(most, running)
        self.assertEqual(most, 2)
        for s in sims:
            memory, _ = s.stop()
            self.assertFlashed(memory, data)
        # The log: every device's lines, each with its time and its name.
        with open(log) as f:
            lines = f.read().split("\n")[:-1]
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d"
        for line in lines:
            self.assertRegex(line, r"^%s \[[^]]+\] \S" % stamp)
        for s in sims:
            mine = [line.split("] ", 1)[1] for line in lines if "[%s] " % s.link in line]
            for expected in ("flashing", "Connected with target", "Programming target succeed", "Make valid succeed"):
                self.assertIn(expected, mine)
            self.assertTrue(mine[-1].startswith("ended: done, CRC "), mine[-1])

    def test_the_same_device_twice_is_refused(self):
        fw, _ = self.firmware(100)
        sim = self.sim()
        rc, _, err, _ = self.run_kflash(fw, "-device", sim.link, "-device", os.path.realpath(sim.link), "-auto")
        self.assertEqual(rc, 2)
        self.assertIn("device given twice", err)


class HealthyTrace(KflashTest):
    """What a healthy target sees stays as it was: the requests of Auto, a
    read back and a checksum, and their answers, frame for frame and in the
    same order at every rate. The frames were recorded with the flasher of
    the last release (polls, whose number depends on timing, left out)."""

    GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "healthy_auto.frames")

    @staticmethod
    def job_frames(path):
        frames, poll = [], False
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("<"):
                    poll = line.split()[7] == "00"   # a connect request: a poll and its answer
                if not poll:
                    frames.append(line)
        return frames

    def test_the_same_frames_at_9600_57600_and_115200(self):
        data = random.Random(5).randbytes(1200)
        fw = os.path.join(self.dir.name, "fw.mot")
        with open(fw, "wb") as f:
            f.write(srecords(RANGE_START, data))
        with open(self.GOLDEN) as f:
            golden = [line.strip() for line in f if line.strip()]
        for baud in (9600, 57600, 115200):
            with self.subTest(baud=baud):
                trace = os.path.join(self.dir.name, "trace%d" % baud)
                # The recorded target had range 1 at 1000:800 (the later option wins).
                sim = Sim(self.dir.name, "sim%d" % baud, "--range1", "1000:800", "--trace", trace, baud=baud)
                self.sims.append(sim)
                rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-baudrate%d" % baud, "-auto",
                                                  "-readback1000-14AF", "-verify")
                sim.stop()
                self.assertEqual((rc, err), (0, ""), out)
                self.assertEqual(self.job_frames(trace), golden)


class Interrupt(KflashTest):
    def start(self, *args):
        return subprocess.Popen([KFLASH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=self.dir.name)

    def wait_for(self, proc, pattern, seconds=30):
        """Reads stdout until `pattern` (a regular expression) has come."""
        seen = b""
        deadline = time.monotonic() + seconds
        while not re.search(pattern.encode(), seen) and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
        self.assertRegex(seen, pattern.encode())

    def test_sigint_while_programming_ends_at_a_frame_boundary(self):
        fw, _ = self.firmware(8000)
        sim = self.sim(baud=9600)
        proc = self.start(fw, "-device", sim.link, "-auto")
        self.wait_for(proc, r"Programming target: \d+%")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 1)
        out, err = out.decode(), err.decode()
        self.assertIn("Job has been cancelled", out)
        self.assertIn("Auto stopped: Program cancelled\n", out)
        self.assertNotIn("failed", out, "nothing failed: the run was cancelled")
        self.assertIn("Error: Cancelled by SIGINT", err)
        self.assertRegex(out, r"kflash: cancelled: \d+ bytes, 1000-2F3F, .* - Cancelled by SIGINT\n$")
        # The line is left between frames: a new run finds the target at once.
        rc, out2, err2, _ = self.run_kflash("-device", sim.link, "-checkblank")
        self.assertEqual(rc, 1, out2)
        self.assertIn("Error: Target not blank, ", err2)
        _, stats = sim.stop()
        self.assertEqual((stats["bad_requests"], stats["pending"]), (0, 0))
        self.assertLess(stats["blocks"], 30, "programming stopped")

    def test_a_chattering_port_ends_a_run_and_ctrl_c_ends_it_within_two_seconds(self):
        # A port that receives a byte every 300 ms and never answers (a wrong
        # port, an application that talks): the run ends by itself...
        fw, _ = self.firmware(100)
        sim = self.sim("--chatter", "300")
        rc, out, err, took = self.run_kflash(fw, "-device", sim.link, "-auto", timeout=40)
        self.assertEqual(rc, 1, out)
        self.assertIn("Could not connect to target", err)
        self.assertLess(took, 30)
        # ... and Ctrl+C ends one that would wait without end, at once.
        proc = self.start(fw, "-device", sim.link, "-auto", "-exit,0")
        time.sleep(2)
        proc.send_signal(signal.SIGINT)
        started = time.monotonic()
        proc.communicate(timeout=30)
        self.assertLess(time.monotonic() - started, 2)
        self.assertEqual(proc.returncode, 1)

    def test_sigterm_while_waiting_for_the_target(self):
        fw, _ = self.firmware(100)
        sim = self.sim("--silent")
        proc = self.start(fw, "-device", sim.link, "-auto", "-exit,0")   # would wait without end
        time.sleep(1)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Error: Cancelled by SIGTERM", err.decode())
        self.assertNotIn("Could not connect", err.decode())

    def test_sigint_to_several_cancels_them_all(self):
        fw, _ = self.firmware(8000)
        sims = [self.sim(baud=9600) for _ in range(2)]
        proc = self.start(fw, "-device", sims[0].link, "-device", sims[1].link, "-auto")
        self.wait_for(proc, r"Programming target: \d+%")
        proc.send_signal(signal.SIGINT)   # to the parent alone: it passes it on
        out, _ = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 1)
        table = out.decode()[out.decode().index("\ndevice "):]
        self.assertEqual(table.count(" cancelled "), 2, table)
        for s in sims:
            _, stats = s.stop()
            self.assertEqual((stats["bad_requests"], stats["pending"]), (0, 0))


if __name__ == "__main__":
    KFLASH, BTLSIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    result = unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2, exit=False).result
    if result.failures or result.errors or result.unexpectedSuccesses:
        sys.exit(1)
    # Every test skipped (no root to play another user): CTest's skip.
    sys.exit(77 if result.skipped and result.testsRun <= len(result.skipped) else 0)

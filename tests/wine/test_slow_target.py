"""The real Tamrin.exe against a slow target: one busy for a while before it
answers, one on a line at the lowest rates the loader offers, each played by
the simulator paced at the line rate. Status 0 and "succeed" only when the
simulator's memory, or the file read back, holds exactly the firmware."""

import os
import random
import subprocess
import tempfile
import time
import unittest

import harness
from test_flash import BTLSIM, DATAFILE, PASSWORD, RANGE_START, SETTINGS, TITLE, Simulator, firmware


def hex_bytes(path, work):
    """The bytes of a data file the loader wrote, from its lowest address on."""
    out = os.path.join(work, "read.bin")
    r = subprocess.run([DATAFILE, path, "--output", out, "--format", "bin"], stdout=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise AssertionError(r.stdout)
    with open(out, "rb") as f:
        return f.read()


@unittest.skipUnless(os.path.exists(BTLSIM) and os.path.exists(DATAFILE), "the native tools are not built")
class SlowTargetBase(unittest.TestCase):
    def setUp(self):
        self.env = harness.env()
        self.work = tempfile.mkdtemp(prefix="slow-", dir=self.env.work)
        self.folder = os.path.join(self.work, "program")
        os.makedirs(self.folder)
        self.env.install(["Tamrin.exe"], self.folder)
        self.sim = None

    def tearDown(self):
        if self.sim:
            self.sim.stop()
        self.env.unmap_com(5)

    def fresh_settings(self):
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS)

    def run_loader(self, args, timeout=180):
        self.fresh_settings()
        status, _, _ = self.env.run(os.path.join(self.folder, "Tamrin.exe"), args, timeout=timeout,
                                    cwd=self.folder)
        return status


class BusyTarget(SlowTargetBase):
    def test_auto_survives_a_target_busy_once_in_the_middle_of_programming(self):
        data = firmware(self.folder, 0x4000)
        # 2.5 s before it acknowledges block 20 of 70: longer than the loader
        # waits, so the block goes out again and the target answers both.
        self.sim = Simulator(self.env, self.work, "--baud", "57600", "--stall", "2:20:2500")
        status = self.run_loader(["fw.mot", "-com5", "-baudrate57600", f"-password{PASSWORD}", "-auto", "-exit"])
        memory = self.sim.memory()
        self.assertEqual(status, 0)
        self.assertEqual(memory[:len(data)], data, "the simulator's memory differs from the firmware")

    def test_a_refused_last_block_after_a_busy_target_ends_with_1(self):
        firmware(self.folder, 0x1000)   # blocks 0 to 17
        self.sim = Simulator(self.env, self.work, "--baud", "57600", "--stall", "2:5:2500", "--write-error", "17")
        status = self.run_loader(["fw.mot", "-com5", "-baudrate57600", f"-password{PASSWORD}", "-auto", "-exit"])
        memory = self.sim.memory()
        self.assertEqual(status, 1)
        self.assertEqual(memory[17 * 236:0x1000], b"\xFF" * (0x1000 - 17 * 236), "the refused block is blank")

    def test_read_back_with_a_late_answer_writes_exactly_the_targets_bytes(self):
        data = random.Random(8).randbytes(708)
        preload = os.path.join(self.work, "preload.bin")
        with open(preload, "wb") as f:
            f.write(data)
        # 500 ms late for read 2: the read goes out again, both copies answered.
        self.sim = Simulator(self.env, self.work, "--memory", preload, "--baud", "57600", "--stall", "8:2:500")
        status = self.run_loader(["-com5", "-baudrate57600", f"-password{PASSWORD}",
                                  f"-readback{RANGE_START:X}-{RANGE_START + 707:X}", "-saveasback.hex", "-exit"])
        self.assertEqual(status, 0)
        self.assertEqual(hex_bytes(os.path.join(self.folder, "back.hex"), self.work), data)


class OutOfStep(SlowTargetBase):
    """Answers that name no request: an acknowledge or memory frame that
    comes for a copy long after the line went quiet, a port that chatters,
    data that the program step cannot send. Status 0 only when the target
    holds exactly the firmware (or the file exactly the target's bytes)."""

    ARGS = ["-com5", "-baudrate57600", f"-password{PASSWORD}"]

    def test_the_late_answer_of_a_copy_never_confirms_a_refused_block(self):
        data = firmware(self.folder, 0x4000)
        # Block 20 answered after 2.5 s, its copy 1.5 s after that; block 21
        # (request 22) refused.
        self.sim = Simulator(self.env, self.work, "--baud", "57600", "--stall", "2:20:2500", "--stall",
                             "2:21:1500", "--write-error", "21")
        status = self.run_loader(["fw.mot", *self.ARGS, "-program", "-exit"])
        memory = self.sim.memory()
        if status == 0:
            self.assertEqual(memory[:len(data)], data, "status 0 with the target not holding the firmware")
        self.assertEqual(status, 1)

    def test_read_back_with_a_late_copy_writes_exactly_the_targets_bytes_or_fails(self):
        data = random.Random(9).randbytes(708)
        preload = os.path.join(self.work, "preload.bin")
        with open(preload, "wb") as f:
            f.write(data)
        self.sim = Simulator(self.env, self.work, "--memory", preload, "--baud", "57600", "--stall", "8:2:500",
                             "--stall", "8:3:1500")
        status = self.run_loader([*self.ARGS, f"-readback{RANGE_START:X}-{RANGE_START + 707:X}",
                                  "-saveasback.hex", "-exit"])
        if status == 0:
            self.assertEqual(hex_bytes(os.path.join(self.folder, "back.hex"), self.work), data)
        else:
            self.assertEqual(status, 1)

    def test_a_chattering_port_ends_auto_with_1_in_time(self):
        firmware(self.folder, 0x400)
        self.sim = Simulator(self.env, self.work, "--chatter", "300")
        started = time.monotonic()
        status = self.run_loader(["fw.mot", *self.ARGS, "-auto", "-exit"], timeout=60)
        self.assertEqual(status, 1)
        self.assertLess(time.monotonic() - started, 30)

    def test_data_between_the_ranges_ends_with_1_and_the_target_keeps_its_memory(self):
        # The firmware covers 0x800 bytes from range 1's start; range 1 holds
        # the first 0x400, range 2 begins 0x1000 bytes in: the rest lies
        # between them.
        firmware(self.folder, 0x800)
        held = random.Random(3).randbytes(0x400)
        preload = os.path.join(self.work, "preload.bin")
        with open(preload, "wb") as f:
            f.write(held)
        self.sim = Simulator(self.env, self.work, "--range1", f"{RANGE_START:X}:400", "--range2",
                             f"{RANGE_START + 0x1000:X}:400", "--memory", preload)
        status = self.run_loader(["fw.mot", *self.ARGS, "-auto", "-exit"])
        memory = self.sim.memory()
        self.assertEqual(status, 1)
        self.assertEqual(memory[:0x400], held, "the instrument was erased")


class HealthyTrace(SlowTargetBase):
    """What a healthy target sees stays as it was, frame for frame and in the
    same order, at every rate (the frames recorded with the last release;
    polls, whose number depends on timing, left out)."""

    GOLDEN = os.path.join(harness.ROOT, "tests", "tools", "golden", "healthy_auto.frames")

    def test_the_same_frames_at_9600_57600_and_115200(self):
        with open(self.GOLDEN) as f:
            golden = [line.strip() for line in f if line.strip()]
        for baud in (9600, 57600, 115200):
            with self.subTest(baud=baud):
                # The recorded run: 1200 bytes at 0x1000, range 1 at 1000:800.
                data = random.Random(5).randbytes(1200)
                raw = os.path.join(self.work, "fw.bin")
                with open(raw, "wb") as f:
                    f.write(data)
                subprocess.run([DATAFILE, raw, "--relocate", "1000", "--output",
                                os.path.join(self.folder, "fw.mot"), "--format", "mot"], check=True,
                               stdout=subprocess.DEVNULL)
                trace = os.path.join(self.work, f"trace{baud}")
                self.sim = Simulator(self.env, self.work, "--range1", "1000:800", "--baud", str(baud),
                                     "--trace", trace)
                with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
                    f.write(SETTINGS.replace(b"Baudrate = 57600", f"Baudrate = {baud}".encode()))
                status, _, _ = self.env.run(os.path.join(self.folder, "Tamrin.exe"),
                                            ["fw.mot", "-com5", f"-baudrate{baud}", f"-password{PASSWORD}", "-auto",
                                             "-readback1000-14AF", "-verify", "-exit"],
                                            timeout=120, cwd=self.folder)
                self.sim.stop()
                self.sim = None
                self.assertEqual(status, 0)
                frames, poll = [], False
                with open(trace) as f:
                    for line in f:
                        line = line.strip()
                        if line.startswith("<"):
                            poll = line.split()[7] == "00"
                        if not poll:
                            frames.append(line)
                self.assertEqual(frames, golden)


class SlowLine(SlowTargetBase):
    """Every rate the loader offers works: at 1200 baud a program frame needs
    2.3 s and a memory frame 1.2 s on the wire."""

    RATES = (1200, 2400, 4800)

    def test_auto_and_read_back(self):
        for baud in self.RATES:
            with self.subTest(baud=baud):
                data = firmware(self.folder, 0x100, seed=baud)
                self.sim = Simulator(self.env, self.work, "--range1", f"{RANGE_START:X}:100", "--baud", str(baud))
                status = self.run_loader(["fw.mot", "-com5", f"-baudrate{baud}", f"-password{PASSWORD}", "-auto",
                                          f"-readback{RANGE_START:X}-{RANGE_START + 0xFF:X}", "-saveasback.hex",
                                          "-exit"])
                memory = self.sim.memory()
                self.sim = None
                self.assertEqual(status, 0)
                self.assertEqual(memory, data)
                self.assertEqual(hex_bytes(os.path.join(self.folder, "back.hex"), self.work), data)

    def test_verify_all_bytes(self):
        for baud in self.RATES:
            with self.subTest(baud=baud):
                data = firmware(self.folder, 0x100, seed=baud + 1)
                preload = os.path.join(self.work, "preload.bin")
                with open(preload, "wb") as f:
                    f.write(data)
                self.sim = Simulator(self.env, self.work, "--range1", f"{RANGE_START:X}:100", "--baud", str(baud),
                                     "--memory", preload)
                self.fresh_settings()
                p = self.env.start_program(os.path.join(self.folder, "Tamrin.exe"),
                                           ["fw.mot", "-com5", f"-baudrate{baud}", f"-password{PASSWORD}"],
                                           cwd=self.folder)
                try:
                    self.env.x_window(TITLE, timeout=60)   # a window asked for during its creation may never answer
                    self.assertTrue(harness.wait_for(
                        lambda: "Connected with target" in self.env.winctl("tree", TITLE)[1], 60))
                    self.env.winctl("command", TITLE, "583")   # Target > Verify all bytes
                    # The progress dialog and then the notice carry the job's title.
                    self.assertTrue(harness.wait_for(
                        lambda: "All bytes verified" in self.env.winctl("tree", "Verify all bytes")[1], 60),
                        self.env.winctl("tree", TITLE)[1])
                    self.env.winctl("key", "Verify all bytes", "0x0D")
                    log = self.env.winctl("tree", TITLE)[1]
                    self.assertIn("Verify all bytes succeed", log)
                    self.assertNotIn("Retry:", log)
                    self.env.winctl("close", TITLE)
                    self.assertEqual(p.wait(timeout=30), 0)
                finally:
                    p.kill()
                    self.sim.stop()
                    self.sim = None


if __name__ == "__main__":
    unittest.main()

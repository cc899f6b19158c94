"""kflash on the production bench, against bootloader simulators (btlsim) on
ptys whose links come and go in a watched folder: the station (--watch), the
search for instruments (-device auto, --list) and the report (--report).
Run by CTest with the paths of kflash and btlsim."""

import datetime
import fcntl
import hashlib
import json
import os
import pty
import random
import re
import select
import signal
import socket
import subprocess
import struct
import sys
import termios
import threading
import time
import tty
import unittest

import kflash_cli_test as base
from firmware_files import crc16
from kflash_cli_test import KflashTest, Sim
from record_schema import schema_errors

RANGE_START, RANGE_LENGTH = base.RANGE_START, base.RANGE_LENGTH

RECORD_FIELDS = ["started", "ended", "station", "operator", "device", "stable_name", "target", "unit_id", "target_crc",
                 "firmware", "baud", "options", "settings", "connect_attempts", "jobs", "result", "status",
                 "failed_step", "message", "reason", "seconds", "bytes", "bytes_per_second", "kflash"]
JOB_FIELDS = ["step", "result", "seconds", "bytes", "bytes_per_second", "requests", "retries", "sync_reads",
              "in_doubt", "bytes_proven", "target_said", "address", "value", "message"]


def connect_frame(password):
    data = password.encode()
    return bytes([0x68, len(data), len(data), 0x68, 0, 0, 0]) + data + bytes([sum(data) & 0xFF, 0x16])


class Output:
    """Reads a process's stdout on a thread; the test waits for lines."""

    def __init__(self, stream):
        self.text = ""
        self.lock = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        while True:
            chunk = os.read(stream.fileno(), 4096)
            with self.lock:
                if not chunk:
                    self.lock.notify_all()
                    return
                self.text += chunk.decode(errors="replace")
                self.lock.notify_all()

    def wait_for(self, pattern, count=1, seconds=30):
        """Waits until `pattern` (a regular expression, multi-line) has come
        `count` times; the matches."""
        deadline = time.monotonic() + seconds
        with self.lock:
            while True:
                found = list(re.finditer(pattern, self.text, re.M))
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or not self.thread.is_alive():
                    raise AssertionError("no %d x %r in:\n%s" % (count, pattern, self.text))
                self.lock.wait(min(left, 0.5))

    def all(self):
        self.thread.join(timeout=30)
        for password in base.PASSWORDS:
            assert password not in self.text, "a password in the output"
        return self.text


class GarbagePeer:
    """A device on a pty that answers whatever comes with bytes that mean
    nothing to a bootloader, and keeps what it received."""

    def __init__(self, link):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.link = link
        os.symlink(os.ttyname(self.slave), link)
        self.received = b""
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                continue
            self.received += chunk
            os.write(self.master, b"\x55\xaa\x13ATZ\r\nOK\r\n\x68\x01")

    def stop(self):
        self.running = False
        self.thread.join()
        os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)
        return self.received


class BenchTest(KflashTest):
    def setUp(self):
        super().setUp()
        self.watched = os.path.join(self.dir.name, "dev")
        os.mkdir(self.watched)
        self.report = os.path.join(self.dir.name, "flash.jsonl")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        super().tearDown()

    def plug(self, name, *extra, **kw):
        s = Sim(self.watched, name, *extra, files=self.dir.name, **kw)
        self.sims.append(s)
        return s

    def start(self, *args):
        proc = subprocess.Popen([base.KFLASH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=self.dir.name)
        self.procs.append(proc)
        return proc, Output(proc.stdout)

    def records(self):
        """The report: one JSON object per line, every field there, each
        valid against the record's schema."""
        with open(self.report) as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"), "every record ends its line")
        records = []
        for line in text.split("\n")[:-1]:
            r = json.loads(line)
            self.assertEqual(list(r), RECORD_FIELDS)
            for job in r["jobs"]:
                self.assertEqual(list(job), JOB_FIELDS)
            started, ended = (datetime.datetime.fromisoformat(r[k]) for k in ("started", "ended"))
            self.assertIsNotNone(started.tzinfo)
            self.assertLessEqual(started, ended)
            self.assertAlmostEqual((ended - started).total_seconds(), r["seconds"], delta=1.0)
            records.append(r)
        self.assertEqual(schema_errors(records), [])
        return records

    def assertRecordOfFlash(self, r, device, data, fw_path=None):
        crc = "%X" % crc16(data + b"\xff" * (RANGE_LENGTH - len(data)))
        self.assertEqual((r["device"], r["result"], r["status"], r["failed_step"], r["message"]),
                         (device, "ok", 0, None, None))
        self.assertEqual(r["target"], {"password_accepted": True, "bootloader_version": "1.12", "cpu": "RX62N",
                                       "application": "KALUNA",
                                       "ranges": [{"start": RANGE_START, "length": RANGE_LENGTH}]})
        self.assertEqual(r["target_crc"], crc, "as the target reported it")
        fw = r["firmware"]
        self.assertEqual((fw["bytes"], fw["crc"], fw["ranges"]),
                         (len(data), crc, [{"start": RANGE_START, "length": len(data)}]))
        self.assertTrue(os.path.isabs(fw["file"]))
        with open(fw["file"], "rb") as f:
            content = f.read()
        self.assertEqual((fw["sha256"], fw["file_size"]), (hashlib.sha256(content).hexdigest(), len(content)))
        self.assertEqual([(j["step"], j["result"]) for j in r["jobs"]],
                         [("Clear target", "ok"), ("Programming target", "ok"), ("Make valid", "ok"),
                          ("Get CRC", "ok")])
        program = r["jobs"][1]
        self.assertEqual(program["bytes"], len(data))
        self.assertGreater(program["bytes_per_second"], 0)
        self.assertGreaterEqual(program["requests"], len(data) // 236)
        self.assertEqual(r["bytes"], len(data))
        self.assertGreaterEqual(r["connect_attempts"], 1)
        self.assertIn("-auto", r["options"])
        self.assertEqual(r["station"], socket.gethostname())


class Station(BenchTest):
    def test_instruments_plugged_in_at_different_times(self):
        fw, data = self.firmware(3000)
        first = self.plug("a", password="QZR")   # there before the station starts
        proc, out = self.start(fw, "--watch", "--ports", os.path.join(self.watched, "*"), "-passwordQZR", "-auto",
                               "-exit,2500", "--report", self.report)
        a, b, c = (os.path.join(self.watched, n) for n in "abc")
        out.wait_for(r"^%s  done, CRC [0-9A-F]+, \d+ s$" % re.escape(a))

        # One refusing the password, one slow one unplugged in the middle of
        # its programming (its simulator killed, its link gone).
        refusing = self.plug("b", "--refuse-password", "1000000", password="QZR")
        slow = self.plug("c", password="QZR", baud=9600)
        out.wait_for(r"^\[%s\] Programming target: \d+%%" % re.escape(c))
        slow.kill()
        os.unlink(slow.link)
        # The line saw no acknowledge; the station saw why.
        out.wait_for(r"^%s  FAILED, CRC -, \d+ s - unplugged during Programming target \(Programming target failed: "
                     r"no acknowledge from the target\)$" % re.escape(c))

        # The first one unplugged, and a new instrument at the same path.
        first_memory, _ = first.stop()
        out.wait_for(r"^\[%s\] unplugged$" % re.escape(a))
        second = self.plug("a", password="QZR")
        out.wait_for(r"^%s  done, CRC [0-9A-F]+, \d+ s$" % re.escape(a), count=2)
        out.wait_for(r"^%s  FAILED, CRC -, \d+ s - Could not connect to target: the target refused the password$"
                     % re.escape(b))
        # Whatever stays plugged in is not flashed again.
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=30), 1)
        text = out.all()
        err_text = proc.stderr.read().decode()

        for device, runs in ((a, 2), (b, 1), (c, 1)):
            self.assertEqual(text.count("[%s] flashing\n" % device), runs, text)
        self.assertEqual(text.count("[%s] unplugged\n" % c), 1)
        table = text[text.index("\ndevice "):].strip("\n").split("\n")
        self.assertRegex(table[0], r"^device +result +CRC +bytes +time +message$")
        self.assertEqual([row.split()[:2] for row in table[1:-1]],
                         [[a, "done"], [b, "FAILED"], [c, "FAILED"], [a, "done"]]
                         if table[2].startswith(b) else
                         [[a, "done"], [c, "FAILED"], [b, "FAILED"], [a, "done"]], text)
        self.assertEqual(table[-1], "kflash: 2 of 4 runs done on 3 devices")
        self.assertRegex(text, r"\nkflash: 2 done, 2 failed\n")

        self.assertFlashed(first_memory, data)
        second_memory, second_stats = second.stop()
        self.assertFlashed(second_memory, data)
        self.assertEqual(second_stats["request 1"], 1, "cleared once: flashed once")
        refused_memory, refused_stats = refusing.stop()
        self.assertEqual(refused_memory, b"\xff" * RANGE_LENGTH)
        self.assertEqual([k for k in refused_stats if k.startswith("request")], ["request 0"])

        records = self.records()
        self.assertEqual(sorted(r["device"] for r in records), [a, a, b, c])
        for r in records:
            if r["device"] == a:
                self.assertRecordOfFlash(r, a, data)
        by_device = {r["device"]: r for r in records}
        # The unplug said where errors go, too.
        self.assertIn("[%s] Error: unplugged during Programming target" % c, err_text)
        self.assertEqual(
            {k: by_device[b][k] for k in ("result", "status", "target", "failed_step", "message", "jobs")},
            {"result": "failed", "status": 1, "target": {"password_accepted": False}, "failed_step": "Connect",
             "message": "Could not connect to target: the target refused the password", "jobs": []})
        lost = by_device[c]
        self.assertEqual((lost["result"], lost["status"], lost["failed_step"], lost["reason"]),
                         ("failed", 1, "Programming target", "unplugged"))
        self.assertTrue(lost["message"].startswith("unplugged during Programming target"), lost["message"])
        self.assertEqual((by_device[b]["reason"], by_device[a]["reason"]), ("password", None))
        self.assertEqual([(j["step"], j["result"]) for j in lost["jobs"]],
                         [("Clear target", "ok"), ("Programming target", "failed")])
        self.assertEqual(lost["jobs"][1]["message"], "Programming target failed: no acknowledge from the target")
        self.assertIsNone(lost["jobs"][1]["target_said"], "the target said nothing")
        self.assertGreaterEqual(lost["jobs"][1]["retries"], 2, "the block was sent again before it failed")
        self.assertLess(lost["jobs"][1]["bytes"], len(data))
        self.assertTrue(lost["target"]["password_accepted"])

    def test_a_file_that_is_no_serial_device_is_skipped_with_one_note(self):
        fw, data = self.firmware(500)
        notes = os.path.join(self.watched, "notes.txt")
        with open(notes, "w") as f:
            f.write("not an instrument\n")
        sim = self.plug("k", password="QZR")
        proc, out = self.start(fw, "--watch", "--ports", os.path.join(self.watched, "*"), "-passwordQZR", "-auto",
                               "--report", self.report)
        out.wait_for(r"^%s  done, CRC [0-9A-F]+, \d+ s$" % re.escape(sim.link))
        # The file changes, goes and comes again: told once each time it comes,
        # never flashed, never a failed instrument.
        with open(notes, "a") as f:
            f.write("more\n")
        os.rename(notes, notes + ".new")
        os.rename(notes + ".new", notes)
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=30), 0)
        text = out.all()
        note = "[%s] skipped: not a serial device (a regular file)\n" % notes
        self.assertEqual(text.count("[%s] " % notes), 2, text)
        self.assertIn(note, text)
        self.assertTrue(text.endswith("kflash: 1 of 1 devices done\n"), text)
        self.assertEqual([r["device"] for r in self.records()], [sim.link])
        memory, _ = sim.stop()
        self.assertFlashed(memory, data)

    def test_the_first_ctrl_c_lets_the_running_flash_end_the_second_cancels(self):
        fw, data = self.firmware(3000)
        running = self.plug("s", baud=9600)
        proc, out = self.start(fw, "--watch", "--ports", os.path.join(self.watched, "*"), "-auto")
        out.wait_for(r"^\[.*/s\] Programming target: \d+%")
        proc.send_signal(signal.SIGINT)
        out.wait_for(r"no new devices; Ctrl\+C again cancels$")
        late = self.plug("t")
        out.wait_for(r"^\[.*/t\] plugged in; not taken")
        self.assertEqual(proc.wait(timeout=30), 0)
        text = out.all()
        self.assertRegex(text, r"\n.*/s  done, CRC [0-9A-F]+, \d+ s\n")
        self.assertTrue(text.endswith("kflash: 1 of 1 devices done\n"), text)
        memory, _ = running.stop()
        self.assertFlashed(memory, data)
        _, stats = late.stop()
        self.assertEqual([k for k in stats if k.startswith("request")], [], "nothing was sent to it")

        # Twice: the running flash is cancelled at a frame boundary.
        again = self.plug("u", baud=9600)
        proc, out = self.start(fw, "--watch", "--ports", os.path.join(self.watched, "*"), "-auto")
        out.wait_for(r"^\[.*/u\] Programming target: \d+%")
        proc.send_signal(signal.SIGINT)
        out.wait_for(r"no new devices; Ctrl\+C again cancels$")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=30), 1)
        text = out.all()
        self.assertRegex(text, r"\n.*/u  cancelled, CRC -, \d+ s - Cancelled by SIGINT\n")
        self.assertNotIn("Program failed", text)
        self.assertTrue(text.endswith("kflash: 0 of 1 devices done\n"), text)
        _, stats = again.stop()
        self.assertEqual((stats["bad_requests"], stats["pending"]), (0, 0))

        # A SIGTERM (a service manager) cancels at once, and is named so.
        term = self.plug("v", baud=9600)
        proc, out = self.start(fw, "--watch", "--ports", os.path.join(self.watched, "*"), "-auto", "--report",
                               self.report)
        out.wait_for(r"^\[.*/v\] Programming target: \d+%")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=30), 1)
        text = out.all()
        self.assertRegex(text, r"\n.*/v  cancelled, CRC -, \d+ s - Cancelled by SIGTERM\n")
        [record] = self.records()
        self.assertEqual((record["result"], record["reason"], record["message"]),
                         ("cancelled", "cancelled", "Cancelled by SIGTERM"))
        term.stop()

    def test_a_terminal_shows_the_board_and_the_tally(self):
        fw, data = self.firmware(3000)
        sims = [self.plug(n, baud=38400) for n in ("x", "y")]
        master, slave = pty.openpty()
        # A terminal of 60 columns: the short names leave the percentage room.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 60, 0, 0))
        proc = subprocess.Popen([base.KFLASH, fw, "--watch", "--ports", os.path.join(self.watched, "*"),
                                 "-baudrate38400", "-auto"], stdout=slave, stderr=slave, cwd=self.dir.name)
        self.procs.append(proc)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + 60
        interrupted = False
        while time.monotonic() < deadline:
            if not interrupted and seen.count(b"done, CRC") >= 2 and b"2 done, 0 failed" in seen:
                proc.send_signal(signal.SIGINT)
                interrupted = True
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=30), 0, seen)
        text = seen.decode()
        # A line per device redrawn in place: the bar while it runs, its result at the end.
        self.assertRegex(text, r"\r\x1b\[Kx +Programming target \[#*\.*\] +\d+%")
        self.assertRegex(text, r"\r\x1b\[Ky +done, CRC [0-9A-F]+, \d+ s")
        # Every board line fits, and the bar keeps its width.
        bars = set()
        for line in re.split(r"\r\x1b\[K", text):
            line = line.split("\n")[0]
            if not re.match(r"([xy] |kflash: \d+ done)", line):
                continue   # a message above the board, such as the watched patterns
            self.assertLessEqual(len(line), 60, line)
            if re.match(r"[xy] +Programming target \[", line):
                self.assertRegex(line, r"\] +\d+%")
                bars.add(line.index("]"))
        self.assertEqual(len(bars), 1, bars)
        self.assertRegex(text, r"\r\x1b\[Kkflash: \d done, 0 failed, \d running")
        self.assertIn("\x1b[", text)
        self.assertNotIn("Programming target: 50%", text)   # no plain lines
        for s in sims:
            memory, _ = s.stop()
            self.assertFlashed(memory, data)


class Auto(BenchTest):
    def test_only_the_instrument_is_flashed_the_others_hear_one_connect_request(self):
        fw, data = self.firmware(2000)
        instrument = self.plug("k1", password="QZR")
        silent = self.plug("k2", "--silent", "--trace", os.path.join(self.dir.name, "silent.trace"),
                           password="QZR")
        garbage = GarbagePeer(os.path.join(self.watched, "k3"))
        pattern = os.path.join(self.watched, "k*")
        rc, out, err, _ = self.run_kflash(fw, "-device", "auto", "--ports", pattern, "-passwordQZR", "-auto",
                                          "--report", self.report)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertIn("%s: BTL V1.12, CPU RX62N, application KALUNA, range 1000-4FFF\n" % instrument.link, out)
        self.assertTrue(out.endswith("kflash: 1 of 1 devices done\n"), out)

        # --list asks the same way and flashes nothing.
        rc, listed, err, _ = self.run_kflash("--list", "--ports", pattern, "--password", "QZR")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(listed, "%s  BTL V1.12, CPU RX62N, application KALUNA, range 1000-4FFF\n"
                         % instrument.link)

        memory, stats = instrument.stop()
        self.assertFlashed(memory, data)
        self.assertEqual(stats["request 1"], 1)
        request = connect_frame("QZR")
        _, silent_stats = silent.stop()
        self.assertEqual({k: v for k, v in silent_stats.items() if k.startswith("request")}, {"request 0": 2})
        self.assertEqual((silent_stats["bad_requests"], silent_stats["pending"]), (0, 0))
        with open(os.path.join(self.dir.name, "silent.trace")) as f:
            self.assertEqual(f.read(), ("< " + " ".join("%02X" % b for b in request) + "\n") * 2)
        self.assertEqual(garbage.stop(), request * 2, "one connect request per look, nothing else")

        records = self.records()
        self.assertEqual(len(records), 1)
        self.assertRecordOfFlash(records[0], instrument.link, data)

    def test_nothing_that_answers(self):
        fw, _ = self.firmware(200)
        silent = self.plug("q1", "--silent")
        pattern = os.path.join(self.watched, "q*")
        # The look waits as long as a run's connect would: here --wait.
        for args in ([fw, "-device", "auto", "--ports", pattern, "-auto", "--wait", "1000"],
                     ["--list", "--ports", pattern, "-exit,1000"]):
            with self.subTest(args=args):
                rc, out, err, took = self.run_kflash(*args)
                self.assertEqual(rc, 1, out + err)
                self.assertRegex(err, r"no instrument answers on %s\n$" % re.escape(pattern))
                self.assertGreaterEqual(took, 1)
                self.assertLess(took, 3)
        _, stats = silent.stop()
        self.assertEqual(stats["request 0"], 2)

    def test_an_instrument_that_answers_late_is_found(self):
        # At 115200 baud one read of the connect reply allows 50 ms; this
        # bootloader answers after 300 ms, within the run's --wait.
        fw, data = self.firmware(700)
        late = self.plug("s1", "--late", "300:1", baud=115200)
        pattern = os.path.join(self.watched, "s*")
        rc, listed, err, _ = self.run_kflash("--list", "--ports", pattern, "--baud", "115200", "--wait", "3000")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(listed, "%s  BTL V1.12, CPU RX62N, application KALUNA, range 1000-4FFF\n" % late.link)
        late.stop()
        late = self.plug("s1", "--late", "300:1", baud=115200)
        rc, out, err, _ = self.run_kflash(fw, "-device", "auto", "--ports", pattern, "--baud", "115200", "--wait",
                                          "3000", "--auto")
        self.assertEqual((rc, err), (0, ""), out)
        self.assertTrue(out.endswith("kflash: 1 of 1 devices done\n"), out)
        memory, stats = late.stop()
        self.assertFlashed(memory, data)
        self.assertEqual(stats["bad_requests"], 0)


class Report(BenchTest):
    def test_a_single_run_appends_its_record_and_names_what_failed(self):
        fw, data = self.firmware(1500)
        crc = "%X" % crc16(data + b"\xff" * (RANGE_LENGTH - len(data)))
        cases = [
            # (simulator options, kflash options)
            ([], ["--station", "bench 7", "--operator", "A. Muster"]),
            (["--wrong-crc", "1"], []),
            (["--refuse-password", "1000000"], ["-exit,1500"]),
            (["--write-error", "2"], []),
        ]
        for sim_args, args in cases:
            sim = self.sim(*sim_args)
            rc, _, _, _ = self.run_kflash(fw, "-device", sim.link, "-auto", "--report", self.report, *args)
            self.assertEqual(rc, 0 if not sim_args else 1, sim_args)
            sim.stop()
        good, wrong, refused, refusing_block = self.records()
        self.assertRecordOfFlash(dict(good, station=socket.gethostname()), self.sims[0].link, data)
        self.assertEqual((good["result"], good["station"], good["operator"]), ("ok", "bench 7", "A. Muster"))

        # A checksum that differs: both of them named.
        self.assertEqual((wrong["result"], wrong["status"], wrong["failed_step"]), ("failed", 1, "Verify checksum"))
        m = re.fullmatch(r"Verify checksum failed: the target reports CRC ([0-9A-F]+), the data's is (\w+)",
                         wrong["message"])
        self.assertIsNotNone(m, wrong["message"])
        self.assertEqual((m.group(2), wrong["firmware"]["crc"], wrong["target_crc"]), (crc, crc, m.group(1)))
        self.assertNotEqual(m.group(1), crc)
        self.assertEqual([j["result"] for j in wrong["jobs"]], ["ok"] * 4)

        # A refused password: what the target said.
        self.assertEqual({k: refused[k] for k in ("result", "failed_step", "message", "target", "jobs")},
                         {"result": "failed", "failed_step": "Connect",
                          "message": "Could not connect to target: the target refused the password",
                          "target": {"password_accepted": False}, "jobs": []})
        self.assertGreaterEqual(refused["connect_attempts"], 1)

        # A block the target refused: where, and its code.
        program = refusing_block["jobs"][1]
        self.assertEqual((refusing_block["failed_step"], refusing_block["message"]),
                         ("Programming target",
                          "Programming target failed at address 11D8: the target refused it with code A5"))
        self.assertEqual((program["result"], program["target_said"], program["address"], program["value"]),
                         ("failed", "refused", 0x11D8, 0xA5))
        self.assertIsNone(refusing_block["target_crc"])

    def test_each_reason_on_stderr_and_in_the_record(self):
        """The failures a single run's record can tell, beside those of the
        fault table (kflash_cli_test) and of the station: each says why on
        stderr, and its record names the reason from the schema's set."""
        fw, data = self.firmware(1500)
        folder = self.dir.name
        garbage = os.path.join(folder, "garbage.dat")
        with open(garbage, "wb") as f:
            f.write(b"no firmware\r\n")
        plain = os.path.join(folder, "plain.txt")
        with open(plain, "w") as f:
            f.write("no tty\n")
        weak = "%X" % (RANGE_START + 0x10)
        # (simulator options, kflash arguments ({link}: the simulator), reason, stderr)
        cases = [
            ([], [garbage, "-device", "{link}", "-auto"], "firmware",
             "Error: Firmware refused: Data at 0 lies outside the application range"),
            ([], [fw, "-device", plain, "-auto"], "port", "Error: Port not available: %s: not a serial device" % plain),
            (["--weak-cell", weak], [fw, "-device", "{link}", "-auto", "--verify-read"], "verify",
             "Error: Verify error, FF at %s" % weak),
            ([], ["-device", "{link}", "-readback1000-10FF", "-saveas" + os.path.join(folder, "no", "such", "x.mot")],
             "data", "Error: Could not write file."),
            (["--silent"], [fw, "-device", "{link}", "-auto", "-exit,1000"], "connect",
             "Error: Could not connect to target"),
        ]
        records = []
        for sim_args, args, reason, text in cases:
            with self.subTest(reason=reason):
                sim = self.sim(*sim_args)
                before = len(self.records()) if os.path.exists(self.report) else 0
                rc, out, err, _ = self.run_kflash(*[a.replace("{link}", sim.link) for a in args],
                                                  "--report", self.report)
                sim.stop()
                self.assertEqual(rc, 1, out + err)
                self.assertIn(text, err)
                [record] = self.records()[before:]
                self.assertEqual((record["result"], record["reason"]), ("failed", reason), record)
                self.assertTrue(record["message"])
                records.append(record)
        self.assertEqual(schema_errors(records), [])

    def test_the_schema_refuses_what_a_record_must_not_be(self):
        fw, _ = self.firmware(300)
        sim = self.sim()
        rc, _, err, _ = self.run_kflash(fw, "-device", sim.link, "-auto", "--report", self.report)
        self.assertEqual((rc, err), (0, ""))
        [good] = self.records()
        broken = [
            ("an old spelling of the result", {"result": "done"}),
            ("a range in another form", {"firmware": dict(good["firmware"], ranges="1000-112B")}),
            ("a time without milliseconds", {"started": good["started"][:19] + good["started"][23:]}),
            ("a success with a message", {"message": "no"}),
            ("a failure without one", {"result": "failed", "status": 1}),
            ("a failure without its reason", {"result": "failed", "status": 1, "message": "x"}),
            ("a reason outside the set", {"result": "failed", "status": 1, "message": "x", "reason": "bad luck"}),
            ("a success with a reason", {"reason": "write"}),
            ("a field of its own", {"extra": 1}),
            ("a job result of the past", {"jobs": [dict(good["jobs"][0], result="error")]}),
        ]
        errors = schema_errors([dict(good, **change) for _, change in broken])
        for i, (what, _) in enumerate(broken):
            with self.subTest(what):
                self.assertTrue([e for e in errors if e.startswith("record %d " % i)], errors)
        missing = dict(good)
        del missing["operator"]
        self.assertTrue(schema_errors([missing]))

    def test_a_report_file_without_its_last_line_end_keeps_that_line(self):
        fw, data = self.firmware(300)
        with open(self.report, "wb") as f:
            f.write(b'{"partial": true}')
        sim = self.sim()
        rc, out, err, _ = self.run_kflash(fw, "-device", sim.link, "-auto", "--report", self.report)
        self.assertEqual((rc, err), (0, ""), out)
        with open(self.report) as f:
            first, second, end = f.read().split("\n")
        self.assertEqual((first, end), ('{"partial": true}', ""))
        self.assertRecordOfFlash(json.loads(second), sim.link, data)

    def test_a_report_on_a_full_file_system(self):
        """The record is the gate: a run whose record is not on the disk
        whole failed, and the file keeps only whole lines."""
        fw, data = self.firmware(2000)
        # How long one record is, on a disk with room.
        sim = self.plug("sim0")
        rc, _, _, _ = self.run_kflash(fw, "-device", sim.link, "-auto", "--report", self.report)
        self.assertEqual(rc, 0)
        with open(self.report, "rb") as f:
            length = len(f.read())
        os.unlink(self.report)
        page = 4096
        room = length * 3 // 2   # a record and a half
        pages = room // page + 1
        mount = os.path.join(self.dir.name, "small")
        os.mkdir(mount)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % ((pages + 4) * page), "tmpfs", mount],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            self.skipTest("cannot mount a small file system here: " + r.stderr.decode().strip())
        try:
            report = os.path.join(mount, "flash.jsonl")
            old = b'{"old": "' + b"x" * (pages * page - room - 12) + b'"}\n'
            with open(report, "wb") as f:
                f.write(old)
            # Everything else is taken: the report may grow by `room` bytes.
            with open(os.path.join(mount, "filler"), "wb", buffering=0) as f:
                for chunk in (page, 1):
                    try:
                        while True:
                            f.write(b"\0" * chunk)
                    except OSError:
                        pass
            sims = [self.plug("sim%d" % i) for i in range(1, 4)]
            args = [fw, "-auto", "--report", report]
            for s in sims:
                args += ["-device", s.link]
            rc, out, err, _ = self.run_kflash(*args)
            self.assertEqual(rc, 1, out + err)
            with open(report, "rb") as f:
                text = f.read()
            self.assertTrue(text.startswith(old) and text.endswith(b"\n"), text[-200:])
            kept = [json.loads(line) for line in text[len(old):].decode().split("\n")[:-1]]
            self.assertEqual(len(kept), 1, "one record had room, the others none")
            self.assertEqual(schema_errors(kept), [])
            lost = [s.link for s in sims if s.link != kept[0]["device"]]
            for device in lost:
                self.assertRegex(out, r"(?m)^%s +FAILED .*Could not write the record of %s to the report file "
                                 % (re.escape(device), re.escape(device)))
                self.assertIn("[%s] Error: Could not write the record of %s" % (device, device), err)
            self.assertIn("kflash: 1 of 3 devices done\n", out)

            # A single run: FAILED in its last line, its reason on stderr.
            rc, out, err, _ = self.run_kflash(fw, "-device", sims[0].link, "-auto", "--report", report)
            self.assertEqual(rc, 1, out + err)
            last = out.rstrip("\n").split("\n")[-1]
            self.assertTrue(last.startswith("kflash: FAILED: "), last)
            self.assertIn("Could not write the record of %s to the report file %s: " % (sims[0].link, report),
                          last)
            self.assertIn("Error: Could not write the record of", err)
            with open(report, "rb") as f:
                self.assertEqual(f.read(), text, "nothing of the lost record stays")
        finally:
            subprocess.run(["umount", mount], timeout=30)

    def test_unit_id_is_read_from_each_instrument_before_it_changes(self):
        """The factory keeps each instrument's serial number at 8000 (range
        2): every record carries its own instrument's, read before the clear."""
        fw, data = self.firmware(1000)
        serials = [b"SN-0041\x00", b"SN-0042\x00", b"SN-0043\xff"]
        sims = []
        for i, serial in enumerate(serials):
            memory = os.path.join(self.dir.name, "unit%d.mot" % i)
            with open(memory, "wb") as f:
                f.write(base.srecords(0x8000, serial))
            sims.append(self.plug("u%d" % i, "--range2", "8000:100", "--memory", memory))
        proc, out = self.start(fw, "--watch", "--ports", os.path.join(self.watched, "*"), "-auto",
                               "--unit-id", "8000:8", "--report", self.report)
        for s in sims:
            out.wait_for(r"^%s  done, CRC [0-9A-F]+, \d+ s$" % re.escape(s.link))
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=30), 0)
        text = out.all()
        by_device = {r["device"]: r for r in self.records()}
        for s, serial in zip(sims, serials):
            unit = by_device[s.link]["unit_id"]
            self.assertEqual(unit, {"address": 0x8000, "length": 8, "hex": serial.hex().upper(),
                                    "text": serial[:7].decode() + "."})
            self.assertIn("[%s] Unit id: %s. (%s)\n" % (s.link, serial[:7].decode(), serial.hex().upper()), text)
            # Read before the clear: the first job, and the clear after it.
            self.assertEqual([j["step"] for j in by_device[s.link]["jobs"]][:2][1], "Clear target")
            memory, _ = s.stop()
            self.assertFlashed(memory[:RANGE_LENGTH], data)

        # Without --unit-id, nothing is read and the record says so.
        sim = self.sim()
        rc, _, _, _ = self.run_kflash(fw, "-device", sim.link, "-auto", "--report", self.report)
        self.assertEqual(rc, 0)
        self.assertIsNone(self.records()[-1]["unit_id"])

    def test_a_run_that_crashes_leaves_every_other_record_whole(self):
        fw, data = self.firmware(3000)
        sims = [self.sim(baud=9600) for _ in range(2)]
        proc, out = self.start(fw, "-device", sims[0].link, "-device", sims[1].link, "-auto", "--report",
                               self.report)
        for s in sims:
            out.wait_for(r"^\[%s\] Programming target: \d+%%" % re.escape(s.link))
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            children = [int(p) for p in f.read().split()]
        victim = None
        for pid in children:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if sims[0].link.encode() in f.read().split(b"\0"):
                    victim = pid
        self.assertIsNotNone(victim)
        os.kill(victim, signal.SIGKILL)
        self.assertEqual(proc.wait(timeout=60), 1)
        out.all()
        records = self.records()
        self.assertEqual(len(records), 2)
        by_device = {r["device"]: r for r in records}
        crashed = by_device[sims[0].link]
        self.assertEqual((crashed["result"], crashed["status"], crashed["message"]),
                         ("failed", 137, "ended by signal 9"))
        self.assertRecordOfFlash(by_device[sims[1].link], sims[1].link, data)
        memory, _ = sims[1].stop()
        self.assertFlashed(memory, data)


if __name__ == "__main__":
    base.KFLASH, base.BTLSIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)

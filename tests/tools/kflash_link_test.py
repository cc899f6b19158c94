"""The link against an adversary: kflash and a bootloader simulator (btlsim)
on a pty that loses answers, sends stray bytes and frames, answers late or
twice, corrupts a cell written twice, and falls silent on a noisy line. In
every row the simulator's memory is compared with the firmware: no run ends
with status 0 while the memory (or for -auto the valid flag) is wrong, every
run ends within its bound, and where the target survives the hiccup the run
ends in success. Run by CTest with the paths of kflash and btlsim."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kflash_cli_test as base  # noqa: E402
from kflash_cli_test import RANGE_START, KflashTest  # noqa: E402

# Six program blocks: five of 236 bytes and one of 20.
SIZE = 5 * 236 + 20


def reply(code, data):
    """A reply frame as btlsim's --inject-frame takes it, in hex."""
    frame = bytes([0x68, len(data), len(data), 0x68, 0x80, 0x00, code]) + bytes(data)
    frame += bytes([(0x80 + code + sum(data)) & 0xFF, 0x16])
    return frame.hex().upper()


def identity_data(start, length):
    """The data of an identity frame: password accepted, version 1.12, CPU
    RX62N, application KALUNA, one range."""
    d = [0, 112, 0, 0, 0, 5] + list(b"RX62N") + [6] + list(b"KALUNA")
    for v in (start, length):
        d += list(v.to_bytes(4, "little"))
    return d


def block_base(n):
    return RANGE_START + 236 * n


# (name, rates (None: unpaced), simulator options, kflash job options,
#  expected status (None: either, as long as a 0 holds the firmware),
#  texts expected in stdout + stderr, seconds at most)
CASES = [
    # 1. A missing answer and a stray byte must not cancel out.
    ("a stray acknowledge, then the last block refused", [None, 57600],
     ["--stray-ack", "60:1:0", "--write-error", "5"], ["-program"], 1,
     ["Programming target failed"], 30),
    ("a request ignored and a stray acknowledge 40 ms later", [None, 57600],
     ["--ignore", "2:2", "--stray-ack", "40:1:2"], ["-program"], None, [], 30),
    ("the same before make valid", [None, 57600],
     ["--ignore", "2:2", "--stray-ack", "40:1:2"], ["-program", "-makevalid"], None, [], 30),
    ("a copy of an answer, then the last block refused", [None, 57600],
     ["--faults-from", "4:2", "--double-reply", "1", "--write-error", "5"], ["-program"], 1,
     ["Programming target failed"], 30),
    # 2. No answer counts before its request has left the wire.
    ("1200 baud: stray acknowledges every 300 ms, one block refused", [1200],
     ["--stray-ack", "300:40:0", "--write-error", "2"], ["-program"], 1,
     ["Programming target failed"], 90),
    # 4. A block that went out twice is read back.
    ("a stalled block sent again corrupts a cell written twice", [None, 57600],
     ["--stall", "2:1:2500", "--ecc-cell", "%X" % (block_base(1) + 20)], ["-program"], None, [], 40),
    ("a stalled block sent again on a healthy flash", [None, 57600],
     ["--stall", "2:1:2500"], ["-program"], 0, ["Programming target succeed"], 40),
    # 5. Only an identity is an identity.
    ("a memory frame shaped like an identity in two polls", [None, 57600],
     ["--inject-frame", "1:%s:0" % reply(8, identity_data(0x10000, 0x800)),
      "--inject-frame", "2:%s:0" % reply(8, identity_data(0x10000, 0x800))],
     ["-auto"], 0, ["Make valid succeed"], 30),
    # 6. A noisy line after the target fell silent ends by its bound.
    ("silent after the fifth block, noise every 100 ms", [57600],
     ["--disconnect-after", "5", "--noise", "100"], ["-program"], 1,
     ["Programming target failed"], 60),
    # 8. One glitch does not fail a read job that can go on.
    ("a torn memory frame during --verify-read", [None, 57600],
     ["--faults-from", "0:8", "--cut-reply", "1"], ["-program", "--verify-read"], 0,
     ["Verify loaded program succeed"], 30),
    ("a stray byte before a read's answer", [None, 57600],
     ["--inject-frame", "0:90:8"], ["-program", "--verify-read"], 0,
     ["Verify loaded program succeed"], 30),
    ("a memory frame sent twice", [None, 57600],
     ["--faults-from", "1:8", "--double-reply", "1"], ["-program", "--verify-read"], 0,
     ["Verify loaded program succeed"], 30),
    ("a lost answer in the CRC sequence", [None, 57600],
     ["--faults-from", "1:5", "--drop-reply", "1"], ["-auto"], 0, ["Make valid succeed"], 30),
    # 9. The reason is the reason.
    ("no acknowledge for a block names the block", [57600],
     ["--disconnect-after", "2"], ["-program"], 1, ["%X" % block_base(2)], 40),
    ("a stray frame at connect on a healthy target", [None, 57600],
     ["--inject-frame", "0:%s:0" % reply(2, [0, 0, 0, 1, 0, 0x55])], ["-auto"], 0,
     ["Make valid succeed"], 30),
]

# 7. A target slow to wake: the first N replies 300 ms late, then healthy.
CASES += [("the first %d replies 300 ms late" % n, [None, 57600], ["--late", "300:%d" % n], ["-auto"], 0,
           ["Make valid succeed"], 40) for n in range(2, 7)]


class LinkFaults(KflashTest):
    def run_case(self, name, rate, sim_args, job, status, texts, limit):
        fw, data = self.firmware(SIZE)
        sim = self.sim(*sim_args, baud=rate)
        rate_args = ["-baudrate%d" % rate] if rate else []
        rc, out, err, took = self.run_kflash(fw, "-device", sim.link, *rate_args, *job, timeout=limit + 30)
        memory, stats = sim.stop()
        held = memory[:len(data)] == data and memory[len(data):] == b"\xff" * (len(memory) - len(data))
        both = out + err
        if rc == 0:
            self.assertTrue(held, "status 0 with the memory wrong\n" + both)
            if "-auto" in job or "-makevalid" in job:
                self.assertEqual(stats.get("valid"), 1, "status 0 with the valid flag clear\n" + both)
        else:
            self.assertEqual(rc, 1, both)
            # A failure names its step and cause on standard error.
            self.assertNotEqual(err.strip(), "", both)
        if status is not None:
            self.assertEqual(rc, status, both)
        for text in texts:
            self.assertIn(text, both)
        self.assertNotIn("Error occured: 0 on address 0", both)
        self.assertLess(took, limit, both)
        return rc, held

    def test_no_fault_passes_for_success(self):
        for name, rates, sim_args, job, status, texts, limit in CASES:
            for rate in rates:
                with self.subTest(name, rate=rate or "unpaced"):
                    self.run_case(name, rate, sim_args, job, status, texts, limit)


if __name__ == "__main__":
    base.KFLASH, base.BTLSIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)

"""The datafile tool as a user runs it: what it prints, the files it writes
and its exit status. Run by CTest with the tool's path as argument."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None

HEX = b":0400100001020304E2\r\n:00000001FF\r\n"


def header(name):
    """The S0 record datafile puts in front of an S-record file it writes."""
    data = name.encode()
    body = bytes([len(data) + 3, 0, 0]) + data
    return b"S0" + body.hex().upper().encode() + b"%02X\r\n" % (~sum(body) & 0xFF)


class DatafileCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name, content=None):
        p = os.path.join(self.dir.name, name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        return p

    def run_tool(self, *args):
        r = subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60, cwd=self.dir.name)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def test_open_prints_what_the_loader_logs(self):
        src = self.path("fw.hex", HEX)
        rc, out, err = self.run_tool(src)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, f"File opened: {src}\nNumber of bytes: 4\nRange of file: 10 - 13\n")

    def test_relocate_delete_and_convert(self):
        src = self.path("fw.hex", HEX)
        mot = self.path("moved.mot")
        bin_ = self.path("cut.bin")
        cases = [
            # (args, expected file, expected bytes or None, expected range line)
            ([src, "--relocate", "-10", "--output", mot], mot,
             header("moved.mot") + b"S107000001020304EE\r\nS9030000FC\r\n", "Range of file: 10 - 13"),
            ([mot, "--delete", "1-2", "--output", bin_], bin_, b"\x01\xff\xff\x04", "Range of file: 0 - 3"),
            ([src, "--relocate", "0x1000", "--output", self.path("up.bin"), "--format", "bin"],
             self.path("up.bin"), b"\x01\x02\x03\x04", "Range of file: 10 - 13"),
        ]
        for args, out_file, expected, range_line in cases:
            with self.subTest(args=args[1:]):
                rc, out, err = self.run_tool(*args)
                self.assertEqual((rc, err), (0, ""))
                self.assertIn(range_line, out)
                with open(out_file, "rb") as f:
                    data = f.read()
                self.assertEqual(data, expected)
        # The moved S-record file reads back at its new place.
        rc, out, _ = self.run_tool(mot)
        self.assertEqual(rc, 0)
        self.assertIn("Range of file: 0 - 3", out)
        self.assertEqual(header("moved.mot"), b"S00C00006D6F7665642E6D6F745A\r\n")

    @unittest.skipUnless(shutil.which("srec_cat"), "srecord is not installed")
    def test_srec_cat_reads_the_s_records_without_a_warning(self):
        src = self.path("fw.bin", random.Random(3).randbytes(3000))
        mot = self.path("fw.mot")
        self.assertEqual(self.run_tool(src, "--relocate", "8000", "--output", mot)[0], 0)
        r = subprocess.run(["srec_cat", mot, "-o", self.path("back.bin"), "-binary"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))

    def test_reader_errors_exit_1_with_the_readers_text(self):
        cases = [
            (b":0400100001020304E2\r\n:04001400010203G4E2\r\n:00000001FF\r\n",
             "Error in line 2: Expected Hex character : 0..9, A..F"),
            (None, "Could not open file [{path}]\nFile not found!"),
        ]
        for content, message in cases:
            with self.subTest(message=message):
                src = self.path("bad.hex" if content else "missing.hex", content)
                rc, out, err = self.run_tool(src)
                self.assertEqual(rc, 1)
                self.assertEqual(err.strip(), message.format(path=src))

    def crc_line(self, *args):
        rc, out, err = self.run_tool(*args)
        self.assertEqual((rc, err), (0, ""), args)
        lines = [line for line in out.splitlines() if line.startswith("CRC")]
        self.assertEqual(len(lines), 1, out)
        return lines[0]

    def test_crc_is_the_one_the_loader_logs_for_the_target(self):
        # The demo run of scripts/flash: 32 KiB at 8000 into an instrument with 64 KiB
        # at 8000; the real loader logged "CRC of loaded file: 97C8" and the
        # target reported the same.
        raw = self.path("demo.bin", random.Random(7).randbytes(32768))
        demo = self.path("demo.mot")
        self.assertEqual(self.run_tool(raw, "--relocate", "8000", "--output", demo)[0], 0)
        self.assertEqual(self.crc_line(demo, "--range1", "8000:10000"), "CRC over 8000 - 17FFF: 97C8")

    def test_crc_counts_missing_bytes_as_erased_and_takes_range_1_then_range_2(self):
        # Data at 100-103 and 108-10B; the same bytes with the gap and the
        # rest of the ranges written out as FF must give the same CRC.
        gappy = self.path("gappy.hex", b":0401000001020304F1\r\n:0401080005060708D9\r\n:00000001FF\r\n")
        full = self.path("full.bin", b"\x01\x02\x03\x04" + b"\xff" * 4 + b"\x05\x06\x07\x08" + b"\xff" * 4)
        whole = self.crc_line(full, "--relocate", "100", "--crc").split(": ")[1]
        cases = [
            ("one range over both areas and the tail", ["--range1", "100:10"], "100 - 10F"),
            ("the same as two ranges in a row", ["--range1", "100:6", "--range2", "106:A"], "100 - 105, 106 - 10F"),
        ]
        for what, args, over in cases:
            with self.subTest(what):
                self.assertEqual(self.crc_line(gappy, *args), f"CRC over {over}: {whole}")
        # Range 2 comes after range 1 whatever their addresses: swapped, another sum.
        swapped = self.crc_line(gappy, "--range1", "106:A", "--range2", "100:6")
        self.assertNotEqual(swapped.split(": ")[1], whole)
        # Without ranges: from the lowest to the highest address, the gap as FF.
        self.assertEqual(self.crc_line(gappy, "--crc"),
                         "CRC over 100 - 10B: " + self.crc_line(full, "--relocate", "100", "--range1", "100:C")
                         .split(": ")[1])

    def test_areas_and_crc_describe_the_data_after_relocate_and_delete(self):
        src = self.path("fw.hex", HEX)
        rc, out, err = self.run_tool(src, "--relocate", "1000", "--delete", "1011-1012", "--areas", "--crc")
        self.assertEqual((rc, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[1:3], ["Number of bytes: 4", "Range of file: 10 - 13"])
        self.assertEqual(lines[3:5], ["Area: 1010 - 1010, 1 bytes", "Area: 1013 - 1013, 1 bytes"])
        self.assertRegex(lines[5], r"^CRC over 1010 - 1013: [0-9A-F]{4}$")
        empty = self.path("empty.hex", b":00000001FF\r\n")
        self.assertEqual(self.crc_line(empty, "--crc"), "CRC: no data")

    def test_help_goes_to_stdout_and_exits_0(self):
        rc, out, err = self.run_tool("--help")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith("usage: datafile"), out)
        for option in ("--relocate", "--delete", "--areas", "--crc", "--range1", "--range2", "--output", "--format"):
            self.assertIn(option, out)

    def test_bad_arguments_say_what_is_wrong_before_the_usage_and_exit_2(self):
        src = self.path("fw.hex", HEX)
        txt = self.path("x.txt")
        cases = [
            ([], "no input file"),
            ([src, "--relocate"], "--relocate needs a value"),
            ([src, "--relocate", "xyz"],
             "--relocate xyz: expected a hexadecimal offset of at most 8 digits, - when negative"),
            ([src, "--delete", "5"], "--delete 5: expected START-END, hexadecimal, START not above END"),
            ([src, "--output", txt], f"--output {txt}: no format for its extension (.hex, .mot, .bin); give --format"),
            ([src, "--format", "hex"], "--format needs --output"),
            ([src, "--output", txt, "--format", "srec"], "--format srec: expected hex, mot or bin"),
            ([src, "--bogus"], "unknown option --bogus"),
            ([src, src], "one input file only: " + src),
            ([src, "--range1", "8000"], "--range1 8000: expected START:LENGTH, hexadecimal, LENGTH not 0"),
            ([src, "--range1", "8000:0"], "--range1 8000:0: expected START:LENGTH, hexadecimal, LENGTH not 0"),
            ([src, "--range1", "8000:"], "--range1 8000:: expected START:LENGTH, hexadecimal, LENGTH not 0"),
            ([src, "--range2", "8000:100"], "--range2 needs --range1"),
        ]
        for args, error in cases:
            with self.subTest(args=args[1:]):
                rc, out, err = self.run_tool(*args)
                self.assertEqual((rc, out), (2, ""))
                lines = err.split("\n")
                self.assertEqual(lines[0], "datafile: " + error)
                self.assertEqual(lines[1], "usage: datafile INPUT [options]")


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()

#!/usr/bin/env python3
"""kflash flashing one instrument and then sixteen at once: 64 KiB of
firmware at 115200 baud into bootloader simulators paced at the line rate
(btlsim --baud, 11 bit times per byte both ways). Prints the whole run of
each, the many against the one (goal: within 10 %), the programming
throughput of every device as a fraction of what the wire allows, and the CPU
time kflash itself took, the parent and all its children, per instrument as a
share of one core over the run (goal: under 1 %). Last, one instrument
with --verify-read: what the byte-for-byte proof after Auto costs, against
the run without it and against the wire time of the reads. And one
instrument whose replies reach the host in 16 ms slices (btlsim
--reply-slices 16), as a USB serial adapter hands them on when its driver
was not asked for low latency: what the slices cost a flash.

    python3 bench/kflash/kflash_bench.py [BUILD_DIR] [BYTES] [BAUD] [COUNT]

BUILD_DIR defaults to build/native (kflash and btlsim are taken from there)."""

import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BASE = 0x10000

sys.path.insert(0, os.path.join(ROOT, "tests"))
from firmware_files import srecords  # noqa: E402


def program_wire_seconds(size, baud):
    """The program job's exchanges on the wire: per block of at most 236
    bytes a request of 9 + 4 + the block rounded up to whole words, and the
    one-byte acknowledge; 11 bit times per byte."""
    wire = 0
    left = size
    while left > 0:
        n = min(left, 236)
        wire += 9 + 4 + ((n + 3) & ~3) + 1
        left -= n
    return wire * 11.0 / baud


def read_wire_seconds(size, baud):
    """Verify loaded program's reads on the wire: per chunk of at most 120
    bytes a request of 9 + 5 bytes and a reply of 9 + 6 + the chunk."""
    wire = 0
    left = size
    while left > 0:
        n = min(left, 120)
        wire += 9 + 5 + 9 + 6 + n
        left -= n
    return wire * 11.0 / baud


def run(kflash, btlsim, folder, firmware, data, count, baud, extra=(), sim_extra=()):
    sims, links = [], []
    for i in range(count):
        link = os.path.join(folder, "sim%d-%d" % (count, i))
        dump = link + ".dump"
        sims.append((subprocess.Popen([btlsim, "--link", link, "--range1", "%X:%X" % (BASE, len(data)),
                                       "--baud", str(baud), "--dump", dump, *sim_extra],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), dump))
        links.append(link)
    while not all(os.path.exists(l) for l in links):
        time.sleep(0.02)
    args = [kflash, firmware]
    for l in links:
        args += ["-device", l]
    args += ["-baudrate%d" % baud, "-auto", *extra]
    started = time.monotonic()
    flasher = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    output = flasher.stdout.read()
    # wait4: the CPU time of kflash and of every child it waited for.
    _, status, usage = os.wait4(flasher.pid, 0)
    wall = time.monotonic() - started
    flasher.returncode = rc = os.waitstatus_to_exitcode(status)
    flasher.stdout.close()
    cpu = usage.ru_utime + usage.ru_stime
    jobs = {}
    for line in output.splitlines():
        m = re.match(r"^(?:\[(.*)\] )?Programming target: (\d+) bytes in ([\d.]+) s", line)
        if m:
            jobs[m.group(1) or links[0]] = (int(m.group(2)), float(m.group(3)))
    flashed = 0
    for proc, dump in sims:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        with open(dump, "rb") as f:
            flashed += f.read() == data
    return rc, wall, cpu, [jobs.get(l) for l in links], flashed, output


def main(argv):
    build = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.join(ROOT, "build", "native")
    size = int(argv[2], 0) if len(argv) > 2 else 64 * 1024
    baud = int(argv[3]) if len(argv) > 3 else 115200
    many = int(argv[4]) if len(argv) > 4 else 16
    kflash = os.path.join(build, "tools", "kflash", "kflash")
    btlsim = os.path.join(build, "tools", "btlsim", "btlsim")
    data = random.Random(14).randbytes(size)
    wire = program_wire_seconds(size, baud)
    with tempfile.TemporaryDirectory(prefix="kflash-bench-") as folder:
        firmware = os.path.join(folder, "fw.mot")
        with open(firmware, "wb") as f:
            f.write(srecords(BASE, data))
        print("kflash, %d bytes at %d baud, -auto; wire limit of the programming %.2f s (%.0f bytes/s)"
              % (size, baud, wire, size / wire))
        walls = {}
        for count in (1, many):
            rc, wall, cpu, jobs, flashed, out = run(kflash, btlsim, folder, firmware, data, count, baud)
            walls[count] = wall
            if rc != 0 or flashed != count or None in jobs:
                print(out)
                print("%d device(s): status %d, %d of %d flashed" % (count, rc, flashed, count))
                return 1
            print("%d device(s): whole run %.2f s, status %d, %d of %d memories equal the firmware"
                  % (count, wall, rc, flashed, count))
            seconds = [s for _, s in jobs]
            print("  programming: %.2f s to %.2f s = %.1f %% to %.1f %% of the wire limit"
                  % (min(seconds), max(seconds), 100 * wire / max(seconds), 100 * wire / min(seconds)))
            print("  kflash's CPU time (parent and children): %.2f s, %.3f s per instrument = %.2f %% of a core"
                  % (cpu, cpu / count, 100 * cpu / count / wall))
        print("%d against one: %.2f s / %.2f s = %.3f (%+.1f %%)"
              % (many, walls[many], walls[1], walls[many] / walls[1], 100 * (walls[many] / walls[1] - 1)))
        rc, wall, _, _, flashed, out = run(kflash, btlsim, folder, firmware, data, 1, baud, ["--verify-read"])
        m = re.search(r"^Verify loaded program succeed$", out, re.M)
        if rc != 0 or flashed != 1 or not m:
            print(out)
            print("--verify-read: status %d, %d of 1 flashed" % (rc, flashed))
            return 1
        reads = read_wire_seconds(size, baud)
        print("1 device with --verify-read: whole run %.2f s, %+.2f s (%+.1f %%) against -auto alone;"
              " the reads' wire time %.2f s" % (wall, wall - walls[1], 100 * (wall / walls[1] - 1), reads))
        # The same instrument behind an adapter that hands replies on in 16 ms
        # slices: once as it is, once more for the figures of the one above.
        figures = {}
        for name, sim_extra in (("without slices", ()), ("16 ms reply slices", ("--reply-slices", "16"))):
            rc, wall, _, jobs, flashed, out = run(kflash, btlsim, folder, firmware, data, 1, baud,
                                                  sim_extra=sim_extra)
            if rc != 0 or flashed != 1 or None in jobs:
                print(out)
                print("%s: status %d, %d of 1 flashed" % (name, rc, flashed))
                return 1
            figures[name] = (wall, jobs[0][1])
            latency = re.search(r"^Low latency: (.*)$", out, re.M)
            print("1 device, %s: whole run %.2f s, programming %.2f s = %.1f %% of the wire limit (low latency: %s)"
                  % (name, wall, jobs[0][1], 100 * wire / jobs[0][1], latency.group(1) if latency else "-"))
        (plain, plain_prog), (sliced, sliced_prog) = figures["without slices"], figures["16 ms reply slices"]
        print("16 ms reply slices cost %+.2f s (%+.1f %%) of the whole run, %+.2f s of the programming"
              % (sliced - plain, 100 * (sliced / plain - 1), sliced_prog - plain_prog))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

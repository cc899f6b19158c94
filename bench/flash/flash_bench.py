#!/usr/bin/env python3
"""The whole unattended flash under Wine, as the launcher runs it:

    Tamrin fw.mot -com5 -baudrateB -passwordP -auto -exit

against the bootloader simulator paced at the line rate. For each firmware
size and baud rate it prints the time from process start to exit, the time
the line itself needs for the frames of the job (11 bit times per byte, both
directions, plus the simulator's clear and CRC work), the fixed cost of a run
that only connects and exits, and what the loader adds beyond both, as a
share of the line time.

    python3 bench/flash/flash_bench.py [SIZE_KIB ...]     (default: 64 1024)

Needs the native tools (build/native) and the x86_64 programs (build/win-x86_64).
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))

import harness  # noqa: E402

BTLSIM = os.path.join(ROOT, "build", "native", "tools", "btlsim", "btlsim")
DATAFILE = os.path.join(ROOT, "build", "native", "tools", "datafile", "datafile")
START = 0x8000
PASSWORD = "BENCH"
CLEAR_MS, CRC_MS = 50, 10   # the simulator's defaults
BLOCK = 236                 # data bytes of one program request


def job_bytes(size):
    """Bytes on the line for Auto over `size` bytes from a 4-aligned start:
    clear, the program blocks, make valid and the two CRC requests."""
    total = (9 + 1 + 9)                          # clear: request, acknowledge, result frame
    full, rest = divmod(size, BLOCK)
    total += full * (9 + 4 + BLOCK + 1)          # program: request with address and data, acknowledge
    if rest:
        total += 9 + 4 + (rest + 3) // 4 * 4 + 1
    total += 9 + 1                               # make valid
    total += (9 + 1 + 12) + (9 + 8 + 1 + 12)     # get CRC: start, then range 1
    return total


def run(env, folder, baud, commands, range_length):
    work = tempfile.mkdtemp(prefix="bench-", dir=env.work)
    link = os.path.join(work, "pty")
    sim = subprocess.Popen([BTLSIM, "--link", link, "--range1", f"{START:X}:{range_length:X}", "--password",
                            PASSWORD, "--baud", str(baud)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(link):
            time.sleep(0.02)
        env.map_com(5, os.path.realpath(link))
        started = time.monotonic()
        status, _, _ = env.run(os.path.join(folder, "Tamrin.exe"),
                               ["fw.mot", "-com5", f"-baudrate{baud}", f"-password{PASSWORD}", *commands],
                               timeout=3600, cwd=folder)
        return status, time.monotonic() - started
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    sizes = [int(a) for a in argv] or [64, 1024]
    env = harness.WineEnv(work=os.path.join(ROOT, "build", "wine", "bench"))
    env.start()
    try:
        print(f"{'firmware':>9} {'baud':>7} {'status':>6} {'run s':>8} {'line s':>8} {'fixed s':>8} "
              f"{'added s':>8} {'added %':>8}")
        for kib in sizes:
            size = kib * 1024
            folder = tempfile.mkdtemp(prefix="program-", dir=env.work)
            env.install(["Tamrin.exe"], folder)
            raw = os.path.join(folder, "fw.bin")
            with open(raw, "wb") as f:
                f.write(random.Random(kib).randbytes(size))
            subprocess.run([DATAFILE, raw, "--relocate", f"{START:X}", "--output", os.path.join(folder, "fw.mot"),
                            "--format", "mot"], check=True, stdout=subprocess.DEVNULL)
            for baud in (57600, 115200):
                with open(os.path.join(folder, "Tamrin.ini"), "wb") as f:
                    f.write(f"[COM]\r\nBaudrate = {baud}\r\nParity = 0\r\nStopBits = 0\r\nPort = 4\r\n"
                            f"VPort=\"COM5\"\r\n".encode())
                range_length = max(0x10000, size)
                # The same run without a job: start, file, connect, exit.
                _, fixed = run(env, folder, baud, ["-exit"], range_length)
                status, total = run(env, folder, baud, ["-auto", "-exit"], range_length)
                line = job_bytes(size) * 11 / baud + (CLEAR_MS + 2 * CRC_MS) / 1000
                added = total - fixed - line
                print(f"{kib:>6} KiB {baud:>7} {status:>6} {total:>8.2f} {line:>8.2f} {fixed:>8.2f} {added:>8.2f} "
                      f"{100 * added / line:>7.1f}%", flush=True)
    finally:
        env.stop()


if __name__ == "__main__":
    main(sys.argv[1:])

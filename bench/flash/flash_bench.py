#!/usr/bin/env python3
"""The whole unattended flash under Wine, as the launcher runs it:

    Tamrin fw.mot -com5 -baudrateB -passwordP -auto -exit

against the bootloader simulator paced at the line rate. For each firmware
size and baud rate it prints the time from process start to exit, the time
the line itself needs for the frames of the job (11 bit times per byte, both
directions, plus the simulator's clear and CRC work), the fixed cost of a run
that only connects and exits, and what the loader adds beyond both, as a
share of the line time; and the programming step alone (from the log's
"Programming target started" to "... succeed", which the loader also hands
to the debugger and Wine prints on its debug channel) against the line time
of its frames. Rates 57600 and 230400 for every size, and the slowest rate,
1200 baud, for 4 KiB.

    python3 bench/flash/flash_bench.py [SIZE_KIB ...]     (default: 64 1024)

Runs the Tamrin.exe that the Wine tests run: the shipped i686 build
(build/win-i686) where wine32 runs, else the x86_64 build (build/win-x86_64);
the first line says which. Needs the native tools (build/native) and that build.
"""

import os
import random
import re
import select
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


def program_bytes(size):
    """Bytes on the line for the program requests of `size` bytes and their acknowledges."""
    full, rest = divmod(size, BLOCK)
    total = full * (9 + 4 + BLOCK + 1)
    if rest:
        total += 9 + 4 + (rest + 3) // 4 * 4 + 1
    return total


# The loader's log as Wine prints it on the debug channel "debugstr".
LOG_ENVIRON = {"WINEDEBUG": "-all,warn+debugstr"}
LOG_LINE = re.compile(r':debugstr:OutputDebugStringA "(.*)"')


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
    """Runs the loader to its end: (exit status, seconds, seconds from the log's
    "Programming target started" to its "succeed", or None)."""
    work = tempfile.mkdtemp(prefix="bench-", dir=env.work)
    link = os.path.join(work, "pty")
    sim = subprocess.Popen([BTLSIM, "--link", link, "--range1", f"{START:X}:{range_length:X}", "--password",
                            PASSWORD, "--baud", str(baud)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(link):
            time.sleep(0.02)
        env.map_com(5, os.path.realpath(link))
        started = time.monotonic()
        p = env.start_program(os.path.join(folder, "Tamrin.exe"),
                              ["fw.mot", "-com5", f"-baudrate{baud}", f"-password{PASSWORD}", *commands],
                              cwd=folder, environ=LOG_ENVIRON, capture_stderr=True)
        fd = p.popen.stderr.fileno()
        os.set_blocking(fd, False)
        seen, raw = {}, b""
        # Wine's server may keep the pipe open after the loader's end: follow
        # the pipe while the loader runs, then take what is left.
        while True:
            ended = p.popen.poll() is not None
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except BlockingIOError:
                    chunk = b""
                now = time.monotonic()
                raw += chunk
                *lines, raw = raw.split(b"\n")
                for line in lines:
                    m = LOG_LINE.search(line.decode("latin-1"))
                    if m:
                        for key in ("Programming target started", "Programming target succeed"):
                            if key in m.group(1):
                                seen.setdefault(key, now)
                if not chunk and ended:
                    break
            elif ended:
                break
        status = p.wait(timeout=60)
        total = time.monotonic() - started
        program = None
        if len(seen) == 2:
            program = seen["Programming target succeed"] - seen["Programming target started"]
        return status, total, program
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    sizes = [int(a) for a in argv] or [64, 1024]
    env = harness.WineEnv(work=os.path.join(ROOT, "build", "wine", "bench"))
    print(f"Tamrin.exe: {harness.describe(env.bin)}", flush=True)
    env.start()
    try:
        print(f"{'firmware':>9} {'baud':>7} {'status':>6} {'run s':>8} {'line s':>8} {'fixed s':>8} "
              f"{'added s':>8} {'added %':>8} {'program s':>10} {'wire s':>8} {'of wire':>8}")
        runs = [(kib, baud) for kib in sizes for baud in (57600, 230400)] + [(4, 1200)]
        for kib, baud in runs:
            size = kib * 1024
            folder = tempfile.mkdtemp(prefix="program-", dir=env.work)
            env.install(["Tamrin.exe"], folder)
            raw = os.path.join(folder, "fw.bin")
            with open(raw, "wb") as f:
                f.write(random.Random(kib).randbytes(size))
            subprocess.run([DATAFILE, raw, "--relocate", f"{START:X}", "--output", os.path.join(folder, "fw.mot"),
                            "--format", "mot"], check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(folder, "Tamrin.ini"), "wb") as f:
                f.write(f"[COM]\r\nBaudrate = {baud}\r\nParity = 0\r\nStopBits = 0\r\nPort = 4\r\n"
                        f"VPort=\"COM5\"\r\n".encode())
            range_length = max(0x10000, size)
            # The same run without a job: start, file, connect, exit.
            _, fixed, _ = run(env, folder, baud, ["-exit"], range_length)
            status, total, program = run(env, folder, baud, ["-auto", "-exit"], range_length)
            line = job_bytes(size) * 11 / baud + (CLEAR_MS + 2 * CRC_MS) / 1000
            added = total - fixed - line
            wire = program_bytes(size) * 11 / baud
            share = f"{100 * wire / program:>7.1f}%" if program else "       -"
            program_text = f"{program:>10.2f}" if program else "         -"
            print(f"{kib:>6} KiB {baud:>7} {status:>6} {total:>8.2f} {line:>8.2f} {fixed:>8.2f} {added:>8.2f} "
                  f"{100 * added / line:>7.1f}% {program_text} {wire:>8.2f} {share}", flush=True)
    finally:
        env.stop()


if __name__ == "__main__":
    main(sys.argv[1:])

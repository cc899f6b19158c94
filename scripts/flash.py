#!/usr/bin/env python3
"""The loader's main job from a Linux machine: runs the real Tamrin.exe under
Wine, unattended, the way the launcher does:

    Tamrin FIRMWARE -comN -baudrateB -passwordP -auto -exit

Without --device the instrument is the bootloader simulator on a pty, and the
firmware (a demo file made here unless one is given) is compared with the
simulator's memory afterwards. With --device (a serial device such as
/dev/ttyUSB0) that device becomes the COM port and a real instrument is
flashed. Every line of the loader's log is shown as the loader writes it; the
exit status is the loader's (0 flashed, 1 failed). Tamrin.exe is the shipped
i686 build where wine32 runs (this machine runs i386 code), else the x86_64
build of the same sources (tests/wine/harness.py decides); the run says which.

With --native the same job runs without Wine, through the native flasher
kflash (build/native/tools/kflash), which takes the loader's options:

    kflash FIRMWARE -device PATH [-device PATH ...] -baudrateB -passwordP -auto

--device may then be given more than once to flash several instruments at
once, and --sims N flashes N simulators at once."""

import argparse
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))

NATIVE = os.path.join(ROOT, "build", "native")
BTLSIM = os.path.join(NATIVE, "tools", "btlsim", "btlsim")
DATAFILE = os.path.join(NATIVE, "tools", "datafile", "datafile")
KFLASH = os.path.join(NATIVE, "tools", "kflash", "kflash")
COM = 5
# The demo instrument: one application range, the firmware fills most of it.
DEMO_START, DEMO_LENGTH = 0x8000, 0x10000


def say(text):
    print(f"flash: {text}", flush=True)


def make_demo(folder, size):
    """A firmware of `size` random bytes at the start of the demo range, as an
    S-record file (what instruments are delivered with)."""
    raw = os.path.join(folder, "demo.bin")
    with open(raw, "wb") as f:
        f.write(random.Random(7).randbytes(size))
    out = os.path.join(folder, "demo.mot")
    subprocess.run([DATAFILE, raw, "--relocate", f"{DEMO_START:X}", "--output", out, "--format", "mot"],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def firmware_bytes(path, folder):
    """(lowest address, bytes from lowest to highest, gaps as 0xFF), or
    (None, why) when the file cannot be read."""
    out = os.path.join(folder, "firmware.bin")
    r = subprocess.run([DATAFILE, path, "--output", out, "--format", "bin"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        return None, r.stdout.strip()
    lowest = None
    for line in r.stdout.splitlines():
        if line.startswith("Range of file:"):
            lowest = int(line.split(":")[1].split("-")[0].strip(), 16)
    with open(out, "rb") as f:
        return lowest, f.read()


class LogFollower:
    """Prints the loader's log line by line as the loader writes it. The
    loader hands each log text to the debugger as well; Wine prints that on
    its debug channel "debugstr" (standard error), quoted and escaped:

        0024:warn:debugstr:OutputDebugStringA "Clear target succeed\\r\\n"

    The log view itself cannot serve: its lines vanish with the window at
    the exit, before anyone outside could read the last ones."""

    ENVIRON = {"WINEDEBUG": "-all,warn+debugstr"}
    LINE = re.compile(r':debugstr:OutputDebugStringA "(.*)"(\.\.\.)?$')
    ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{2}|.)")
    SIMPLE = {"n": "\n", "r": "\r", "t": "\t"}

    def __init__(self, stream=None):
        self.fd = stream.fileno() if stream else None
        if stream:
            os.set_blocking(self.fd, False)
        self.raw = b""    # standard error not yet split into lines
        self.text = ""    # log text not yet ended by a line end
        self.t0 = time.monotonic()

    def _unescape(self, m):
        e = m.group(1)
        return chr(int(e[1:], 16)) if e[0] == "x" and len(e) == 3 else self.SIMPLE.get(e, e)

    def poll(self, wait):
        """Prints what arrived within `wait` seconds; False at the end of the stream."""
        ready, _, _ = select.select([self.fd], [], [], wait)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except BlockingIOError:
            return True
        if not chunk:
            return False
        for line in self.feed(chunk):
            print(f"  log {time.monotonic() - self.t0:6.1f} s | {line}", flush=True)
        return True

    def feed(self, chunk):
        """Takes bytes of the standard error; returns the log lines they completed."""
        self.raw += chunk
        *lines, self.raw = self.raw.split(b"\n")
        for raw in lines:
            m = self.LINE.search(raw.decode("latin-1").rstrip("\r"))
            if m:
                self.text += self.ESCAPE.sub(self._unescape, m.group(1)) + ("..." if m.group(2) else "")
        *done, self.text = self.text.split("\n")
        return [line.rstrip("\r") for line in done if line.strip()]

    def drain(self, seconds=0.5):
        """After the loader's end: what is still in the pipe. (Wine's server
        may hold the pipe open, so its end is not waited for.)"""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.poll(0.05):
            pass
        if self.text.strip():
            print(f"  log {time.monotonic() - self.t0:6.1f} s | {self.text.rstrip()}", flush=True)
            self.text = ""


def start_simulator(folder, name, baud, password):
    """A bootloader simulator on a pty for the demo range; (process, pty, dump file)."""
    link = os.path.join(folder, name)
    dump = link + ".bin"
    sim = subprocess.Popen([BTLSIM, "--link", link, "--range1", f"{DEMO_START:X}:{DEMO_LENGTH:X}",
                            "--password", password, "--baud", str(baud), "--dump", dump],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(link) and time.monotonic() < deadline:
        time.sleep(0.05)
    return sim, os.path.realpath(link), dump


def compare(device, dump, lowest, image, elapsed):
    """Whether the simulator's memory holds the firmware; says so."""
    with open(dump, "rb") as f:
        target = f.read()
    offset = lowest - DEMO_START
    got = target[offset:offset + len(image)]
    if got == image:
        say(f"{device}: the simulator's memory equals the firmware: {len(image)} bytes at 0x{lowest:X}, "
            f"{len(image) / elapsed:.0f} bytes/s over the whole run")
        return True
    first = next((i for i in range(min(len(got), len(image))) if got[i] != image[i]), len(got))
    say(f"{device}: the simulator's memory differs from the firmware at 0x{lowest + first:X}")
    return False


def native(args):
    """kflash in place of Tamrin under Wine: its output goes straight to this
    terminal (progress bars and all); the exit status is kflash's."""
    for tool in (BTLSIM, DATAFILE, KFLASH):
        if not os.access(tool, os.X_OK):
            say(f"{tool} is missing; scripts/flash --native builds it first")
            return 2
    work = tempfile.mkdtemp(prefix="flash-")
    sims = []
    try:
        firmware = os.path.abspath(args.firmware) if args.firmware else make_demo(work, args.demo_size)
        lowest, image = firmware_bytes(firmware, work)
        if lowest is None:
            # The loader is run all the same: its own log says why it fails.
            say(f"firmware {firmware} cannot be read: {image}")
            image = None
        else:
            say(f"firmware {firmware}: {len(image)} bytes from 0x{lowest:X} to 0x{lowest + len(image) - 1:X}")
        devices = list(args.device or [])
        if not devices:
            for i in range(args.sims):
                sims.append(start_simulator(work, f"pty{i}", args.baud, args.password))
            devices = [pty for _, pty, _ in sims]
            say(f"{len(sims)} bootloader simulator(s) on {', '.join(devices)} "
                f"(range 0x{DEMO_START:X}+0x{DEMO_LENGTH:X}, {args.baud} baud)")
        command = [KFLASH, firmware]
        for d in devices:
            command += ["-device", d]
        command += [f"-baudrate{args.baud}", f"-password{args.password}", "-auto"]
        say("running: kflash " + " ".join(command[1:]))
        started = time.monotonic()
        status = subprocess.call(command)
        elapsed = time.monotonic() - started
        say(f"kflash ended with exit status {status} after {elapsed:.1f} s")
        same = True
        for sim, pty, dump in sims:
            sim.send_signal(signal.SIGTERM)
            sim.wait(timeout=30)
            same = compare(pty, dump, lowest, image, elapsed) and same
        sims = []
        return 1 if status == 0 and not same else status
    finally:
        for sim, _, _ in sims:
            sim.kill()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    p = argparse.ArgumentParser(prog="scripts/flash", description=__doc__.split("\n\n")[0])
    p.add_argument("firmware", nargs="?", help="firmware file (.mot, .hex or .bin); a demo file when left out")
    p.add_argument("--device", action="append",
                   help="serial device of a real instrument, e.g. /dev/ttyUSB0 (with --native: repeatable)")
    p.add_argument("--baud", type=int, default=57600, help="baud rate (default 57600)")
    p.add_argument("--password", default="KALUNA", help="bootloader password (default KALUNA)")
    p.add_argument("--demo-size", type=int, default=0x8000, help="bytes of the demo firmware (default 32768)")
    p.add_argument("--native", action="store_true", help="flash with the native kflash instead of Tamrin under Wine")
    p.add_argument("--sims", type=int, default=1, help="with --native and no --device: simulators flashed at once")
    args = p.parse_args(argv)
    if args.native:
        return native(args)
    if args.device and len(args.device) > 1:
        say("several devices at once need --native")
        return 2
    if args.sims != 1:
        say("--sims needs --native")
        return 2
    args.device = args.device[0] if args.device else None

    import harness  # the Wine mode only

    for tool in (BTLSIM, DATAFILE):
        if not os.access(tool, os.X_OK):
            say(f"{tool} is missing; scripts/flash builds it first")
            return 2
    work = tempfile.mkdtemp(prefix="flash-")
    env = harness.WineEnv(work=os.path.join(ROOT, "build", "wine", "flash"))
    sim = None
    try:
        firmware = os.path.abspath(args.firmware) if args.firmware else make_demo(work, args.demo_size)
        lowest, image = firmware_bytes(firmware, work)
        if lowest is None:
            # The loader is run all the same: its own log says why it fails.
            say(f"firmware {firmware} cannot be read: {image}")
            image = None
        else:
            say(f"firmware {firmware}: {len(image)} bytes from 0x{lowest:X} to 0x{lowest + len(image) - 1:X}")

        say(f"Tamrin.exe: {harness.describe(env.bin)}")
        say("starting a private Wine display and prefix")
        env.start()
        if args.device:
            device = args.device
            say(f"instrument on {device}, mapped as COM{COM}")
        else:
            link = os.path.join(work, "pty")
            dump = os.path.join(work, "target.bin")
            sim = subprocess.Popen([BTLSIM, "--link", link, "--range1", f"{DEMO_START:X}:{DEMO_LENGTH:X}",
                                    "--password", args.password, "--baud", str(args.baud), "--dump", dump],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while not os.path.exists(link) and time.monotonic() < deadline:
                time.sleep(0.05)
            device = os.path.realpath(link)
            say(f"bootloader simulator on {device} (range 0x{DEMO_START:X}+0x{DEMO_LENGTH:X}, "
                f"{args.baud} baud), mapped as COM{COM}")
        env.map_com(COM, device)

        folder = os.path.join(work, "program")
        os.makedirs(folder)
        env.install(["Tamrin.exe"], folder)
        # The loader's settings: the port and rate of this run. A pty (the
        # simulator) refuses a second line setting with parity, a real
        # instrument's line keeps the loader's default.
        parity = 1 if args.device else 0
        with open(os.path.join(folder, "Tamrin.ini"), "wb") as f:
            f.write(f"[COM]\r\nBaudrate = {args.baud}\r\nParity = {parity}\r\nStopBits = 0\r\n"
                    f"VPort=\"COM{COM}\"\r\n".encode())
        shutil.copy2(firmware, folder)
        command = [os.path.basename(firmware), f"-com{COM}", f"-baudrate{args.baud}",
                   f"-password{args.password}", "-auto", "-exit"]
        say("running: Tamrin " + " ".join(command))
        started = time.monotonic()
        program = env.start_program(os.path.join(folder, "Tamrin.exe"), command, cwd=folder,
                                    environ=LogFollower.ENVIRON, capture_stderr=True)
        follower = LogFollower(program.popen.stderr)
        while program.running():
            if not follower.poll(0.1):
                program.popen.wait()
                break
            if time.monotonic() - started > 3600:
                program.kill()
                say("the loader did not end within an hour; stopped it")
                return 1
        status = program.popen.returncode
        elapsed = time.monotonic() - started
        follower.drain()
        say(f"loader ended with exit status {status} after {elapsed:.1f} s")

        if sim and image is None:
            sim.send_signal(signal.SIGTERM)
            sim.wait(timeout=30)
            sim = None
        if sim:
            sim.send_signal(signal.SIGTERM)
            sim.wait(timeout=30)
            sim = None
            with open(dump, "rb") as f:
                target = f.read()
            offset = lowest - DEMO_START
            got = target[offset:offset + len(image)]
            if got == image:
                say(f"the simulator's memory equals the firmware: {len(image)} bytes at 0x{lowest:X}, "
                    f"{len(image) / elapsed:.0f} bytes/s over the whole run")
            else:
                first = next((i for i in range(min(len(got), len(image))) if got[i] != image[i]), len(got))
                say(f"the simulator's memory differs from the firmware at 0x{lowest + first:X}")
                if status == 0:
                    return 1
        return status
    finally:
        if sim:
            sim.kill()
        env.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

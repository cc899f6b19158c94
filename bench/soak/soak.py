#!/usr/bin/env python3
"""The link soaked in faults: seeded, repeatable schedules of bootloader
faults (btlsim on a pty, paced at the line rate), each run with kflash
`-auto`, `-program` or `-program --verify-read` at 1200, 57600 or 230400
baud, and every run's target memory compared with the firmware afterwards
(btlsim --dump; for -auto also the valid flag, btlsim --stats).

    python3 bench/soak/soak.py [--runs N] [--seed S] [--jobs J] [--rates R,R]
                               [--kflash PATH] [--btlsim PATH] [--reasons]
    python3 bench/soak/soak.py --replay SEED [--keep]

Prints per fault class: runs, successes whose memory equals the firmware,
failures that name a reason, failures whose target held the firmware all the
same, FALSE SUCCESSES (status 0 while the memory differs, or the valid flag
is clear after -auto), and runs past their bound (killed at their wall-clock
limit); then the seed and the exact command lines of every false success and
every overrun. `--replay SEED` runs that one schedule again, prints kflash's
output and keeps btlsim's trace.

The seed of a run fixes all of it: class, mode, rate, firmware, the faults
and their moments. Run i of `--seed S` has the seed S * 10000 + i; its class,
mode and rate go round in turn, so that every class meets every mode and
rate. A weak cell (a cell that keeps its old value while the write is
acknowledged and the CRC agrees) shows only in a read, so that class runs
only with --verify-read.

A run's limit: the connect's wait (5 s), four times the line time of every
byte the mode carries, the delays the schedule itself adds, and 15 s. Each
request's wait is bounded by its time-out and its line time, so a run that
goes past that is a wait without its bound.

It asserts nothing: a benchmark, not a test. Exit status 0 unless it could
not run (a program missing, a simulator that did not start)."""

import argparse
import concurrent.futures
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from firmware_files import srecords  # noqa: E402

BASE = 0x10000
BLOCK = 236          # bytes of a program block
READ_CHUNK = 120     # bytes of a memory read
RATES = (1200, 57600, 230400)
MODES = (("-auto",), ("-program",), ("-program", "--verify-read"))
CONNECT_WAIT = 5.0   # kflash's default TimeoutConnect
SLACK = 15.0

CMD_CONNECT, CMD_CLEAR, CMD_PROGRAM, CMD_VALID, CMD_CRC, CMD_READ = 0, 1, 2, 3, 5, 8

# Fault classes, in the order of the table. Each draws its faults with
# `draw(rng, run)` below.
CLASSES = (
    "none", "late", "stall", "stall-copy", "drop", "cut", "double", "bad-checksum",
    "error-frame", "ignore", "noise", "stray", "stray+ignore", "stray+refused",
    "inject", "weak-cell", "ecc-cell", "silence", "unplug",
)


def mode_name(mode):
    return " ".join(mode)


def frame(code, data):
    """A reply frame as the bootloader sends it."""
    data = bytes(data)
    return (bytes([0x68, len(data), len(data), 0x68, 0x80, 0, code]) + data
            + bytes([(0x80 + code + sum(data)) & 0xFF, 0x16]))


def identity_shaped(length):
    """A memory-read frame whose data reads like a connect reply with one
    range at BASE of `length` bytes: a frame nobody asked for that a careless
    poll takes for the target's identity."""
    data = bytes([0]) + (112).to_bytes(4, "little") + bytes([5]) + b"RX62N" + bytes([6]) + b"KALUNA"
    data += BASE.to_bytes(4, "little") + length.to_bytes(4, "little")
    return frame(CMD_READ, data)


class Run:
    """One schedule: everything about a run that its seed fixes."""

    def __init__(self, seed):
        self.seed = seed
        index = seed % 10000
        # 19 classes against the 9 pairs of mode and rate: every pairing
        # comes once in 171 runs, and any stretch of runs mixes them all.
        self.cls = CLASSES[index % len(CLASSES)]
        self.mode = MODES[index % len(MODES)]
        if self.cls == "weak-cell":
            self.mode = MODES[2]
        self.rate = RATES[(index // len(MODES)) % len(RATES)]
        rng = random.Random(seed)
        if self.rate == 1200:
            self.size, self.range = rng.randrange(240, 361, 4), 0x800
        elif self.rate == 57600:
            self.size, self.range = rng.randrange(1500, 4097, 4), 0x1000
        else:
            self.size, self.range = rng.randrange(2000, 8193, 4), 0x2000
        self.firmware = rng.randbytes(self.size)
        # -auto meets a target that holds an older firmware, -program one
        # that is blank, as each is used.
        self.auto = self.mode[0] == "-auto"
        self.old = rng.randbytes(self.range) if self.auto else None
        self.blocks = (self.size + BLOCK - 1) // BLOCK
        self.reads = (self.size + READ_CHUNK - 1) // READ_CHUNK if "--verify-read" in self.mode else 0
        self.faults = []
        self.delay = 0.0            # seconds the faults themselves add
        self.recoverable = True     # a target that answers well in the end: it could be flashed
        draw(rng, self)

    def commands(self):
        """The requests of the mode by command, with how many a healthy run makes."""
        c = {CMD_CONNECT: 3, CMD_PROGRAM: self.blocks}
        if self.auto:
            c.update({CMD_CLEAR: 1, CMD_VALID: 1, CMD_CRC: 2})
        if self.reads:
            c[CMD_READ] = self.reads
        return c

    def wire_seconds(self):
        """Line time of a healthy run's bytes, 11 bit times a byte."""
        b = self.blocks * (13 + 1) + ((self.size + 3) & ~3)
        b += self.reads * (14 + 15) + self.size
        b += 6 * (9 + 35)                     # connects and polls
        if self.auto:
            b += 10 + 10 + 1 + 9 + 1 + 12 + 17 + 1 + 12
        return b * 11.0 / self.rate

    def limit(self):
        return CONNECT_WAIT + 4 * self.wire_seconds() + self.delay + SLACK

    def expected(self):
        return self.firmware + b"\xff" * (self.range - self.size)

    def btlsim_args(self, btlsim, link, dump, stats, memory, trace=None):
        args = [btlsim, "--link", link, "--range1", "%X:%X" % (BASE, self.range), "--baud", str(self.rate),
                "--dump", dump, "--stats", stats]
        if memory:
            args += ["--memory", memory]
        if trace:
            args += ["--trace", trace]
        return args + self.faults

    def kflash_args(self, kflash, firmware, link):
        return [kflash, firmware, "-device", link, "-baudrate%d" % self.rate, *self.mode]


def pick(rng, run, commands=None):
    """A request of one of the mode's commands: (K, CMD)."""
    have = run.commands()
    codes = [c for c in (commands or have) if c in have]
    code = rng.choice(codes)
    return rng.randrange(have[code]), code


def draw(rng, run):
    f = run.faults
    last_block = run.blocks - 1
    c = run.cls
    if c == "late":
        ms, n = rng.randrange(100, 1501, 50), rng.randint(1, 3)
        if rng.random() < 0.5:
            k, code = pick(rng, run)
            f += ["--faults-from", "%d:%d" % (k, code)]
        f += ["--late", "%d:%d" % (ms, n)]
        run.delay += ms * n / 1000
    elif c == "stall":
        k, code = pick(rng, run, [CMD_PROGRAM, CMD_CLEAR, CMD_VALID, CMD_CRC, CMD_READ])
        ms = rng.randrange(200, 3001, 100)
        f += ["--stall", "%d:%d:%d" % (code, k, ms)]
        run.delay += ms / 1000
    elif c == "stall-copy":
        k = rng.randrange(run.blocks)
        a, b = rng.randrange(1100, 2501, 100), rng.randrange(1100, 2501, 100)
        f += ["--stall", "%d:%d:%d" % (CMD_PROGRAM, k, a), "--stall", "%d:%d:%d" % (CMD_PROGRAM, k + 1, b)]
        run.delay += (a + b) / 1000
    elif c in ("drop", "cut", "double", "bad-checksum"):
        k, code = pick(rng, run)
        option = {"drop": "--drop-reply", "cut": "--cut-reply", "double": "--double-reply",
                  "bad-checksum": "--bad-checksum"}[c]
        f += ["--faults-from", "%d:%d" % (k, code), option, "1"]
    elif c == "error-frame":
        if rng.random() < 0.5:
            # A refusal of a block, every copy of it: no run can flash this target.
            f += ["--write-error", str(rng.randrange(run.blocks))]
            run.recoverable = False
        else:
            # A frame in place of an acknowledge, the work done.
            k, code = pick(rng, run, [CMD_PROGRAM, CMD_CLEAR, CMD_VALID, CMD_CRC])
            f += ["--faults-from", "%d:%d" % (k, code), "--frame-for-ack", "1"]
    elif c == "ignore":
        k, code = pick(rng, run, [CMD_PROGRAM, CMD_CLEAR, CMD_VALID, CMD_CRC, CMD_READ])
        f += ["--ignore", "%d:%d" % (k, code)]
    elif c == "noise":
        f += ["--noise", "%d" % rng.randrange(40, 401, 20)]
        if rng.random() < 0.7:
            f[-1] += ":%d" % rng.randrange(run.blocks)
    elif c == "stray":
        n = rng.randint(1, 3)
        f += ["--stray-ack", "%d:%d:%d" % (rng.randrange(20, 601, 20), n, rng.randrange(run.blocks))]
    elif c == "stray+ignore":
        # The target misses a block and a lone acknowledge comes just after.
        k = rng.randrange(run.blocks)
        f += ["--ignore", "%d:%d" % (k, CMD_PROGRAM), "--stray-ack", "%d:1:%d" % (rng.randrange(20, 101, 10), k)]
    elif c == "stray+refused":
        # A lone acknowledge after the first block, the last one refused.
        f += ["--stray-ack", "%d:1:0" % rng.randrange(100, 601, 50), "--write-error", str(last_block)]
        run.recoverable = False
    elif c == "inject":
        # Identity-shaped frames before one or two polls, a block beyond the
        # range they name now and then lost to a stray acknowledge.
        fake = identity_shaped(max(4, (run.size // 2) & ~3)).hex().upper()
        k = rng.randrange(1, 5)
        for i in range(rng.randint(1, 2)):
            f += ["--inject-frame", "%d:%s:%d" % (k + i, fake, CMD_CONNECT)]
        if rng.random() < 0.5:
            f += ["--stray-ack", "%d:1:%d" % (rng.randrange(20, 301, 20), last_block)]
    elif c == "weak-cell":
        f += ["--weak-cell", "%X" % (BASE + rng.randrange(run.size))]
        run.recoverable = False
    elif c == "ecc-cell":
        # A cell of block K, and block K's answer late enough that it is sent again.
        k = rng.randrange(run.blocks)
        span = min(BLOCK, run.size - k * BLOCK)
        ms = rng.randrange(1100, 2501, 100)
        f += ["--ecc-cell", "%X" % (BASE + k * BLOCK + rng.randrange(span)),
              "--stall", "%d:%d:%d" % (CMD_PROGRAM, k, ms)]
        run.delay += ms / 1000
        run.recoverable = False
    elif c == "silence":
        n = rng.randrange(1, run.blocks + 1)
        if rng.random() < 0.5:
            f += ["--disconnect-after", str(n)]
        else:
            f += ["--chatter", "%d:%d" % (rng.randrange(50, 301, 50), n)]
        run.recoverable = False
    elif c == "unplug":
        f += ["--unplug-after", str(rng.randrange(1, run.blocks + 1))]
        run.recoverable = False


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.lexists(path):
            return True
        time.sleep(0.01)
    return False


class CannotRun(Exception):
    pass


def summary_line(output):
    """kflash's last line and the reason it names, if any."""
    lines = [l for l in output.splitlines() if l.startswith("kflash: ")]
    if not lines:
        return "", ""
    last = lines[-1]
    m = re.search(r" - (.+)$", last)
    return last, (m.group(1).strip() if m else "")


def execute(run, kflash, btlsim, folder, trace=False):
    """Runs one schedule in `folder`; a dict of what came of it."""
    link = os.path.join(folder, "port")
    dump = os.path.join(folder, "target.bin")
    stats = os.path.join(folder, "target.stats")
    firmware = os.path.join(folder, "fw.mot")
    with open(firmware, "wb") as f:
        f.write(srecords(BASE, run.firmware))
    memory = None
    if run.old is not None:
        # An S-record file: btlsim takes a binary file whose first byte
        # happens to be ':' or 'S' for Intel HEX or S-records.
        memory = os.path.join(folder, "old.mot")
        with open(memory, "wb") as f:
            f.write(srecords(BASE, run.old))
    sim_args = run.btlsim_args(btlsim, link, dump, stats, memory,
                               os.path.join(folder, "trace.txt") if trace else None)
    flash_args = run.kflash_args(kflash, firmware, link)
    sim = subprocess.Popen(sim_args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        if not wait_for(link, 10):
            sim.kill()
            raise CannotRun("btlsim did not start: " + " ".join(sim_args) + "\n" + sim.communicate()[1].decode())
        limit = run.limit()
        started = time.monotonic()
        flasher = subprocess.Popen(flash_args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   start_new_session=True)
        overrun = False
        try:
            output, _ = flasher.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            overrun = True
            os.killpg(flasher.pid, signal.SIGKILL)
            output, _ = flasher.communicate()
        seconds = time.monotonic() - started
        status = flasher.returncode
    finally:
        if sim.poll() is None:
            sim.send_signal(signal.SIGTERM)
        try:
            sim.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.communicate()
    try:
        with open(dump, "rb") as f:
            target = f.read()
        with open(stats) as f:
            counts = {}
            for line in f:
                words = line.split()
                counts[" ".join(words[:-1])] = int(words[-1])
    except OSError as e:
        raise CannotRun("btlsim wrote no dump or stats: %s (%s)" % (e, " ".join(sim_args)))
    want = run.expected()
    equal = target == want
    wrong = [i for i in range(min(len(target), len(want))) if target[i] != want[i]]
    valid = counts.get("valid", 0) == 1
    last, reason = summary_line(output)
    if overrun:
        outcome = "overrun"
    elif status == 0:
        outcome = "ok" if equal and (valid or not run.auto) else "FALSE"
    else:
        outcome = "failed"
    return {
        "run": run, "outcome": outcome, "status": status, "seconds": seconds, "limit": limit,
        "equal": equal, "valid": valid, "wrong": wrong, "reason": reason, "last": last, "output": output,
        "sim_args": sim_args, "flash_args": flash_args,
    }


def soak_one(seed, kflash, btlsim):
    with tempfile.TemporaryDirectory(prefix="soak-") as folder:
        return execute(Run(seed), kflash, btlsim, folder)


def describe(r):
    run = r["run"]
    what = []
    if r["outcome"] == "overrun":
        what.append("killed at its limit of %.1f s" % r["limit"])
    else:
        what.append("status %s after %.1f s" % (r["status"], r["seconds"]))
    if not r["equal"]:
        w = r["wrong"]
        what.append("%d bytes differ%s" % (len(w), ", first at %X" % (BASE + w[0]) if w else ""))
    if run.auto and not r["valid"]:
        what.append("valid flag clear")
    if r["last"]:
        what.append(r["last"])
    return "; ".join(what)


def show_commands(r, out=sys.stdout):
    print("    btlsim: " + " ".join(shlex.quote(a) for a in r["sim_args"]), file=out)
    print("    kflash: " + " ".join(shlex.quote(a) for a in r["flash_args"]), file=out)


def reason_kind(reason):
    """A reason with its numbers taken out, to count alike reasons together."""
    return re.sub(r"\b\d+(\.\d+)?\b", "N", re.sub(r"\b[0-9A-F]{2,8}\b", "X", reason))


def table(results):
    head = ("class", "runs", "ok", "failed+reason", "failed, fw held", "FALSE SUCCESS", "past bound")
    rows = []
    totals = [0] * 6
    for cls in CLASSES:
        rs = [r for r in results if r["run"].cls == cls]
        if not rs:
            continue
        row = [
            len(rs),
            sum(r["outcome"] == "ok" for r in rs),
            sum(r["outcome"] == "failed" and bool(r["reason"]) for r in rs),
            sum(r["outcome"] == "failed" and r["equal"] for r in rs),
            sum(r["outcome"] == "FALSE" for r in rs),
            sum(r["outcome"] == "overrun" for r in rs),
        ]
        totals = [a + b for a, b in zip(totals, row)]
        rows.append([cls] + row)
    rows.append(["all"] + totals)
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    fmt = "  ".join(("%%-%ds" if i == 0 else "%%%ds") % w for i, w in enumerate(widths))
    print(fmt % head)
    for row in rows:
        print(fmt % tuple(row))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=300, help="schedules to run (default 300)")
    p.add_argument("--seed", type=int, default=1, help="run i has the seed SEED * 10000 + i (default 1)")
    p.add_argument("--jobs", type=int, default=2, help="runs at once (default 2)")
    p.add_argument("--rates", default=",".join(map(str, RATES)),
                   help="rates to run, among %s" % ", ".join(map(str, RATES)))
    p.add_argument("--kflash", default=os.path.join(ROOT, "build", "native", "tools", "kflash", "kflash"),
                   help="default build/native/tools/kflash/kflash")
    p.add_argument("--btlsim", default=os.path.join(ROOT, "build", "native", "tools", "btlsim", "btlsim"),
                   help="default build/native/tools/btlsim/btlsim")
    p.add_argument("--replay", type=int, metavar="SEED", help="run this one schedule again and show it")
    p.add_argument("--keep", action="store_true", help="with --replay: keep its folder (trace, dump)")
    p.add_argument("--reasons", action="store_true", help="also count the failures' reasons by class")
    a = p.parse_args(argv[1:])
    for prog in (a.kflash, a.btlsim):
        if not os.access(prog, os.X_OK):
            print("soak: no program %s (build the native tree first)" % prog, file=sys.stderr)
            return 1
    try:
        rates = sorted({int(x) for x in a.rates.split(",")})
    except ValueError:
        rates = []
    if not rates or any(r not in RATES for r in rates):
        print("soak: --rates takes some of %s" % ", ".join(map(str, RATES)), file=sys.stderr)
        return 1

    if a.replay is not None:
        run = Run(a.replay)
        folder = tempfile.mkdtemp(prefix="soak-replay-")
        print("seed %d: %s, %s, %d baud, %d bytes, faults: %s" % (
            run.seed, run.cls, mode_name(run.mode), run.rate, run.size, " ".join(run.faults) or "none"))
        try:
            r = execute(run, a.kflash, a.btlsim, folder, trace=True)
        except CannotRun as e:
            print("soak: " + str(e), file=sys.stderr)
            return 1
        print(r["output"].rstrip())
        print("--")
        print("outcome: %s (%s)" % (r["outcome"], describe(r)))
        show_commands(r)
        if a.keep:
            print("kept: %s (trace.txt, target.bin, target.stats)" % folder)
        else:
            subprocess.run(["rm", "-rf", "--", folder], check=False)
        return 0

    seeds = []
    i = 0
    while len(seeds) < a.runs and i < 10000:
        seed = a.seed * 10000 + i
        if Run(seed).rate in rates:
            seeds.append(seed)
        i += 1
    print("soak: %d schedules from seed %d, %d at once, rates %s; kflash %s" % (
        len(seeds), a.seed, a.jobs, ", ".join(map(str, rates)), a.kflash))
    started = time.monotonic()
    results = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs))
    try:
        futures = [pool.submit(soak_one, s, a.kflash, a.btlsim) for s in seeds]
        for n, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            r = fut.result()
            results.append(r)
            if r["outcome"] in ("FALSE", "overrun"):
                print("  [%d/%d] seed %d %s: %s" % (n, len(seeds), r["run"].seed, r["outcome"], describe(r)),
                      flush=True)
            elif n % 25 == 0:
                print("  [%d/%d] %.0f s" % (n, len(seeds), time.monotonic() - started), flush=True)
    except CannotRun as e:
        print("soak: " + str(e), file=sys.stderr, flush=True)
        return 1
    finally:
        # On an error only the runs under way are waited for.
        pool.shutdown(wait=True, cancel_futures=True)
    results.sort(key=lambda r: r["run"].seed)
    wall = time.monotonic() - started
    print()
    print("%d runs in %.0f s (%d at once); run times %.1f s to %.1f s" % (
        len(results), wall, a.jobs, min(r["seconds"] for r in results), max(r["seconds"] for r in results)))
    print()
    table(results)
    print()
    for label, pred in (("mode", lambda r: mode_name(r["run"].mode)), ("rate", lambda r: r["run"].rate)):
        keys = sorted({pred(r) for r in results}, key=str)
        parts = []
        for k in keys:
            rs = [r for r in results if pred(r) == k]
            parts.append("%s: %d runs, %d ok, %d false, %d past bound" % (
                k, len(rs), sum(r["outcome"] == "ok" for r in rs), sum(r["outcome"] == "FALSE" for r in rs),
                sum(r["outcome"] == "overrun" for r in rs)))
        print("by %s: %s" % (label, "; ".join(parts)))
    flashable = [r for r in results if r["run"].recoverable]
    print("targets that could have been flashed (the fault passes, the target answers well): %d, flashed: %d (%.0f %%)"
          % (len(flashable), sum(r["outcome"] == "ok" for r in flashable),
             100.0 * sum(r["outcome"] == "ok" for r in flashable) / max(1, len(flashable))))
    unnamed = [r for r in results if r["outcome"] == "failed" and not r["reason"]]
    if unnamed:
        print("failures without a reason: " + ", ".join(str(r["run"].seed) for r in unnamed))
    if a.reasons:
        print()
        print("reasons of the failures, by class:")
        for cls in CLASSES:
            kinds = {}
            for r in results:
                if r["run"].cls == cls and r["outcome"] == "failed":
                    k = reason_kind(r["reason"]) or "(none)"
                    kinds[k] = kinds.get(k, 0) + 1
            for k, n in sorted(kinds.items(), key=lambda x: -x[1]):
                print("  %-14s %3d  %s" % (cls, n, k))
    bad = [r for r in results if r["outcome"] in ("FALSE", "overrun")]
    if bad:
        print()
        print("false successes and runs past their bound (replay: bench/soak/soak.py --replay SEED):")
        for r in bad:
            run = r["run"]
            print("  seed %d: %s, %s, %d baud, %d bytes: %s" % (
                run.seed, run.cls, mode_name(run.mode), run.rate, run.size,
                "FALSE SUCCESS" if r["outcome"] == "FALSE" else "PAST ITS BOUND"))
            print("    " + describe(r))
            show_commands(r)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

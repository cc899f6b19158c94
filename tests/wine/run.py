#!/usr/bin/env python3
"""Runs the Wine tests: every test_*.py beside this file, or the tests named
on the command line (module, module.Class or module.Class.test_name).

Prints which programs it tests (the i686 build where wine32 runs, else the
x86_64 build; see harness.py), one line per test, and ends with "N passed, N
failed". A watchdog ends the whole run after KAL_WINE_TIMEOUT seconds (default
1500), so a hung program can never hang the run. Ends with status 77, testing
nothing, when the programs asked for (KAL_WIN_BIN) are 32-bit and wine32
cannot run here.

Most of a Wine test's time is spent waiting (for a target's time-outs, a
window, a slow line), so the test classes are shared out among
KAL_WINE_JOBS workers (default: two where there are two cores), each with
its own Xvfb display and WINEPREFIX under build/wine/worker-N; a worker takes
the next class when it has finished one, the longest first by the last run's
times. Each class's lines appear together when it ends."""

import faulthandler
import json
import os
import selectors
import signal
import subprocess
import sys
import time
import traceback
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


class LineResult(unittest.TextTestResult):
    def startTest(self, test):
        self._t0 = time.monotonic()
        super().startTest(test)

    def _line(self, word, test):
        # A module's or class's fixture that fails has no start of its own.
        took = max(0.0, time.monotonic() - getattr(self, "_t0", time.monotonic()))
        self.stream.write(f"{word:5} {test.id()} ({took:.1f} s)\n")
        self.stream.flush()

    def addSuccess(self, test):
        super(unittest.TextTestResult, self).addSuccess(test)
        self._line("ok", test)

    def addFailure(self, test, err):
        super(unittest.TextTestResult, self).addFailure(test, err)
        self._line("FAIL", test)

    def addError(self, test, err):
        super(unittest.TextTestResult, self).addError(test, err)
        self._line("ERROR", test)

    def addSkip(self, test, reason):
        super(unittest.TextTestResult, self).addSkip(test, reason)
        self._line("skip", test)


# The status of a run that could not test anything on this machine (CTest's skip).
CANNOT_RUN = 77

# What a worker prints after each class: "<mark> passed failed skipped".
UNIT_END = "@@wine-unit-end"
# The times of the last run's classes, to hand out the longest first.
TIMES = os.path.join(harness.WORK, "class-seconds.json")


def run_suite(suite):
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=0, resultclass=LineResult)
    result = runner.run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    return result.testsRun - failed - len(result.skipped), failed, len(result.skipped)


def summary(passed, failed, skipped):
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    return line


def units(suite):
    """The test classes of a suite, in order, each as "module.Class"; a
    module with fixtures of its own (setUpModule) is one unit, so that they
    run once, as in a single process."""
    out = []

    def walk(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                walk(t)
            elif isinstance(t, unittest.loader._FailedTest):
                # A module that does not load: the worker reports why.
                out.append(t._testMethodName)
            else:
                module = sys.modules.get(type(t).__module__)
                whole = module is not None and (hasattr(module, "setUpModule") or hasattr(module, "tearDownModule"))
                unit = type(t).__module__ if whole else t.id().rsplit(".", 1)[0]
                if unit not in out:
                    out.append(unit)
    walk(suite)
    return out


def worker(fd):
    """Runs the classes named on pipe `fd`, one a line, in this process's own
    Wine environment, until the pipe closes. (Not stdin: the programs that
    the tests start inherit that.)"""
    def stop(signum, frame):
        harness.shutdown()
        os._exit(1)

    signal.signal(signal.SIGTERM, stop)
    # kill -USR1 shows where a worker waits.
    faulthandler.register(signal.SIGUSR1)
    loader = unittest.TestLoader()
    try:
        for name in os.fdopen(fd, "r", encoding="utf-8"):
            name = name.strip()
            if not name:
                continue
            try:
                passed, failed, skipped = run_suite(loader.loadTestsFromName(name))
            except Exception:
                traceback.print_exc(file=sys.stdout)
                print(f"ERROR {name} (the runner failed)")
                passed, failed, skipped = 0, 1, 0
            print(f"{UNIT_END} {passed} {failed} {skipped}", flush=True)
    finally:
        harness.shutdown()
    return 0


def shared_out(names, jobs):
    """Hands the classes out to `jobs` workers; returns the counts."""
    try:
        with open(TIMES) as f:
            last = json.load(f)
    except (OSError, ValueError):
        last = {}
    # Unknown classes first: they may be long, and an early start is cheap.
    queue = sorted(names, key=lambda n: -last.get(n, 1e9))
    sel = selectors.DefaultSelector()
    workers = []

    def spawn():
        n = len(workers) + 1
        env = dict(os.environ, KAL_WINE_WORK=os.path.join(harness.WORK, f"worker-{n}"), PYTHONUNBUFFERED="1")
        r, units_w = os.pipe()
        p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", str(r)], env=env,
                             pass_fds=(r,), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        os.close(r)
        w = {"popen": p, "to": os.fdopen(units_w, "w", encoding="utf-8"), "unit": None, "lines": [],
             "started": 0.0, "partial": b""}
        workers.append(w)
        sel.register(p.stdout, selectors.EVENT_READ, w)
        return w

    for _ in range(min(jobs, len(queue))):
        spawn()
    # A worker that dies is replaced while classes wait, a few times at most.
    replacements = jobs

    def give(w):
        if queue:
            w["unit"] = queue.pop(0)
            w["lines"] = []
            w["started"] = time.monotonic()
            w["to"].write(w["unit"] + "\n")
            w["to"].flush()
        else:
            w["unit"] = None
            w["to"].close()

    def stop_all(signum=None, frame=None):
        for w in workers:
            if w["popen"].poll() is None:
                w["popen"].terminate()
        for w in workers:
            try:
                w["popen"].wait(timeout=30)
            except subprocess.TimeoutExpired:
                w["popen"].kill()
        if signum is not None:
            sys.stderr.write("wine tests: the whole run exceeded its limit; stopping\n")
            sys.stdout.write("0 passed, 1 failed\n")
            sys.stdout.flush()
            os._exit(1)

    signal.signal(signal.SIGALRM, stop_all)
    for w in workers:
        give(w)
    totals = [0, 0, 0]
    seconds = dict(last)
    open_workers = len(workers)

    def ended(w):
        """The worker ended: what it ran last without finishing failed."""
        w["popen"].wait()
        w["to"].close()
        if w["unit"]:
            sys.stdout.write("".join(w["lines"]) + w["partial"].decode("latin-1"))
            sys.stdout.write(f"\nERROR {w['unit']} (its worker ended with status {w['popen'].returncode})\n")
            totals[1] += 1
            w["unit"] = None

    def finished(w):
        """Its last class is done: it stops its Wine and ends. (A program it
        started may hold its output open longer.)"""
        try:
            w["popen"].wait(timeout=120)
        except subprocess.TimeoutExpired:
            w["popen"].kill()
            w["popen"].wait()

    while open_workers:
        for key, _ in sel.select():
            w = key.data
            # Raw reads: a buffered reader would keep lines that select()
            # no longer announces.
            chunk = os.read(key.fileobj.fileno(), 65536)
            if not chunk:
                sel.unregister(key.fileobj)
                open_workers -= 1
                ended(w)
                if queue and replacements > 0:
                    replacements -= 1
                    give(spawn())
                    open_workers += 1
                continue
            *lines, w["partial"] = (w["partial"] + chunk).split(b"\n")
            for raw in lines:
                line = raw.decode("latin-1") + "\n"
                if not line.startswith(UNIT_END):
                    w["lines"].append(line)
                    continue
                for i, count in enumerate(line.split()[1:4]):
                    totals[i] += int(count)
                seconds[w["unit"]] = round(time.monotonic() - w["started"], 1)
                sys.stdout.write("".join(w["lines"]))
                sys.stdout.flush()
                give(w)
                if w["unit"] is None:
                    sel.unregister(key.fileobj)
                    open_workers -= 1
                    finished(w)
                    break
    # Classes left when every worker has gone are failures too.
    for name in queue:
        sys.stdout.write(f"ERROR {name} (no worker left to run it)\n")
        totals[1] += 1
    try:
        with open(TIMES, "w") as f:
            json.dump(seconds, f, indent=1, sort_keys=True)
    except OSError:
        pass
    return tuple(totals)


def main(argv):
    if len(argv) == 2 and argv[0] == "--worker":
        return worker(int(argv[1]))
    if harness.pe_machine(os.path.join(harness.BIN, "Tamrin.exe")) == harness.I386 and harness.WINE32_PROBLEM:
        print(f"wine tests: cannot run the 32-bit programs of {harness.BIN} here: {harness.WINE32_PROBLEM}")
        return CANNOT_RUN
    print(f"wine tests: {harness.describe()}", flush=True)
    limit = int(os.environ.get("KAL_WINE_TIMEOUT", "1500"))
    jobs = int(os.environ.get("KAL_WINE_JOBS", str(min(2, os.cpu_count() or 1))))

    loader = unittest.TestLoader()
    if argv:
        suite = loader.loadTestsFromNames(argv)
    else:
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)

    names = units(suite)
    if jobs > 1 and len(names) > 1:
        os.makedirs(harness.WORK, exist_ok=True)
        signal.alarm(limit)
        passed, failed, skipped = shared_out(names, jobs)
        signal.alarm(0)
        print(summary(passed, failed, skipped))
        return 0 if failed == 0 and passed + skipped > 0 else 1

    def watchdog(signum, frame):
        sys.stderr.write(f"wine tests: the whole run exceeded {limit} s; stopping\n")
        harness.shutdown()
        sys.stdout.write("0 passed, 1 failed\n")
        os._exit(1)

    signal.signal(signal.SIGALRM, watchdog)
    signal.alarm(limit)
    try:
        passed, failed, skipped = run_suite(suite)
    finally:
        harness.shutdown()
    print(summary(passed, failed, skipped))
    return 0 if failed == 0 and passed + skipped > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

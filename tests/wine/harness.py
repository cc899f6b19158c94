"""Runs the Windows programs under Wine for the tests.

One `WineEnv` serves a whole test run: it starts a private Xvfb display and a
private WINEPREFIX (made fresh at the start of the run, then reused by every
test), starts programs with a time limit, maps COM ports to ptys and takes
screenshots. It ends only what it started: the programs by their process
group ids, the prefix's own wineserver, and its Xvfb by pid.

Which programs run: the shipped i686 build (build/win-i686/bin) wherever the
32-bit loader runs (wine32, which needs a kernel that runs i386 code), else
the x86_64 build of the same sources (build/win-x86_64/bin) under wine64.
KAL_WIN_BIN names another folder; KAL_WINE32 another 32-bit loader (a path
that does not exist makes a run act as on a machine without wine32). The
prefix is always win64, made by wine64: it runs both kinds of program, and
each program is started by the loader of its own word size.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN32 = os.path.join(ROOT, "build", "win-i686", "bin")
BIN64 = os.path.join(ROOT, "build", "win-x86_64", "bin")
WORK = os.environ.get("KAL_WINE_WORK", os.path.join(ROOT, "build", "wine"))
WINE32 = os.environ.get("KAL_WINE32", "/usr/lib/wine/wine")

# The machine types of a PE header.
I386, AMD64 = 0x14C, 0x8664


def _wine_loader():
    for path in ("/usr/lib/wine/wine64", "/usr/lib/x86_64-linux-gnu/wine/wine64"):
        if os.access(path, os.X_OK):
            return path
    return shutil.which("wine64") or shutil.which("wine")


def _wine32_problem(path=WINE32):
    """Why the 32-bit loader cannot serve here, or None when it runs: it must
    exist and start (a kernel without i386 support refuses it)."""
    if not os.access(path, os.X_OK):
        return f"no 32-bit Wine loader at {path}"
    try:
        r = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"{path} does not run here ({e})"
    if r.returncode != 0:
        return f"{path} --version ended with status {r.returncode}"
    return None


WINE32_PROBLEM = _wine32_problem()


def _default_bin():
    if "KAL_WIN_BIN" in os.environ:
        return os.path.abspath(os.environ["KAL_WIN_BIN"])
    return BIN32 if WINE32_PROBLEM is None else BIN64


# Absolute: programs started inside Wine (a desktop's explorer) have a current
# directory of their own.
BIN = _default_bin()


def pe_machine(path):
    """The machine type of a PE program (I386, AMD64, ...), or None for a file
    that is not one."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:2] != b"MZ" or len(head) < 0x40:
        return None
    pe = int.from_bytes(head[0x3C:0x40], "little")
    if head[pe:pe + 4] != b"PE\0\0":
        return None
    return int.from_bytes(head[pe + 4:pe + 6], "little")


def describe(bin_dir=None):
    """Which build a run tests and how it runs it, in a few words."""
    bin_dir = bin_dir or BIN
    machine = pe_machine(os.path.join(bin_dir, "Tamrin.exe"))
    where = os.path.relpath(bin_dir, ROOT) if bin_dir.startswith(ROOT + os.sep) else bin_dir
    if machine == I386:
        return f"the i686 build (what ships) in {where}, run by wine32 ({WINE32}) in a win64 prefix"
    if machine == AMD64:
        why = f" ({WINE32_PROBLEM})" if WINE32_PROBLEM else ""
        return f"the x86_64 build in {where}, run by wine64{why}"
    return f"the programs in {where} (Tamrin.exe is missing or no PE program)"


def _wineserver():
    for path in ("/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"):
        if os.access(path, os.X_OK):
            return path
    return shutil.which("wineserver")


class HarnessError(AssertionError):
    """A program under test failed in a way the harness detected (hang, no window)."""


class Program:
    """A program started under Wine, in its own process group."""

    def __init__(self, env, popen, name):
        self.env = env
        self.popen = popen
        self.name = name

    def wait(self, timeout):
        """Exit status of the program; a program still running after `timeout`
        seconds is killed and reported as hung."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessError(f"{self.name} did not end within {timeout} s (killed)")

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        if self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.popen.wait()

    def output(self):
        out = err = ""
        if self.popen.stdout:
            out = self.popen.stdout.read().decode("latin-1")
        if self.popen.stderr:
            err = self.popen.stderr.read().decode("latin-1")
        return out, err


class WineEnv:
    def __init__(self, work=WORK, bin_dir=BIN, screen="1024x768x24"):
        self.work = work
        self.screen = screen   # Xvfb's screen: WIDTHxHEIGHTxDEPTH
        self.bin = bin_dir
        self.prefix = os.path.join(work, "prefix")
        self.shots = os.path.join(work, "shots")
        self.xvfb = None
        self.display = None
        self.programs = []
        # The 64-bit loader makes the prefix and runs the prefix's own
        # programs (reg, wineboot); each program under test runs under the
        # loader of its word size.
        self.loader = _wine_loader()
        self.loader32 = WINE32 if WINE32_PROBLEM is None else None
        self.server = _wineserver()

    # -- life of the environment ------------------------------------------

    def start(self):
        if not self.loader:
            raise HarnessError("no wine64 found; run scripts/setup")
        os.makedirs(self.work, exist_ok=True)
        os.makedirs(self.shots, exist_ok=True)
        self._start_xvfb()
        self._make_prefix()

    def stop(self):
        for p in self.programs:
            p.kill()
        self.programs = []
        if self.server and os.path.isdir(self.prefix):
            subprocess.run([self.server, "-k"], env=self.environ(), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        self.xvfb = None

    def _start_xvfb(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise HarnessError("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()

    def _make_prefix(self):
        # A fresh prefix for every run: nothing a previous run left in the
        # registry or in C:\ can influence this one.
        if os.path.isdir(self.prefix):
            subprocess.run([self.server, "-k"], env=self.environ(), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(self.prefix)
        r = subprocess.run([self.loader, "wineboot", "-i"], env=self.environ(), timeout=240,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise HarnessError("wineboot failed:\n" + r.stdout.decode("latin-1"))
        # No window manager runs on the test display: windows that Wine would
        # hand to one wait up to 2 s for it each time they are hidden or
        # destroyed (a progress dialog per target job). Unmanaged windows do not.
        r = subprocess.run([self.loader, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d",
                            "N", "/f"], env=self.environ(), timeout=120, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise HarnessError("setting up the prefix failed:\n" + r.stdout.decode("latin-1"))
        # Wine maps COM1 to /dev/ttyS0 on its own; tests map their ports explicitly.
        for name in os.listdir(os.path.join(self.prefix, "dosdevices")):
            if name.startswith("com"):
                os.remove(os.path.join(self.prefix, "dosdevices", name))

    def environ(self, extra=None):
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No network here: keep wineboot from asking for Mono and Gecko.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": self.display or "",
        })
        if self.loader and self.loader.endswith("wine64"):
            env["WINELOADER"] = self.loader
        if self.server:
            env["WINESERVER"] = self.server
        if extra:
            env.update(extra)
        return env

    # -- programs ---------------------------------------------------------

    def exe(self, name):
        path = os.path.join(self.bin, name)
        if not os.path.exists(path):
            raise HarnessError(f"{path} is missing; build the windows tree first")
        return path

    def loader_for(self, exe_path):
        """The loader for a program: wine32 for a 32-bit one, wine64 for the
        rest (and for names of the prefix's own programs, such as explorer)."""
        if pe_machine(exe_path) == I386:
            if not self.loader32:
                raise HarnessError(f"{exe_path} is a 32-bit program and wine32 cannot run it here: "
                                   f"{WINE32_PROBLEM}")
            return self.loader32
        return self.loader

    def start_program(self, exe_path, args=(), cwd=None, capture=False, environ=None, capture_stderr=False):
        """Starts a Windows program; `exe_path` is a Unix path to the .exe.
        `environ` adds to the environment (WINEDEBUG, say); `capture_stderr`
        pipes only the standard error, where Wine writes its debug channels."""
        popen = subprocess.Popen(
            [self.loader_for(exe_path), exe_path, *args], cwd=cwd or os.path.dirname(exe_path),
            env=self.environ(environ), start_new_session=True, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
            stderr=subprocess.PIPE if capture or capture_stderr else subprocess.DEVNULL)
        p = Program(self, popen, os.path.basename(exe_path))
        self.programs.append(p)
        return p

    def run(self, exe_path, args=(), timeout=60, cwd=None):
        """Runs a program to its end: (exit status, stdout, stderr)."""
        p = self.start_program(exe_path, args, cwd, capture=True)
        try:
            out, err = p.popen.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            raise HarnessError(f"{p.name} {' '.join(args)} did not end within {timeout} s (killed)")
        finally:
            self.programs.remove(p)
        return p.popen.returncode, out.decode("latin-1"), err.decode("latin-1")

    def winctl(self, *args, timeout=60):
        """Runs the window helper: (exit status, stdout)."""
        rc, out, _ = self.run(self.exe("winctl.exe"), [str(a) for a in args], timeout=timeout)
        return rc, out

    def install(self, names, folder=None):
        """Copies programs from the build into a private folder (the program
        folder of the run, where the loader keeps its settings file)."""
        folder = folder or tempfile.mkdtemp(prefix="run-", dir=self.work)
        for n in names:
            shutil.copy2(self.exe(n), folder)
        return folder

    # -- the desktop ------------------------------------------------------

    def x_window(self, title, timeout=30):
        """Waits for a top-level X window with exactly this title; its id."""
        deadline = time.monotonic() + timeout
        pattern = "^" + "".join("\\" + c if not c.isalnum() and c != " " else c for c in title) + "$"
        while time.monotonic() < deadline:
            r = subprocess.run(["xdotool", "search", "--name", pattern], env=self.environ(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
            ids = r.stdout.decode().split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        raise HarnessError(f"no window titled \"{title}\" appeared within {timeout} s")

    def screenshot(self, name):
        path = os.path.join(self.shots, name)
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, timeout=30)
        return path

    # -- serial ports -----------------------------------------------------

    def map_com(self, number, device):
        """Makes COM<number> reach `device` (a pty slave or a symlink to one)."""
        link = os.path.join(self.prefix, "dosdevices", f"com{number}")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(device, link)
        return link

    def unmap_com(self, number):
        link = os.path.join(self.prefix, "dosdevices", f"com{number}")
        if os.path.lexists(link):
            os.remove(link)

    # Windows programs learn which COM ports exist from the registry's
    # serial-port key, which Wine fills when its server starts, from the
    # links it finds then; a link made later is reachable but not listed. A
    # test lists its ports there itself (the value names are its own). The
    # key is volatile: it lives as long as the prefix's server, which the
    # prefix's own processes keep running (start_services).
    SERIAL_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"

    def _reg(self, *args):
        # Now and then Wine fails to start reg.exe at all ("ShellExecuteEx
        # failed"); what the call does may be done again.
        for attempt in range(3):
            r = subprocess.run([self.loader, "reg", *args], env=self.environ(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            out = r.stdout.decode("latin-1")
            if "ShellExecuteEx failed" not in out:
                break
            time.sleep(0.5)
        return r.returncode, out

    def list_com(self, number):
        """Lists COM<number> in the registry's serial-port key, as a driver
        does when its port arrives."""
        rc, out = self._reg("add", self.SERIAL_KEY, "/v", f"\\Device\\KalunaTest{number}", "/t", "REG_SZ",
                            "/d", f"COM{number}", "/f")
        if rc != 0:
            raise HarnessError(f"could not list COM{number}:\n{out}")

    def unlist_com(self, number):
        """Takes COM<number> out of the list, as a driver does when its port goes."""
        self._reg("delete", self.SERIAL_KEY, "/v", f"\\Device\\KalunaTest{number}", "/f")

    def listed_coms(self):
        """{value name: port name} of the registry's serial-port key."""
        rc, out = self._reg("query", self.SERIAL_KEY)
        found = {}
        for line in out.splitlines():
            words = line.split()
            if len(words) == 3 and words[1] == "REG_SZ":
                found[words[0]] = words[2]
        return found

    def clear_coms(self):
        """No COM port at all: every link and every entry of the list gone
        (Wine lists and maps COM1 to /dev/ttyS0 of its own accord)."""
        for name in self.listed_coms():
            self._reg("delete", self.SERIAL_KEY, "/v", name, "/f")
        for name in os.listdir(os.path.join(self.prefix, "dosdevices")):
            if name.startswith("com"):
                os.remove(os.path.join(self.prefix, "dosdevices", name))

    def com_state(self):
        """The COM ports as they are now: (the registry's list, the links)."""
        folder = os.path.join(self.prefix, "dosdevices")
        links = {n: os.readlink(os.path.join(folder, n)) for n in os.listdir(folder) if n.startswith("com")}
        return self.listed_coms(), links

    def restore_coms(self, state):
        """The COM ports as com_state found them; the tests after it expect them."""
        self.clear_coms()
        listed, links = state
        for name, port in listed.items():
            self._reg("add", self.SERIAL_KEY, "/v", name, "/t", "REG_SZ", "/d", port, "/f")
        for name, target in links.items():
            os.symlink(target, os.path.join(self.prefix, "dosdevices", name))

    def start_services(self):
        """Starts the prefix's own processes (services, the desktop) with
        their output elsewhere. A console program that started them would
        hand them its output, and a test capturing that output would never
        see it close."""
        subprocess.run([self.loader, "wineboot"], env=self.environ(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)


def wait_for(predicate, timeout=20, pause=0.2):
    """Asks `predicate` until it gives a true value or `timeout` seconds have
    passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(pause)


_env = None


def env():
    """The environment of this test run, started on first use."""
    global _env
    if _env is None:
        e = WineEnv()
        e.start()
        _env = e
    return _env


def shutdown():
    global _env
    if _env is not None:
        _env.stop()
        _env = None

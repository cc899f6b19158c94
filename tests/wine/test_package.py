"""The shipped programs: 32-bit PE programs (the GUI programs Ignis and
Tamrin, the console program kflash) that import only DLLs every Windows
installation has, so the delivery folder needs nothing else."""

import os
import re
import subprocess
import tempfile
import unittest
import zipfile

import harness

SHIPPED_BIN = os.environ.get("KAL_WIN32_BIN", os.path.join(harness.ROOT, "build", "win-i686", "bin"))

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll",
    "shell32.dll", "advapi32.dll", "ole32.dll", "msvcrt.dll", "shlwapi.dll",
    "version.dll", "winmm.dll",
}


def pe_facts(path):
    out = subprocess.run(["objdump", "-p", path], check=True, stdout=subprocess.PIPE,
                         timeout=60).stdout.decode("latin-1")
    fmt = re.search(r"file format (\S+)", out).group(1)
    subsystem = re.search(r"^Subsystem\s+(\S+)", out, re.M).group(1)
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}
    return fmt, int(subsystem, 16), dlls


# The PE subsystems: a Windows GUI program, a console program.
GUI, CONSOLE = 2, 3
PROGRAMS = {"Tamrin.exe": GUI, "Ignis.exe": GUI, "kflash.exe": CONSOLE}


class ShippedPrograms(unittest.TestCase):
    def check(self, name, bin_dir, fmt_expected):
        path = os.path.join(bin_dir, name)
        self.assertTrue(os.path.exists(path), f"{path} was not built")
        fmt, subsystem, dlls = pe_facts(path)
        self.assertEqual(fmt, fmt_expected, name)
        kind = "a Windows GUI program" if PROGRAMS[name] == GUI else "a console program"
        self.assertEqual(subsystem, PROGRAMS[name], f"{name} is not {kind}")
        self.assertTrue(dlls, f"{name} imports nothing?")
        self.assertLessEqual(dlls, SYSTEM_DLLS, f"{name} imports non-system DLLs: {dlls - SYSTEM_DLLS}")

    def test_i686_programs(self):
        for name in PROGRAMS:
            with self.subTest(name=name):
                self.check(name, SHIPPED_BIN, "pei-i386")

    def test_x86_64_programs(self):
        # The same sources as 64-bit programs, which the Wine tests run where
        # wine32 cannot: the same kind of program each.
        if not os.path.isdir(harness.BIN64) and harness.BIN != harness.BIN64:
            self.skipTest(f"no x86_64 tree {harness.BIN64}")
        for name in PROGRAMS:
            with self.subTest(name=name):
                self.check(name, harness.BIN64, "pei-x86-64")


class ProgramsZip(unittest.TestCase):
    """cmake --build build/win-i686 --target zip: the shipped programs,
    kflash.exe among them."""

    def test_the_zip_target_holds_the_shipped_programs(self):
        build = os.path.dirname(SHIPPED_BIN)
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            self.skipTest(f"no build tree {build}")
        r = subprocess.run(["cmake", "--build", build, "--target", "zip"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=900)
        self.assertEqual(r.returncode, 0, r.stdout.decode("latin-1"))
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            version = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read(), re.M).group(1).strip()
        folder = f"Kaluna-{version}-win32"
        targets = subprocess.run(["cmake", "--build", build, "--target", "help"], stdout=subprocess.PIPE,
                                 timeout=120).stdout.decode("latin-1")
        # kflash.exe is one of the programs: the tree must have its target.
        self.assertRegex(targets, r"(?m)^(\.\.\. )?kflash(:| |$)")
        # os.walk follows no links: a Wine prefix that CTest's Wine tests left
        # in the tree links drive Z: to the root of the file system.
        found = [os.path.join(d, "kflash.exe") for d, _, files in os.walk(build) if "kflash.exe" in files]
        self.assertEqual(found, [os.path.join(SHIPPED_BIN, "kflash.exe")])
        built = {name: os.path.join(SHIPPED_BIN, name) for name in PROGRAMS}
        with zipfile.ZipFile(os.path.join(build, folder + ".zip")) as z, tempfile.TemporaryDirectory() as tmp:
            self.assertIsNone(z.testzip())
            files = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(files, sorted(f"{folder}/{name}" for name in built))
            for name, path in built.items():
                with open(path, "rb") as f:
                    self.assertEqual(z.read(f"{folder}/{name}"), f.read(), f"{name} is not the one built")
                unpacked = z.extract(f"{folder}/{name}", tmp)
                self.assertEqual(pe_facts(unpacked)[0], "pei-i386", name)


if __name__ == "__main__":
    unittest.main()

"""The shipped i686 programs and the x86_64 build of the same sources, side by
side in one win64 prefix: the same windows, controls, texts, places and
styles, the same log and result of an unattended flash, the same output of
kflash.exe. What only the word size can change (pointer-sized window data,
message parameters, records handed to the system, calling conventions) shows
here as a difference between the two.

Runs where wine32 runs and both trees are built."""

import os
import re
import shutil
import tempfile
import unittest

import harness
from harness import wait_for
import test_flash
import test_hexview
import test_ignis

BUILDS = (("i686", harness.BIN32), ("x86_64", harness.BIN64))
TITLE = test_flash.TITLE
IDM_OPTIONS, IDM_ABOUT = 600, 620
VK_ESCAPE = "0x1B"


def built(folder):
    return all(os.path.exists(os.path.join(folder, n)) for n in ("Tamrin.exe", "Ignis.exe", "kflash.exe",
                                                                 "winctl.exe", "memhost.exe"))


@unittest.skipUnless(harness.WINE32_PROBLEM is None, f"wine32 cannot run here: {harness.WINE32_PROBLEM}")
@unittest.skipUnless(all(built(b) for _, b in BUILDS), "both Windows trees must be built")
@unittest.skipUnless(os.path.exists(test_flash.BTLSIM) and os.path.exists(test_flash.DATAFILE),
                     "the native tools are not built")
class BothBuilds(unittest.TestCase):
    def setUp(self):
        self.env = harness.env()
        self.work = tempfile.mkdtemp(prefix="builds-", dir=self.env.work)
        self.programs = []
        self.sim = None

    def tearDown(self):
        for p in self.programs:
            p.kill()
        if self.sim:
            self.sim.stop()
        self.env.unmap_com(5)

    def winctl(self, bin_dir, *args):
        """winctl.exe of the build under test; its output, with the status."""
        rc, out, _ = self.env.run(os.path.join(bin_dir, "winctl.exe"), [str(a) for a in args], timeout=60)
        return f"[status {rc}]\n{out}"

    def folder(self, arch, bin_dir, names):
        folder = os.path.join(self.work, arch)
        os.makedirs(folder, exist_ok=True)
        for n in names:
            shutil.copy2(os.path.join(bin_dir, n), folder)
        return folder

    def assertSameInBoth(self, seen):
        """`seen`: {arch: {what: text}}; every text the same in both builds."""
        (a, first), (b, second) = seen.items()
        self.assertEqual(first.keys(), second.keys())
        for what in first:
            with self.subTest(what):
                self.assertEqual(first[what], second[what], f"{what}: {a} and {b} differ")

    def test_the_loaders_windows_with_a_file_and_its_dialogs(self):
        data = bytes((i * 37 + 11) & 0xFF for i in range(0x900))
        fw = os.path.join(self.work, "fw.hex")
        with open(fw, "w", newline="") as f:
            f.write(test_hexview.intel_hex(0x8000, data))
        seen = {}
        for arch, bin_dir in BUILDS:
            folder = self.folder(arch, bin_dir, ["Tamrin.exe"])
            p = self.env.start_program(os.path.join(folder, "Tamrin.exe"), [harness_path(fw)], cwd=folder)
            self.programs.append(p)
            self.env.x_window(TITLE, timeout=60)
            self.assertTrue(wait_for(lambda: "Range of file" in self.winctl(bin_dir, "log", TITLE), 20),
                            f"{arch}: the file did not load: " + self.winctl(bin_dir, "log", TITLE))
            out = {}
            for what in ("tree", "menu", "rect", "client", "style", "log"):
                out[what] = self.winctl(bin_dir, what, TITLE)
            for dialog, command in (("Options", IDM_OPTIONS), ("About", IDM_ABOUT)):
                self.env.winctl("command", TITLE, command)
                self.assertEqual(self.env.winctl("wait", dialog, 20000)[0], 0, f"{arch}: no {dialog} dialog")
                for what in ("tree", "rect", "style", "controls"):
                    out[f"{dialog} {what}"] = self.winctl(bin_dir, what, dialog)
                self.env.winctl("key", dialog, VK_ESCAPE)
                self.assertEqual(self.env.winctl("gone", dialog, 20000)[0], 0, f"{arch}: {dialog} stays open")
            self.env.winctl("close", TITLE)
            out["exit status"] = str(p.wait(timeout=30))
            # The build's own time stamp (the About box) differs by nature.
            seen[arch] = {k: re.sub(r"Compiled [^\t]*", "Compiled <time>", v.replace(harness_path(folder), "<program folder>"))
                          for k, v in out.items()}
        self.assertSameInBoth(seen)

    def test_a_file_too_large_for_32_bits_is_refused_cleanly(self):
        # 1.25 GiB of data in one area: a 32-bit process (2 GiB of address
        # space) finds no block that large, a 64-bit one does. The shipped
        # build must refuse it with its message and stay usable, never crash
        # or keep part of the file.
        size = 0x50000000
        big = os.path.join(self.work, "big.bin")
        with open(big, "wb") as f:
            f.truncate(size)
        for arch, bin_dir in BUILDS:
            with self.subTest(arch):
                folder = self.folder(arch, bin_dir, ["Tamrin.exe"])
                p = self.env.start_program(os.path.join(folder, "Tamrin.exe"), [harness_path(big)], cwd=folder)
                self.programs.append(p)
                self.env.x_window(TITLE, timeout=60)

                def outcome():
                    if "Range of file" in self.winctl(bin_dir, "log", TITLE):
                        return "loaded"
                    if self.env.winctl("boxtext", "Error")[0] == 0:
                        return "refused"
                    return None if p.running() else "ended"

                result = wait_for(outcome, 60, pause=0.5)
                log = self.winctl(bin_dir, "log", TITLE)
                if result == "refused":
                    self.assertEqual(self.env.winctl("boxtext", "Error")[1].strip(),
                                     "Could not read file. Out of memory.")
                    self.env.winctl("boxok", "Error")
                    self.assertNotIn("Range of file", log)
                else:
                    self.assertEqual(result, "loaded", f"{arch}: {log}")
                    self.assertIn(f"Number of bytes: {size}\r\nRange of file: 0 - {size - 1:X}\r\n", log)
                self.assertEqual(self.env.winctl("gone", "Error", 10000)[0], 0)
                self.env.winctl("close", TITLE)
                # A reported error makes the exit status 1.
                self.assertEqual(p.wait(timeout=60), 1 if result == "refused" else 0,
                                 f"{arch}: the loader did not end as it should after the file was {result}")

    def test_an_unattended_flash(self):
        data = test_flash.firmware(self.work, 0x3000)
        follower = test_flash.flash_script().LogFollower
        seen = {}
        for arch, bin_dir in BUILDS:
            folder = self.folder(arch, bin_dir, ["Tamrin.exe"])
            shutil.copy2(os.path.join(self.work, "fw.mot"), folder)
            with open(os.path.join(folder, "Tamrin.ini"), "wb") as f:
                f.write(test_flash.SETTINGS)
            self.sim = test_flash.Simulator(self.env, os.path.join(self.work, arch))
            p = self.env.start_program(os.path.join(folder, "Tamrin.exe"),
                                       ["fw.mot", "-com5", "-baudrate57600", f"-password{test_flash.PASSWORD}",
                                        "-auto", "-exit"], cwd=folder, environ=follower.ENVIRON,
                                       capture_stderr=True)
            self.programs.append(p)
            try:
                _, err = p.popen.communicate(timeout=90)
            finally:
                p.kill()
            memory = self.sim.memory()
            self.sim = None
            self.assertEqual(memory[:len(data)], data, f"{arch}: the simulator's memory differs from the firmware")
            # The log without its times.
            lines = [re.sub(r"\d+(\.\d+)? ?(s|ms|sec)\b", "<time>", line) for line in follower().feed(err)]
            seen[arch] = {"exit status": str(p.popen.returncode), "log": "\n".join(lines)}
        self.assertSameInBoth(seen)

    def test_the_launcher_in_a_delivery_folder(self):
        seen = {}
        for arch, bin_dir in BUILDS:
            folder = self.folder(arch, bin_dir, ["Ignis.exe"])
            with open(os.path.join(folder, "Firmware_V2.mot"), "w") as f:
                f.write("S00F000068656C6C6F20202020200000003C\r\nS9030000FC\r\n")
            with open(os.path.join(folder, "Info.rtf"), "w", encoding="latin-1") as f:
                f.write(test_ignis.RTF)
            with open(os.path.join(folder, "flash.init"), "w", newline="") as f:
                f.write(test_ignis.init_text())
            p = self.env.start_program(os.path.join(folder, "Ignis.exe"), cwd=folder)
            self.programs.append(p)
            self.env.x_window(test_ignis.TITLE, timeout=60)
            out = {}
            for what in ("controls", "tree", "rect", "client", "style", "focus", "defid"):
                out[what] = self.winctl(bin_dir, what, test_ignis.TITLE)
            out["combo"] = self.winctl(bin_dir, "combo", test_ignis.TITLE, test_ignis.CBSELCOM)
            out["charformat"] = self.winctl(bin_dir, "charformat", test_ignis.TITLE, test_ignis.RICHEDIT1)
            self.env.winctl("close", test_ignis.TITLE)
            out["exit status"] = str(p.wait(timeout=30))
            seen[arch] = out
        self.assertSameInBoth(seen)

    def test_the_hex_dump_view_with_typed_bytes(self):
        data = bytes((i * 13 + 5) & 0xFF for i in range(0x300))
        fw = os.path.join(self.work, "fw.hex")
        with open(fw, "w", newline="") as f:
            f.write(test_hexview.intel_hex(0x0800, data))
        seen = {}
        for arch, bin_dir in BUILDS:
            folder = self.folder(arch, bin_dir, ["memhost.exe"])
            p = self.env.start_program(os.path.join(folder, "memhost.exe"),
                                       [harness_path(fw), "--type", "534E3432"], cwd=folder)
            self.programs.append(p)
            self.env.x_window(test_hexview.HOST, timeout=60)
            self.assertTrue(wait_for(lambda: " *" in self.winctl(bin_dir, "tree", test_hexview.HOST), 20),
                            f"{arch}: the typed bytes are not pending")
            out = {what: self.winctl(bin_dir, what, test_hexview.HOST) for what in ("tree", "ids", "rect")}
            self.env.winctl("close", test_hexview.HOST)
            out["exit status"] = str(p.wait(timeout=30))
            seen[arch] = out
        self.assertSameInBoth(seen)

    def test_kflash_exe_flashes_and_tells_the_same(self):
        data = test_flash.firmware(self.work, 0x2000)
        seen = {}
        for arch, bin_dir in BUILDS:
            folder = self.folder(arch, bin_dir, ["kflash.exe"])
            shutil.copy2(os.path.join(self.work, "fw.mot"), folder)
            with open(os.path.join(folder, "kflash.ini"), "wb") as f:
                f.write(test_flash.SETTINGS)
            out = {}
            for args in (["--help"], ["--version"]):
                rc, stdout, stderr = self.env.run(os.path.join(folder, "kflash.exe"), args, cwd=folder)
                out[" ".join(args)] = f"[status {rc}]\n{stdout}\n[stderr]\n{stderr}"
            self.sim = test_flash.Simulator(self.env, os.path.join(self.work, arch))
            rc, stdout, stderr = self.env.run(os.path.join(folder, "kflash.exe"),
                                              ["fw.mot", "-com5", "-settings", "kflash.ini", "-baudrate57600",
                                               f"-password{test_flash.PASSWORD}", "-auto"], cwd=folder, timeout=120)
            memory = self.sim.memory()
            self.sim = None
            self.assertEqual(memory[:len(data)], data, f"{arch}: the simulator's memory differs from the firmware")
            stdout = re.sub(r"\d+\.\d+ ?s\b", "<time>", stdout)
            stdout = re.sub(r"\d+(\.\d+)? ?(B|bytes|KiB|kB|MiB)/s", "<rate>", stdout)
            out["flash"] = f"[status {rc}]\n{stdout}\n[stderr]\n{stderr}".replace(harness_path(folder), "<folder>")
            seen[arch] = out
        self.assertSameInBoth(seen)


def harness_path(path):
    """A Unix path as programs under Wine see it."""
    return "Z:" + path.replace("/", "\\")


if __name__ == "__main__":
    unittest.main()

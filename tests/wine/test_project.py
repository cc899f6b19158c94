"""Projects and the options sheet in the real Tamrin.exe: the settings file a
first run leaves, a project saved by one run and opened quietly by the next,
and the options sheet (Alt+F7) whose new baud rate reaches the settings file
and the link."""

import os
import subprocess
import time
import unittest

import harness
from harness import wait_for
from test_data import LoaderRun, rows, windows_path
from test_flash import BTLSIM, DATAFILE, PASSWORD, SETTINGS, Simulator, firmware

TITLE = "Tamrin V3.04j"
RECENT_PROJECTS_KEY = r"HKCU\Software\DRAVIK\Tamrin V3.04j\Recent File List 1"


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class Projects(LoaderRun, unittest.TestCase):
    prefix = "project-"

    def settings(self):
        with open(os.path.join(self.folder, "Tamrin.ini"), "rb") as f:
            return f.read().decode("latin-1")

    def keys(self, *combination):
        """Real key presses on the frame, as a user gives them (an accelerator
        with Alt needs the key state that only a real press sets)."""
        env = self.env.environ()
        subprocess.run(["xdotool", "windowfocus", "--sync", self.wid], env=env, timeout=30)
        subprocess.run(["xdotool", "key", "--window", self.wid, *combination], env=env, timeout=30)

    def test_a_first_run_leaves_the_settings_file_of_the_example(self):
        # No settings file, no project, a data file loaded, no password; COM1
        # is the first port present (Wine's own, on this machine's ttyS0).
        firmware(self.folder, 0x100)
        path = windows_path(os.path.join(self.folder, "fw.mot"))
        self.start([path])
        self.assertEqual(self.close(), 0)
        self.assertEqual(self.settings(),
                         "[PrjFile]\r\n"
                         'Filename=""\r\n'
                         "[COM]\r\n"
                         "TimeoutConnect = 5000\r\n"
                         "TimeoutGetCRC = 10000\r\n"
                         "TimeoutCheckBlank = 10000\r\n"
                         "Timeout = 30000\r\n"
                         "StopBits = 0\r\n"
                         "Parity = 1\r\n"
                         'VPort="COM1"\r\n'
                         "Baudrate = 9600\r\n"
                         "[HexFile]\r\n"
                         f'Filename="{path}"\r\n'
                         "[Password]\r\n"
                         'Contents=""\r\n')

    def test_a_saved_project_is_opened_quietly_by_the_next_run(self):
        firmware(self.folder, 0x200)
        data = windows_path(os.path.join(self.folder, "fw.mot"))
        project = windows_path(os.path.join(self.folder, "job.tamrin"))
        self.start([data])
        self.env.winctl("command", TITLE, 525)   # Save Project As...
        self.assertEqual(self.env.winctl("wait", "Save As", 20000)[0], 0, "no save dialog")
        self.env.winctl("edittext", "Save As", 1148, project)
        self.env.winctl("click", "Save As", 1)
        self.assertEqual(self.env.winctl("gone", "Save As", 20000)[0], 0)
        self.assertTrue(wait_for(lambda: [r for r in rows(self.env) if r["text"] == "Project - [job.tamrin]"]),
                        "the project view does not name the project")
        self.assertEqual(self.close(), 0)
        with open(os.path.join(self.folder, "job.tamrin"), "rb") as f:
            text = f.read().decode("latin-1")
        self.assertTrue(text.startswith(f'[HexFile]\r\n  Filename = "{data}"\r\n[Password]\r\n  Contents = ""\r\n'
                                        "[COM]\r\n  Baudrate = 9600\r\n"), text)

        # The next run, without arguments: the project and its data come back.
        self.start()
        views = wait_for(lambda: [r for r in rows(self.env) if r["class"] == "ViewMem_FrameClass"])
        self.assertTrue(views, "the project's data file was not opened")
        self.assertEqual(views[0]["text"], f"Current data - [{data}]")
        self.assertTrue([r for r in rows(self.env) if r["text"] == "Project - [job.tamrin]"])
        self.assertEqual(self.close(), 0)

    def error_box(self):
        """The text of the loader's error box, once it shows; then it is closed."""
        text = wait_for(lambda: self.env.winctl("boxtext", "Error")[1].strip(), 30)
        self.assertEqual(self.env.winctl("boxok", "Error")[0], 0)
        self.assertTrue(wait_for(lambda: self.env.winctl("boxtext", "Error")[0] != 0, 10), "the box stayed")
        return text

    def project_title(self):
        return [r["text"] for r in rows(self.env) if r["class"] == "ViewProject_FrameClass"]

    def recent_projects(self):
        r = subprocess.run([self.env.loader, "reg", "query", RECENT_PROJECTS_KEY], env=self.env.environ(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.stdout.decode("latin-1")

    def test_a_settings_file_that_cannot_be_read_at_start_is_never_overwritten(self):
        # Held by another program while the loader starts, free again before it ends.
        ini = os.path.join(self.folder, "Tamrin.ini")
        text = SETTINGS + b'[Password]\r\nContents="mine"\r\n[Notes]\r\nKeep="this line"\r\n'
        with open(ini, "wb") as f:
            f.write(text)
        locker = self.env.start_program(self.env.exe("winctl.exe"), ["lockfile", windows_path(ini), "8000"],
                                        capture=True)
        self.assertEqual(locker.popen.stdout.readline().strip(), b"locked")
        # The settings are read first of all, before the log view exists.
        self.program = self.env.start_program(os.path.join(self.folder, "Tamrin.exe"), [], cwd=self.folder)
        self.wid = self.env.x_window(TITLE, timeout=60)
        self.assertTrue(self.error_box().startswith(f"Could not open file [{windows_path(ini)}]\\n"))
        self.assertTrue(wait_for(lambda: "Application Log started" in self.log()), "start-up did not finish")
        self.assertEqual(locker.wait(timeout=30), 0)
        self.assertEqual(self.close(), 1)
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), text)

    def test_a_refused_project_switches_nothing_and_is_kept_by_name_at_start(self):
        firmware(self.folder, 0x200)
        data = windows_path(os.path.join(self.folder, "fw.mot"))
        good = os.path.join(self.folder, "good.tamrin")
        bad = os.path.join(self.folder, "bad.tamrin")
        with open(good, "wb") as f:
            # Its last line without a line break, as many editors write it.
            f.write(f'[HexFile]\r\n  Filename = "{data}"\r\n[COM]\r\n  Baudrate = 9600\r\n'
                    '[Password]\r\n  Contents = "pw"'.encode())
        binary = b'[HexFile]\r\n  Filename = "x\0y"\r\n'
        with open(bad, "wb") as f:
            f.write(binary)
        refused = f"Could not open project file [{windows_path(bad)}]\\nFile contains binary data!"
        views = lambda: [r["text"] for r in rows(self.env) if r["class"] == "ViewMem_FrameClass"]  # noqa: E731

        # Opened by hand: nothing switches to the refused file.
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(f'[PrjFile]\r\nFilename="{windows_path(good)}"\r\n'.encode())
        self.start()
        self.assertTrue(wait_for(views), "the good project's data file was not opened")
        self.assertEqual(self.project_title(), ["Project - [good.tamrin]"])
        self.env.winctl("command", TITLE, 523)   # Open Project...
        self.assertEqual(self.env.winctl("wait", "Open", 20000)[0], 0, "no open dialog")
        self.env.winctl("edittext", "Open", 1148, windows_path(bad))
        self.env.winctl("click", "Open", 1)
        self.assertEqual(self.error_box(), refused)
        self.assertEqual(self.project_title(), ["Project - [good.tamrin]"])
        self.assertEqual(views(), [f"Current data - [{data}]"])
        # Saved now, the project goes into the good file, never into the refused one.
        self.env.winctl("command", TITLE, 524)   # Save Project
        self.assertEqual(self.close(), 1)
        with open(bad, "rb") as f:
            self.assertEqual(f.read(), binary)
        self.assertNotIn("bad.tamrin", self.recent_projects())
        self.assertIn(f'Filename="{windows_path(good)}"', self.settings())
        with open(good, "rb") as f:
            self.assertIn(b'Contents = "pw"', f.read())

        # The refused file as the last project: reported at start, the run
        # goes on without a project, and the name stays the last project, as
        # the refusal may last only a moment (a sync tool holding the file).
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(f'[PrjFile]\r\nFilename="{windows_path(bad)}"\r\n'.encode())
        self.start()
        self.assertEqual(self.error_box(), refused)
        self.assertEqual(self.project_title(), ["Project"])
        self.env.winctl("command", TITLE, 524)   # Save Project: no project, so Save As
        self.assertEqual(self.env.winctl("wait", "Save As", 20000)[0], 0, "no save dialog")
        self.env.winctl("click", "Save As", 2)   # Cancel
        self.assertEqual(self.env.winctl("gone", "Save As", 20000)[0], 0)
        self.assertEqual(self.close(), 1)
        self.assertIn(f'[PrjFile]\r\nFilename="{windows_path(bad)}"\r\n', self.settings())
        with open(bad, "rb") as f:
            self.assertEqual(f.read(), binary)
        # The file reads again: the next run opens it as its project.
        with open(good, "rb") as f:
            fixed = f.read()
        with open(bad, "wb") as f:
            f.write(fixed)
        self.start()
        self.assertEqual(self.project_title(), ["Project - [bad.tamrin]"])
        self.assertTrue(wait_for(views), "the project's data file was not opened")
        self.assertEqual(self.close(), 0)

    def test_the_options_sheet_changes_the_baud_rate_and_the_link_follows(self):
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS + f'[Password]\r\nContents="{PASSWORD}"\r\n'.encode())
        self.sim = Simulator(self.env, self.work)
        self.start()
        self.assertTrue(wait_for(lambda: "Connected with target" in self.log(), 30), self.log())
        self.keys("alt+F7")
        self.assertEqual(self.env.winctl("wait", "Options", 20000)[0], 0, "Alt+F7 opened no Options sheet")
        _, sheet = self.env.winctl("ids", "Options")
        self.assertIn("\tStatic\tBaudrate\t", sheet)
        self.assertIn("\t200\tComboBox\t57600\t", sheet)
        self.assertIn("\t201\tComboBox\tCOM5\t", sheet)
        # The second page: its password field, every character a star.
        self.env.winctl("post", "Options", 0x400 + 101, 1, 0)   # PSM_SETCURSEL to page 2
        self.assertTrue(wait_for(lambda: "\t180\tEdit\t" in self.env.winctl("ids", "Options")[1], 10))
        self.env.winctl("post", "Options", 0x400 + 101, 0, 0)
        time.sleep(1)
        self.env.winctl("pick", "Options", 200, 7)   # 115200
        self.env.winctl("click", "Options", 12321)   # Apply
        self.assertTrue(wait_for(lambda: "Baudrate = 115200\r\n" in self.settings(), 20), self.settings())
        self.env.winctl("click", "Options", 1)       # OK
        self.assertEqual(self.env.winctl("gone", "Options", 20000)[0], 0)
        # The worker was stopped and started again, and found the target again.
        self.assertTrue(wait_for(lambda: self.log().count("Connected with target") == 2, 30), self.log())
        self.assertIn("Connnection to target lost", self.log())
        self.assertEqual(self.close(), 0)


if __name__ == "__main__":
    unittest.main()

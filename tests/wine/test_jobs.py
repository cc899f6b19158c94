"""What the user does while a target job runs, in the real Tamrin.exe against
the bootloader simulator paced at 9600 baud, so that programming lasts long
enough to act during it. Whatever would free or change the job's data, port
or dialog is refused with a line in the log; closing the window cancels the
job and then closes with the right exit status; Escape and Enter in the
progress dialog cancel; and a port the options sheet cannot open leaves the
old one in force. Every run that programmed compares the simulator's memory
with the firmware."""

import os
import re
import subprocess
import time
import unittest

import harness
from harness import wait_for
from test_data import LoaderRun, rows, windows_path
from test_flash import BTLSIM, DATAFILE, PASSWORD, Simulator, firmware

TITLE = "Tamrin V3.04j"
RECENT_PROJECTS = r"HKCU\Software\DRAVIK\Tamrin V3.04j\Recent File List 1"
SLOW = "9600"          # the simulator's pace and the loader's rate
SIZE = 0x4000          # about 20 s of programming at that pace
# The loader's settings for the paced simulator on COM5 (parity off for the
# pty, the rate stored with it), and the password the simulator wants.
SETTINGS = (b"[COM]\r\nBaudrate = " + SLOW.encode() + b"\r\nParity = 0\r\nStopBits = 0\r\nPort = 4\r\n"
            b"VPort=\"COM5\"\r\n[Password]\r\nContents=\"" + PASSWORD.encode() + b"\"\r\n")
REFUSED = " is not possible while a job runs\r\n"

WM_CLOSE, WM_SYSCOMMAND, SC_CLOSE = 0x0010, 0x0112, 0xF060
VK_RETURN, VK_ESCAPE = 0x0D, 0x1B
EM_SETSEL = 0x00B1
IDCANCEL = 2
PANEL = 200


class JobRun(LoaderRun):
    """The loader started with fw.mot and the paced simulator on COM5."""

    def start_with_target(self, size=SIZE, sim_options=("--baud", SLOW), args=None):
        self.data = firmware(self.folder, size)
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS)
        self.sim = Simulator(self.env, self.work, *sim_options)
        self.start(args if args is not None else ["fw.mot"])
        self.assertTrue(wait_for(lambda: "Connected with target" in self.log(), 30), self.log())

    def run_program(self):
        """Starts Program from the menu and waits until it has sent a few blocks."""
        self.env.winctl("command", TITLE, 586)
        self.assertEqual(self.env.winctl("wait", "Programming target", 20000)[0], 0, self.log())
        self.assertTrue(wait_for(lambda: self.percent() >= 2, 30), "programming does not advance")

    def percent(self):
        _, tree = self.env.winctl("tree", "Programming target")
        m = re.search(r"\tStatic\t(\d+)%\t", tree)
        return int(m.group(1)) if m else -1

    def box(self, title="Error"):
        """The text of the message box titled `title`, once it shows."""
        self.assertEqual(self.env.winctl("wait", title, 30000)[0], 0, f"no box \"{title}\"\n{self.log()}")
        _, tree = self.env.winctl("tree", title)
        return tree

    def press_ok(self, title="Error"):
        self.env.winctl("key", title, hex(VK_RETURN))
        self.assertEqual(self.env.winctl("gone", title, 20000)[0], 0)

    def status_bar(self):
        bars = [r for r in rows(self.env) if r["class"] == "msctls_statusbar32"]
        return bars[0]["text"] if bars else ""

    def hex_view_title(self):
        views = [r for r in rows(self.env) if r["class"] == "ViewMem_FrameClass"]
        return views[0]["text"] if views else None

    def programmed_whole(self):
        memory = self.sim.memory()
        return memory[:len(self.data)] == self.data


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class WhileAJobRuns(JobRun, unittest.TestCase):
    prefix = "busy-"

    def test_nothing_the_user_does_changes_the_data_or_the_port_of_the_job(self):
        other = os.path.join(self.folder, "other.mot")
        firmware(self.folder, 0x100, seed=7, name="other.mot")
        project = os.path.join(self.folder, "other.tamrin")
        # Another rate on the same port: opening it reconfigures the port.
        with open(project, "wb") as f:
            f.write(f'[HexFile]\r\n  Filename = "{windows_path(other)}"\r\n[Password]\r\n  Contents = "{PASSWORD}"\r\n'
                    '[COM]\r\n  Baudrate = 19200\r\n  Parity = 0\r\n  Port = 4\r\n  StopBits = 0\r\n'
                    '  Timeout = 30000\r\n  VPort = "COM5"\r\n'.encode())
        subprocess.run([self.env.loader, "reg", "add", RECENT_PROJECTS, "/v", "File1", "/d", windows_path(project),
                        "/f"], env=self.env.environ(), timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        self.start_with_target()
        title = self.hex_view_title()
        self.assertEqual(title, "Current data - [fw.mot]")

        self.run_program()
        # Close "Current data" as its close box does.
        self.env.winctl("classmsg", TITLE, "ViewMem_FrameClass", WM_SYSCOMMAND, SC_CLOSE, 0)
        # Type into it.
        self.env.winctl("childchars", TITLE, PANEL, "41")
        self.assertTrue(wait_for(lambda: self.status_bar() == "Changing the data is not possible while a job runs",
                                 10), self.status_bar())
        self.env.winctl("dropfile", TITLE, windows_path(other))
        commands = [
            (520, "Opening a file"),      # Open...
            (700, "Opening a file"),      # the first recent file
            (560, "Opening a file"),      # View > Hex dump reads the file again
            (521, "Saving"),
            (522, "Saving"),
            (540, "Relocating"),
            (541, "Deleting a range"),
            (523, "Opening a project"),   # Open Project...
            (800, "Opening a project"),   # the first recent project
            (590, "Reading back"),
            (600, "Changing the options"),
        ]
        for command, _ in commands:
            self.env.winctl("command", TITLE, command)
        expected = {"Closing the data": 1, "Opening a file": 4, "Saving": 2, "Relocating": 1, "Deleting a range": 1,
                    "Opening a project": 2, "Reading back": 1, "Changing the options": 1}
        self.assertTrue(wait_for(lambda: self.log().count(REFUSED) == sum(expected.values()), 20), self.log())
        self.assertGreater(self.percent(), 0, "the job ended before everything was tried")
        log = self.log()
        for what, n in expected.items():
            self.assertEqual(log.count(what + REFUSED), n, what)
        # No dialog of a refused command opened, nothing changed.
        titles = self.env.winctl("titles")[1].splitlines()
        for dialog in ("Open", "Save As", "Options", "Enter offset", "Enter range"):
            self.assertNotIn(dialog, titles)
        self.assertEqual(self.hex_view_title(), title)
        self.assertIn("Project", [r["text"] for r in rows(self.env) if r["class"] == "ViewProject_FrameClass"])

        self.assertTrue(wait_for(lambda: "Programming target succeed" in self.log(), 90), self.log())
        log = self.log()
        self.assertLess(log.rfind(REFUSED), log.find("Programming target succeed"))
        self.assertEqual(self.box("Programming target").count("Target programmed"), 1)
        self.press_ok("Programming target")

        # Idle again: the same drop and the same project open.
        self.env.winctl("dropfile", TITLE, windows_path(other))
        self.assertTrue(wait_for(lambda: f"File opened: {windows_path(other)}" in self.log(), 20), self.log())
        self.env.winctl("command", TITLE, 800)
        self.assertTrue(wait_for(lambda: [r for r in rows(self.env) if r["text"] == "Project - [other.tamrin]"], 20))
        # The worker was stopped for the new port settings and found the target again.
        self.assertTrue(wait_for(lambda: self.log().count("Connected with target") == 2, 30), self.log())
        self.assertIn("Connnection to target lost", self.log())
        self.assertEqual(self.close(), 0)
        self.assertTrue(self.programmed_whole(), "the simulator's memory differs from the firmware")


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class ClosingDuringAJob(JobRun, unittest.TestCase):
    prefix = "closing-"

    def test_closing_the_window_cancels_the_job_and_then_closes(self):
        self.start_with_target()
        self.run_program()
        self.env.winctl("close", TITLE)
        # The cancel is an error of the run, as the Cancel button's is, but
        # the user asked for the close: no box waits for a click.
        self.assertEqual(self.program_ended(), 1)
        self.assertFalse(self.programmed_whole(), "the job ran to its end")

    def test_closing_during_auto_of_a_list_without_exit_ends_without_a_click(self):
        # Started as an interactive run that programs at once (no -exit).
        self.start_with_target(args=["fw.mot", "-com5", f"-baudrate{SLOW}", f"-password{PASSWORD}", "-auto"])
        self.assertTrue(wait_for(lambda: "Programming target started" in self.log(), 30), self.log())
        self.assertTrue(wait_for(lambda: self.percent() >= 2, 30))
        self.env.winctl("close", TITLE)
        # Neither Auto's notice nor the cancel's report waits for a click.
        self.assertEqual(self.program_ended(), 1, "the list was not done")
        self.assertFalse(self.programmed_whole(), "the job ran to its end")

    def test_closing_an_unattended_run_during_auto_fails_it(self):
        self.start_with_target(args=["fw.mot", "-com5", f"-baudrate{SLOW}", f"-password{PASSWORD}", "-auto", "-exit"])
        self.assertTrue(wait_for(lambda: "Programming target started" in self.log(), 30), self.log())
        self.assertTrue(wait_for(lambda: self.percent() >= 2, 30))
        self.env.winctl("close", TITLE)
        self.assertEqual(self.program_ended(), 1)
        self.assertFalse(self.programmed_whole(), "the job ran to its end")

    def test_closing_between_the_steps_of_auto_programs_nothing(self):
        # A slow clear: the window closes while it runs, and Clear cannot be cancelled.
        self.start_with_target(sim_options=("--clear-ms", "4000"),
                               args=["fw.mot", "-com5", f"-baudrate{SLOW}", f"-password{PASSWORD}", "-auto",
                                     "-exit"])
        self.assertTrue(wait_for(lambda: "Clear target started" in self.log(), 30), self.log())
        self.env.winctl("close", TITLE)
        self.assertEqual(self.program_ended(), 1)
        self.assertEqual(self.sim.memory()[:len(self.data)], b"\xFF" * len(self.data), "Program ran after the close")

    def test_the_menus_exit_during_a_command_list_fails_the_run(self):
        # An interactive list (no -exit): File > Exit while its Clear runs, as
        # the window's close would. Clear cannot be cancelled and ends; what
        # comes after it never runs, and the run did not do what it was
        # started for, even when Clear was the last command.
        self.start_with_target(sim_options=("--clear-ms", "4000"),
                               args=["fw.mot", "-com5", f"-baudrate{SLOW}", f"-password{PASSWORD}", "-clear",
                                     "-program"])
        self.assertTrue(wait_for(lambda: "Clear target started" in self.log(), 30), self.log())
        self.env.winctl("command", TITLE, 526)   # File > Exit
        # Said while Clear still runs (it lasts 4 s), before the window goes.
        self.assertTrue(wait_for(lambda: "Command list ended: program not run" in self.log(), 10), self.log())
        self.assertIn("Command list stopped: Exit was chosen", self.log())
        self.assertEqual(self.program_ended(), 1)
        self.assertEqual(self.sim.memory()[:len(self.data)], b"\xFF" * len(self.data), "Program ran after the Exit")

    def test_the_menus_exit_during_the_last_command_of_a_list_fails_the_run(self):
        self.start_with_target(sim_options=("--clear-ms", "3000"),
                               args=["fw.mot", "-com5", f"-baudrate{SLOW}", f"-password{PASSWORD}", "-clear"])
        self.assertTrue(wait_for(lambda: "Clear target started" in self.log(), 30), self.log())
        self.env.winctl("command", TITLE, 526)   # File > Exit
        self.assertEqual(self.program_ended(), 1)

    def program_ended(self):
        status = self.program.wait(timeout=30)
        self.program = None
        return status


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class ProgressDialogKeys(JobRun, unittest.TestCase):
    prefix = "keys-"

    def test_escape_and_enter_cancel_as_the_cancel_button_does(self):
        self.start_with_target()
        for name, key in (("Escape", VK_ESCAPE), ("Enter", VK_RETURN)):
            with self.subTest(name):
                before = self.log().count("Job has been cancelled")
                # Erased first: a cancel flushes the open block padded with FF,
                # which a flash cell that the run before programmed refuses
                # (and the job then ends as failed, not cancelled).
                cleared = self.log().count("Clear target succeed")
                self.env.winctl("command", TITLE, 585)
                # The progress dialog and then the notice carry the job's title.
                self.assertTrue(wait_for(lambda: "Target is blank" in self.env.winctl("tree", "Clear target")[1],
                                         30), self.log())
                self.press_ok("Clear target")
                self.assertEqual(self.log().count("Clear target succeed"), cleared + 1)
                self.run_program()
                # The key goes where the dialog keeps the focus: its Cancel button.
                self.env.winctl("childkey", "Programming target", IDCANCEL, hex(key))
                self.assertIn("Job has been cancelled", self.box(), self.log())
                self.press_ok()
                self.assertEqual(self.env.winctl("gone", "Programming target", 20000)[0], 0)
                log = self.log()
                self.assertEqual(log.count("Job has been cancelled"), before + 1, log)
                self.assertNotIn("Programming target succeed", log)
        self.assertEqual(self.close(), 1, "a cancelled job is reported as an error")
        self.assertFalse(self.programmed_whole())


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class OptionsWithAMissingPort(JobRun, unittest.TestCase):
    prefix = "options-"

    def test_a_port_that_does_not_exist_leaves_the_old_one_in_force(self):
        self.start_with_target(size=0x800, sim_options=())
        self.env.winctl("command", TITLE, 600)
        self.assertEqual(self.env.winctl("wait", "Options", 20000)[0], 0, "no Options sheet")
        # Typed into the port box's edit field (id 1001), over what it shows.
        self.env.winctl("childmsg", "Options", 1001, EM_SETSEL, 0, -1)
        self.env.winctl("childchars", "Options", 1001, "COM9")
        self.assertTrue(wait_for(lambda: "\t201\tComboBox\tCOM9\t" in self.env.winctl("ids", "Options")[1], 10))
        self.env.winctl("click", "Options", 12321)   # Apply
        self.assertIn("Port not available", self.box())
        self.press_ok()
        # The sheet shows the port in force again, and the link is back on it.
        self.assertTrue(wait_for(lambda: "\t201\tComboBox\tCOM5\t" in self.env.winctl("ids", "Options")[1], 10),
                        self.env.winctl("ids", "Options")[1])
        self.assertTrue(wait_for(lambda: self.log().count("Connected with target") == 2, 30), self.log())
        self.env.winctl("click", "Options", 1)       # OK
        self.assertEqual(self.env.winctl("gone", "Options", 20000)[0], 0)
        with open(os.path.join(self.folder, "Tamrin.ini"), "rb") as f:
            self.assertIn(b'VPort="COM5"', f.read())
        # The port works: a program job puts the firmware into the target.
        self.env.winctl("command", TITLE, 586)
        self.assertTrue(wait_for(lambda: "Programming target succeed" in self.log(), 60), self.log())
        self.press_ok("Programming target")
        self.assertEqual(self.close(), 1, "the port error is an error of the run")
        self.assertTrue(self.programmed_whole(), "the simulator's memory differs from the firmware")


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class ChatteringPort(JobRun, unittest.TestCase):
    """A port that turns to chatter in the middle of programming (an
    instrument that starts its application, a noisy line): the job ends, and
    its Cancel button ends it as well."""

    prefix = "chatter-"

    def test_cancel_during_chatter_ends_the_job(self):
        # After 3 blocks the simulator stops answering and sends a byte every
        # 100 ms, acknowledge and frame bytes among them.
        self.start_with_target(sim_options=("--baud", SLOW, "--chatter", "100:3"))
        self.env.winctl("command", TITLE, 586)
        self.assertEqual(self.env.winctl("wait", "Programming target", 20000)[0], 0, self.log())
        self.assertTrue(wait_for(lambda: "Connnection to target lost" in self.log() or self.percent() >= 3, 60))
        started = time.monotonic()
        self.env.winctl("childkey", "Programming target", IDCANCEL, hex(VK_ESCAPE))
        self.box()   # the job's end is reported: cancelled or failed
        self.assertLess(time.monotonic() - started, 30, self.log())
        self.press_ok()
        self.assertEqual(self.env.winctl("gone", "Programming target", 20000)[0], 0)
        self.assertNotIn("Programming target succeed", self.log())
        self.assertEqual(self.close(), 1)
        self.assertFalse(self.programmed_whole())

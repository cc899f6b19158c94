"""The edges of a session in the real Tamrin.exe against the bootloader
simulator paced at 9600 baud: the end of the Windows session (log-off,
shut-down) is refused while a job runs and, when it comes anyway, cancels the
job and saves what the normal exit saves; and the options sheet asked for
right after the start of an unattended list cannot stop the link worker
under the list's first job."""

import os
import unittest

from harness import wait_for
from test_flash import BTLSIM, DATAFILE, PASSWORD, Simulator, firmware
from test_jobs import SETTINGS, SIZE, SLOW, TITLE, JobRun

ENDSESSION_LOGOFF = 0x80000000
ENDSESSION_CRITICAL = 0x40000000
PSM_SETCURSEL = 0x400 + 101
APPLY, OK = 12321, 1
PASSWORD_FIELD = 180


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class SessionEnd(JobRun, unittest.TestCase):
    prefix = "session-"

    def query_end(self, flags):
        """What the loader answers to WM_QUERYENDSESSION: 1 may end, 0 refused."""
        rc, out = self.env.winctl("queryend", TITLE, hex(flags))
        self.assertEqual(rc, 0, "no answer")
        return int(out.strip())

    def settings(self):
        with open(os.path.join(self.folder, "Tamrin.ini"), "rb") as f:
            return f.read().decode("latin-1")

    def test_the_session_may_not_end_while_a_job_runs(self):
        self.start_with_target()
        self.assertEqual(self.query_end(ENDSESSION_LOGOFF), 1, "idle, the session may end")
        self.run_program()
        self.assertEqual(self.query_end(0), 0, "shut-down during a job")
        self.assertEqual(self.query_end(ENDSESSION_LOGOFF), 0, "log-off during a job")
        self.assertEqual(self.query_end(ENDSESSION_CRITICAL), 1, "an end that cannot wait is not refused")
        # The job goes on and ends as usual.
        self.assertTrue(wait_for(lambda: "Programming target succeed" in self.log(), 90), self.log())
        self.assertEqual(self.log().count("The session may not end while a job runs\r\n"), 2)
        self.assertEqual(self.box("Programming target").count("Target programmed"), 1)
        self.press_ok("Programming target")
        self.assertEqual(self.query_end(ENDSESSION_LOGOFF), 1)

        # Idle, the session ends: what the normal exit writes is in the file
        # (the data file is written only there).
        self.assertNotIn("[HexFile]", self.settings())
        rc, _ = self.env.winctl("endsession", TITLE, 1, ENDSESSION_LOGOFF)
        self.assertEqual(rc, 0)
        self.assertIn('[HexFile]\r\nFilename="fw.mot"\r\n', self.settings())
        self.assertEqual(self.close(), 0)
        self.assertTrue(self.programmed_whole(), "the simulator's memory differs from the firmware")

    def test_the_end_of_the_session_cancels_the_job_and_saves_the_settings(self):
        # The stored password is not the target's: the user sets the right
        # one in the options sheet, which only the program's end stores.
        self.data = firmware(self.folder, SIZE)
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS.replace(PASSWORD.encode(), b"wrong"))
        self.sim = Simulator(self.env, self.work, "--baud", SLOW)
        self.start(["fw.mot"])
        self.assertTrue(wait_for(lambda: "Password comparison failed" in self.log(), 30), self.log())
        self.env.winctl("command", TITLE, 600)
        self.assertEqual(self.env.winctl("wait", "Options", 20000)[0], 0, "no Options sheet")
        self.env.winctl("post", "Options", PSM_SETCURSEL, 1, 0)
        self.assertTrue(wait_for(lambda: f"\t{PASSWORD_FIELD}\tEdit\t" in self.env.winctl("ids", "Options")[1], 10))
        self.env.winctl("edittext", "Options", PASSWORD_FIELD, PASSWORD)
        self.env.winctl("click", "Options", APPLY)
        self.assertTrue(wait_for(lambda: "Connected with target" in self.log(), 30), self.log())
        self.env.winctl("click", "Options", OK)
        self.assertEqual(self.env.winctl("gone", "Options", 20000)[0], 0)
        self.assertIn('Contents="wrong"', self.settings())

        self.run_program()
        rc, out = self.env.winctl("endsession", TITLE, 1, ENDSESSION_LOGOFF)
        self.assertEqual(rc, 0, "no answer to WM_ENDSESSION")
        # The cancel takes effect at the next block, well within the bound.
        self.assertLess(int(out), 6000)
        self.assertTrue(wait_for(lambda: "The session ends: the job has been cancelled\r\n" in self.log(), 20),
                        self.log())
        self.assertIn(f'Contents="{PASSWORD}"', self.settings())
        self.assertNotIn("Programming target succeed", self.log())
        # The system ends the program now; nothing waits for a click.
        titles = self.env.winctl("titles")[1].splitlines()
        for box in ("Error", "Programming target"):
            self.assertNotIn(box, titles)
        self.assertEqual(self.close(), 1, "the job was cut off")
        self.assertFalse(self.programmed_whole(), "the job ran to its end")


@unittest.skipUnless(os.path.exists(DATAFILE) and os.path.exists(BTLSIM), "the native tools are not built")
class OptionsAtStart(JobRun, unittest.TestCase):
    prefix = "options-start-"

    def test_options_asked_for_right_after_start_up_cannot_stop_the_first_job(self):
        self.data = firmware(self.folder, 0x2000)
        with open(os.path.join(self.folder, "Tamrin.ini"), "wb") as f:
            f.write(SETTINGS.replace(b"[COM]\r\n", b"[COM]\r\nTimeoutConnect = 60000\r\n"))
        # The target refuses the first connects, so that the requests for the
        # sheet run while the loader still waits for it; each sheet that opens
        # then is given another rate and applied, which restarts the worker.
        # (Refused polls are paced like silent ones: ten take about 7 s at this rate.)
        self.sim = Simulator(self.env, self.work, "--baud", SLOW, "--refuse-password", "10")
        self.start(["fw.mot", "-com5", f"-baudrate{SLOW}", f"-password{PASSWORD}", "-auto"])
        race = self.env.start_program(self.env.exe("winctl.exe"), ["optionsrace", TITLE, "60000"], capture=True)
        out, _ = race.popen.communicate(timeout=120)
        self.env.programs.remove(race)
        out = out.decode("latin-1")
        # The sheet was asked for until the list held the port.
        self.assertIn("refused", out, out + self.log())
        self.assertTrue(wait_for(lambda: "Target CRC is" in self.log(), 120), self.log())
        log = self.log()
        for fault in ("Auto stopped", "Job has been cancelled", "Error during job"):
            self.assertNotIn(fault, log)
        self.assertIn("Programming target succeed", log)
        self.assertIn("Make valid succeed", log)
        self.assertNotIn("Options", self.env.winctl("titles")[1].splitlines())
        self.assertEqual(self.close(), 0)
        self.assertTrue(self.programmed_whole(), "the simulator's memory differs from the firmware")


if __name__ == "__main__":
    unittest.main()

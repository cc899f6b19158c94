// How the frame goes: a close of the window and the Exit command.
#include "shell/win32/close_win32.h"

#include "link/view_log.h"
#include "link/win32/status_bar_win.h"
#include "shell/job_guard.h"
#include "support/report.h"

void APP_RequestClose(HWND frame, bool byUser)
{
    if (byUser && APP_CommandListRunning() && !APP_GetRunFailed()) {
        // The window goes before its command list is done: the run did not
        // do what it was asked to, whatever the jobs so far reported.
        ViewLog_Print("Command list stopped: the window was closed\r\n");
        APP_SetRunFailed();
    }
    if (APP_JobRunning()) {
        // The job's own loop is still on the stack and the worker still uses
        // the data and the progress dialog: cancel, and close when the
        // command has ended (the target commands post WM_CLOSE again). What
        // the cancel ends is logged, never put in a box that waits.
        APP_RequestStop();
        StatusBar_SetText("Cancelling the job, then closing", 0, 0);
        return;
    }
    // The program's own end: errors in saving the settings are shown again,
    // to whoever is still at the screen.
    APP_SetClosing(false);
    DestroyWindow(frame);
}

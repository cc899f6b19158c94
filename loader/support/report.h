#pragma once
// The loader's error report and notice box, used by every subsystem.
//
// The logic is portable (report.cpp): the entry of each error in the run's
// ledger, the nesting of reports, the hand-over of reports made on other
// threads to the GUI thread, and the quiet mode of an unattended command list. What the user sees is the
// platform's part (report_platform.h): boxes in the program, a recorder in the
// native tests, stderr in the native tools.

// An opaque window handle (HWND in the program) so that portable code can
// pass an owner along without seeing <windows.h>.
using AppWindow = void*;

// Message box styles and answers, with the values of the Windows API.
enum : unsigned {
    APP_MB_OK = 0x00,
    APP_MB_ICONSTOP = 0x10,
    APP_MB_ICONEXCLAMATION = 0x30,   // the warning icon
    APP_MB_ICONINFORMATION = 0x40,
    APP_MB_TASKMODAL = 0x2000,
};
constexpr int APP_IDOK = 1;

// Reports an error: fails the run at once (an entry of the run's ledger), then shows `text`
// titled "Error" unless an earlier report is still showing. While an
// unattended command list runs, the list is ended first and the text shows
// for 2000 ms in a box that closes itself. Safe from any thread: a report made
// on another thread is shown when the GUI thread next looks at its queue.
void APP_Error(const char* text);

// A notice that is not an error ("Job succeed ", "Success", ...). Shows
// nothing and returns 0 while a command list runs; otherwise a message box
// with the given APP_MB_* style bits, returning its answer. GUI thread.
int APP_Notify(AppWindow owner, const char* text, const char* caption, unsigned style);

// A plain message box, also during a command list. GUI thread.
int APP_MessageBox(AppWindow owner, const char* text, const char* caption, unsigned style);

// Whether the run has failed so far, from the run's ledger (run_ledger.h),
// whose every error report is an entry.
int APP_GetRunFailed();
// A target job ended with a fault the target reported: an entry of the
// ledger. Safe from any thread.
void APP_SetRunFailed();

// The program's main window, the owner of the reports (none in the tools).
// Setting none after a window marks the program as ending: errors reported
// from then on only fail the run, as nobody is left to see them.
void APP_SetMainWindow(AppWindow window);
AppWindow APP_GetMainWindow();

// The program is closing while it still works: a close that waits for a
// target job to end, or the end of the session. Until it is cleared, errors
// only fail the run and notices show nothing, as nobody is to click them; what happened is in the log. Safe
// from any thread.
void APP_SetClosing(bool on);

// -- wiring at start-up (the shell) ------------------------------------------

// The calling thread becomes the GUI thread, the one that shows reports.
// Until a thread is named, reports show on the thread that makes them.
void APP_SetGuiThread();
bool APP_OnGuiThread();

// The unattended command list, which lives above this layer: whether it runs
// (or nobody is at the screen), ending it (which runs a queued exit command),
// and where a report is written down that no box shows for long (the error
// file and the log). Null hooks: no list.
struct AppCommandListHooks {
    bool (*active)();
    void (*stop)();
    void (*record)(const char* text);
};
void APP_SetCommandListHooks(const AppCommandListHooks& hooks);
bool APP_CommandListActive();
void APP_StopCommandList();

// GUI thread: shows the reports that other threads made since the last call,
// oldest first.
void APP_ShowQueuedErrors();

// Back to the state at process start: an empty ledger, queue empty, no GUI thread,
// no command list. For tests and tools that run one case after another.
void APP_ResetReportState();
